#pragma once

#include <QString>

// Every sentence the updater shows, in one place. Failures say what happened, that nothing was
// installed or changed, and what to do next.
namespace UpdateTexts {

QString notConfigured();

// The footer of the update settings, naming the update server's host.
QString settingsFooter(const QString& host);

QString checking();
QString upToDate(const QString& currentVersion);
QString updateAvailable(const QString& newVersion, const QString& currentVersion);
QString downloading(const QString& version);
QString verifying(const QString& version);
QString ready(const QString& version);

// While checking: `host` is the update server's host name.
QString serverUnreachable(const QString& host, const QString& detail);
QString notSecure(const QString& host);
QString insecureRedirect(const QString& host);
QString serverError(const QString& host, int status);
QString feedTooLarge(const QString& host);
QString feedUnreadable(const QString& host, const QString& detail);
QString packageUnsigned(const QString& version);

// While downloading and checking the package; each says the download was deleted.
QString downloadFailed(const QString& host, const QString& detail);
QString downloadIncomplete();
QString couldNotSave(const QString& directory, const QString& detail);
QString wrongSize();
QString wrongChecksum();
QString wrongSignature();
QString couldNotReadDownload();

}  // namespace UpdateTexts
