#pragma once

#include <QDateTime>
#include <QSettings>
#include <QString>

#include <memory>

// The updater's two remembered values, in the application's settings (or in a given file, for
// tests). Automatic checks are on until the user turns them off.
class UpdateSettings {
public:
    // An empty path means the application's own QSettings.
    explicit UpdateSettings(const QString& file);

    bool checksAutomatically() const;
    void setChecksAutomatically(bool value);

    // Invalid when the updater never completed a check.
    QDateTime lastCheckDate() const;
    void setLastCheckDate(const QDateTime& date);

private:
    std::unique_ptr<QSettings> settings_;
};
