#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class Updater;

// The settings window for updates: whether the updater checks on its own, when it last checked, a
// button to check now, and where updates come from.
class UpdateSettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit UpdateSettingsView(Updater* updater, QWidget* parent = nullptr);

    // "Never", or the date in the locale's short date and time format.
    static QString lastCheckedText(const QDateTime& date);
    static QString footerText(const QString& updateHost);

    QCheckBox* automaticSwitch() const { return automatic_; }
    QLabel* lastChecked() const { return lastChecked_; }
    QPushButton* checkNowButton() const { return checkNow_; }

private:
    void refresh();

    QPointer<Updater> updater_;
    QCheckBox* automatic_;
    QLabel* lastChecked_;
    QPushButton* checkNow_;
};
