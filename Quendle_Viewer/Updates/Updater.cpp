#include "Updater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

#include "AutomaticCheckSchedule.h"
#include "SoftwareVersion.h"
#include "UpdateTexts.h"

namespace {

// Checked in steps of at most an hour, so a computer that slept through the due time checks
// soon after waking instead of a full timer period later.
constexpr std::chrono::milliseconds longestTimerStep = std::chrono::hours(1);
constexpr qsizetype longestFileName = 120;

bool isCompleteAndVersioned(const UpdateConfiguration& configuration) {
    return configuration.isComplete() && SoftwareVersion::parse(configuration.currentVersion).has_value();
}

}  // namespace

Updater::Updater(UpdateConfiguration configuration, QObject* parent)
    : QObject(parent),
      configuration_(std::move(configuration)),
      configured_(isCompleteAndVersioned(configuration_)),
      settings_(configuration_.settingsFile),
      checksAutomatically_(settings_.checksAutomatically()),
      lastCheckDate_(settings_.lastCheckDate()),
      fetcher_(network_, configuration_),
      downloader_(network_, configuration_),
      verifier_(configuration_.publicKey) {
    automaticTimer_.setSingleShot(true);
    connect(&automaticTimer_, &QTimer::timeout, this, &Updater::runAutomaticCheck);
    scheduleAutomaticCheck(configuration_.firstAutomaticCheckDelay);
}

Updater::~Updater() {
    if (state_ == State::verifying) {
        verifier_.cancelAndWait();
        removePartialPackage();
    }
}

void Updater::setChecksAutomatically(bool value) {
    if (value == checksAutomatically_) return;
    checksAutomatically_ = value;
    emit checksAutomaticallyChanged(value);
    settings_.setChecksAutomatically(value);
    if (value) {
        scheduleAutomaticCheck(configuration_.firstAutomaticCheckDelay);
    } else {
        automaticTimer_.stop();
    }
}

QString Updater::statusText() const {
    switch (state_) {
    case State::idle:
        return {};
    case State::checking:
        return UpdateTexts::checking();
    case State::upToDate:
        return UpdateTexts::upToDate(configuration_.currentVersion);
    case State::updateAvailable:
        return UpdateTexts::updateAvailable(availableVersion(), configuration_.currentVersion);
    case State::downloading:
        return UpdateTexts::downloading(availableVersion());
    case State::verifying:
        return UpdateTexts::verifying(availableVersion());
    case State::ready:
        return UpdateTexts::ready(availableVersion());
    case State::failed:
        return failureText_;
    }
    return {};
}

QString Updater::availableVersion() const { return offered_ ? offered_->version.toString() : QString(); }

QString Updater::releaseNotes() const { return offered_ ? offered_->notes : QString(); }

bool Updater::isBusy() const {
    return state_ == State::checking || state_ == State::downloading || state_ == State::verifying;
}

void Updater::checkNow() {
    if (isBusy()) return;
    if (!configured_) {
        fail(UpdateTexts::notConfigured());
        return;
    }
    startCheck();
}

void Updater::startCheck() {
    offered_.reset();
    packagePath_.clear();
    setState(State::checking);
    fetcher_.fetch([this](FeedFetcher::Result result) { finishCheck(std::move(result)); });
}

void Updater::finishCheck(FeedFetcher::Result result) {
    if (auto* failure = std::get_if<QString>(&result)) {
        fail(*failure);
        return;
    }
    lastCheckDate_ = QDateTime::currentDateTimeUtc();
    settings_.setLastCheckDate(lastCheckDate_);
    emit lastCheckDateChanged(lastCheckDate_);

    UpdateFeed feed = std::get<UpdateFeed>(std::move(result));
    const auto current = SoftwareVersion::parse(configuration_.currentVersion);
    if (!(feed.version > *current)) {
        setState(State::upToDate);
        return;
    }
    // Announced unsigned, it could never pass verification: it is not offered at all.
    if (!feed.isSigned()) {
        fail(UpdateTexts::packageUnsigned(feed.version.toString()));
        return;
    }
    offered_ = std::move(feed);
    setState(State::updateAvailable);
}

void Updater::downloadUpdate() {
    if (state_ != State::updateAvailable || !offered_) return;
    const QString directory = downloadDirectory();
    if (!QDir().mkpath(directory)) {
        fail(UpdateTexts::couldNotSave(directory, QStringLiteral("the folder couldn’t be created")));
        return;
    }
    partialPath_ = QDir(directory).filePath(packageFileName() + QStringLiteral(".part"));
    setState(State::downloading);
    downloader_.download(
        offered_->packageUrl, offered_->packageSize, partialPath_,
        [this](qint64 received, qint64 total) { emit downloadProgress(received, total); },
        [this](const std::optional<QString>& failure) { finishDownload(failure); });
}

