#pragma once

#include <QWidget>

#include "SessionPresentation.h"

class BusyIndicator;
class QLabel;
class QPushButton;

// The detail area when it shows no remote screen: progress (a spinning indicator, a headline and
// perhaps a second line) or the end of a session (an icon, a title, a description and one button),
// centred in the area.
class SessionStatusView final : public QWidget {
    Q_OBJECT
public:
    explicit SessionStatusView(QWidget* parent = nullptr);

    // Shows progress or message content; screen content is not shown here.
    void show(const SessionPresentation::Content& content);

    QLabel* title() const { return title_; }
    QLabel* secondLine() const { return secondLine_; }
    QPushButton* button() const { return button_; }
    BusyIndicator* busyIndicator() const { return busy_; }
    QLabel* icon() const { return icon_; }

signals:
    // The message's button was pressed; `prompting`: retry asking for a password.
    void retryRequested(bool prompting);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();

    BusyIndicator* busy_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* secondLine_;
    QPushButton* button_;
    SessionPresentation::Content content_;
};
