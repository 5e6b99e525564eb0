#include "UpdateSettings.h"

namespace {

const char* const automaticKey = "Updates/checksAutomatically";
const char* const lastCheckKey = "Updates/lastCheckDate";

}  // namespace

UpdateSettings::UpdateSettings(const QString& file)
    : settings_(file.isEmpty() ? std::make_unique<QSettings>()
                               : std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

bool UpdateSettings::checksAutomatically() const { return settings_->value(automaticKey, true).toBool(); }

void UpdateSettings::setChecksAutomatically(bool value) { settings_->setValue(automaticKey, value); }

QDateTime UpdateSettings::lastCheckDate() const {
    const QDateTime date = settings_->value(lastCheckKey).toDateTime();
    return date.isValid() ? date : QDateTime();
}

void UpdateSettings::setLastCheckDate(const QDateTime& date) { settings_->setValue(lastCheckKey, date.toUTC()); }
