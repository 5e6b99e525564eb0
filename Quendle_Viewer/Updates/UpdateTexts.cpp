#include "UpdateTexts.h"

namespace UpdateTexts {

namespace {

// Functions rather than constants: tests build their expected texts during static initialisation.
QString nothingChanged() { return QStringLiteral(" Nothing was downloaded or changed."); }
QString deleted() { return QStringLiteral(" It was deleted, and nothing was installed or changed."); }

}  // namespace

QString notConfigured() {
    return QStringLiteral("This build of Quendle Viewer isn’t set up to check for updates, so nothing was checked. "
                          "Get newer versions the same way you got this one.");
}

QString settingsFooter(const QString& host) {
    return QStringLiteral("Quendle Viewer updates itself from ") + host +
           QStringLiteral(". Every update is signed, and one that is not signed with this app’s key is refused.");
}

QString checking() { return QStringLiteral("Checking for updates…"); }

QString upToDate(const QString& currentVersion) {
    return QStringLiteral("Quendle Viewer %1 is the latest version.").arg(currentVersion);
}

QString updateAvailable(const QString& newVersion, const QString& currentVersion) {
    return QStringLiteral("Quendle Viewer %1 is available — you have %2.").arg(newVersion, currentVersion);
}

QString downloading(const QString& version) {
    return QStringLiteral("Downloading Quendle Viewer %1…").arg(version);
}

QString verifying(const QString& version) {
    return QStringLiteral("Checking the signature of Quendle Viewer %1…").arg(version);
}

QString ready(const QString& version) {
    return QStringLiteral("Quendle Viewer %1 is downloaded and its signature checked. Open it to install it.")
        .arg(version);
}

QString serverUnreachable(const QString& host, const QString& detail) {
    return QStringLiteral("Quendle Viewer couldn’t reach the update server %1 (%2).").arg(host, detail) +
           nothingChanged() + QStringLiteral(" Check the internet connection and try again.");
}

QString notSecure(const QString& host) {
    return QStringLiteral("Quendle Viewer couldn’t confirm that it was talking to the update server %1, so it "
                          "stopped.")
               .arg(host) +
           nothingChanged() + QStringLiteral(" Check the computer’s date and time, then try again.");
}

QString insecureRedirect(const QString& host) {
    return QStringLiteral("The update server %1 sent Quendle Viewer to an address that isn’t secure, so it "
                          "stopped.")
               .arg(host) +
           nothingChanged() + QStringLiteral(" Try again later.");
}

QString serverError(const QString& host, int status) {
    return QStringLiteral("The update server %1 answered with an error (HTTP %2).").arg(host).arg(status) +
           nothingChanged() + QStringLiteral(" Try again later.");
}

QString feedTooLarge(const QString& host) {
    return QStringLiteral("The update server %1 sent far more than update information, so Quendle Viewer "
                          "stopped reading.")
               .arg(host) +
           nothingChanged() + QStringLiteral(" Try again later.");
}

QString feedUnreadable(const QString& host, const QString& detail) {
    return QStringLiteral("The update information from %1 couldn’t be read: %2.").arg(host, detail) +
           nothingChanged() + QStringLiteral(" Try again later.");
}

QString packageUnsigned(const QString& version) {
    return QStringLiteral("Quendle Viewer %1 was announced without a signature, so it wasn’t offered.")
               .arg(version) +
           nothingChanged() + QStringLiteral(" Try again later.");
}

QString downloadFailed(const QString& host, const QString& detail) {
    return QStringLiteral("The update couldn’t be downloaded from %1 (%2).").arg(host, detail) +
           QStringLiteral(" What had arrived was deleted, and nothing was installed or changed. "
                          "Check the internet connection and try again.");
}

QString downloadIncomplete() {
    return QStringLiteral("The download of the update stopped before it was complete. What had arrived was "
                          "deleted, and nothing was installed or changed. Try again.");
}

QString couldNotSave(const QString& directory, const QString& detail) {
    return QStringLiteral("Quendle Viewer couldn’t save the update in %1 (%2).").arg(directory, detail) +
           QStringLiteral(" Nothing was installed or changed. Make some room on the disk and try again.");
}

QString wrongSize() {
    return QStringLiteral("The downloaded update isn’t the size the update server announced, so it was refused.") +
           deleted() + QStringLiteral(" Try again later.");
}

QString wrongChecksum() {
    return QStringLiteral("The downloaded update doesn’t match the checksum the update server announced, so it "
                          "was refused.") +
           deleted() + QStringLiteral(" Try again later.");
}

QString wrongSignature() {
    return QStringLiteral("The downloaded update isn’t signed with this app’s key, so it was refused.") + deleted() +
           QStringLiteral(" Try again later.");
}

QString couldNotReadDownload() {
    return QStringLiteral("Quendle Viewer couldn’t read back the update it downloaded, so it was refused.") +
           deleted() + QStringLiteral(" Try again.");
}

}  // namespace UpdateTexts