void Updater::finishDownload(const std::optional<QString>& failure) {
    if (failure) {
        partialPath_.clear();  // The downloader already deleted it.
        fail(*failure);
        return;
    }
    setState(State::verifying);
    verifier_.verify(partialPath_, {offered_->packageSize, offered_->sha256, offered_->signature},
                     [this](PackageVerifier::Verdict verdict) { finishVerification(verdict); });
}

void Updater::finishVerification(PackageVerifier::Verdict verdict) {
    switch (verdict) {
    case PackageVerifier::Verdict::verified:
        break;
    case PackageVerifier::Verdict::wrongSize:
        removePartialPackage();
        return fail(UpdateTexts::wrongSize());
    case PackageVerifier::Verdict::wrongChecksum:
        removePartialPackage();
        return fail(UpdateTexts::wrongChecksum());
    case PackageVerifier::Verdict::wrongSignature:
        removePartialPackage();
        return fail(UpdateTexts::wrongSignature());
    case PackageVerifier::Verdict::unreadable:
        removePartialPackage();
        return fail(UpdateTexts::couldNotReadDownload());
    }

    // Only a verified file ever gets the package's name.
    const QString finalPath = QDir(downloadDirectory()).filePath(packageFileName());
    QFile::remove(finalPath);
    if (!QFile::rename(partialPath_, finalPath)) {
        removePartialPackage();
        fail(UpdateTexts::couldNotSave(downloadDirectory(), QStringLiteral("the file couldn’t be renamed")));
        return;
    }
    partialPath_.clear();
    packagePath_ = finalPath;
    setState(State::ready);
}

void Updater::cancel() {
    if (state_ == State::downloading) {
        downloader_.cancel();
    } else if (state_ == State::verifying) {
        verifier_.cancelAndWait();
    } else {
        return;
    }
    removePartialPackage();
    setState(State::updateAvailable);
}

bool Updater::handOverPackage() {
    if (state_ != State::ready || !QFileInfo::exists(packagePath_)) return false;
    // Started as its own process with an argument list: no shell sees the path.
    return QProcess::startDetached(configuration_.desktopOpener, {packagePath_});
}

void Updater::fail(const QString& text) {
    failureText_ = text;
    setState(State::failed);
}

void Updater::setState(State state) {
    if (state != State::failed) failureText_.clear();
    state_ = state;
    emit stateChanged(state);
}

void Updater::runAutomaticCheck() {
    if (!checksAutomatically_ || !configured_) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (AutomaticCheckSchedule::delayUntilDue(now, lastCheckDate_, lastAutomaticAttempt_, {}).count() == 0) {
        // While the user is already at an update the day's check is skipped, not postponed.
        lastAutomaticAttempt_ = now;
        const bool mayInterrupt = state_ == State::idle || state_ == State::upToDate || state_ == State::failed;
        if (mayInterrupt) startCheck();
    }
    scheduleAutomaticCheck({});
}

void Updater::scheduleAutomaticCheck(std::chrono::milliseconds earliest) {
    if (!checksAutomatically_ || !configured_) return;
    const auto due = AutomaticCheckSchedule::delayUntilDue(QDateTime::currentDateTimeUtc(), lastCheckDate_,
                                                           lastAutomaticAttempt_, earliest);
    automaticTimer_.start(std::min(due, longestTimerStep));
}

QString Updater::downloadDirectory() const {
    if (!configuration_.downloadDirectory.isEmpty()) return configuration_.downloadDirectory;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates");
}

QString Updater::packageFileName() const {
    // The server's name for the file tells the desktop what kind of package it is; it is used
    // only when it is a plain name.
    const QString name = offered_->packageUrl.fileName();
    const bool plain = !name.isEmpty() && name.size() <= longestFileName && !name.startsWith(u'.') &&
                       std::all_of(name.begin(), name.end(), [](QChar c) {
                           return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                  (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-' ||
                                  c == u'+' || c == u'~';
                       });
    return plain ? name : QStringLiteral("quendle-viewer-update");
}

void Updater::removePartialPackage() {
    if (!partialPath_.isEmpty()) QFile::remove(partialPath_);
    partialPath_.clear();
}
