#pragma once

// Stands in for the session window until its module is part of the build: shows the connection's
// name and runs nothing.

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "ConnectionStore.h"
#include "SessionModel.h"

class SessionView final : public QWidget {
    Q_OBJECT

public:
    SessionView(StoredConnection stored, ConnectionStore* store, QWidget* parent = nullptr)
        : QWidget(parent), session_(new SessionModel(std::move(stored), store, this)) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(title(), this), 0, Qt::AlignCenter);
    }
    SessionModel* session() const { return session_; }
    QString title() const { return QString::fromStdString(session_->connectionName()); }

signals:
    void titleChanged();

private:
    SessionModel* session_;
};
