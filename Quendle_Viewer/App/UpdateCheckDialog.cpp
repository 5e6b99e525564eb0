#include "UpdateCheckDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ThemeIcons.h"
#include "Updater.h"

UpdateCheckDialog::UpdateCheckDialog(Updater* updater, QWidget* parent)
    : QDialog(parent),
      updater_(updater),
      status_(new QLabel(this)),
      notes_(new QPlainTextEdit(this)),
      progress_(new QProgressBar(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Close, this)) {
    setWindowTitle(QStringLiteral("Software Update"));
    setWindowIcon(ThemeIcons::application());
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes_->setReadOnly(true);
    notes_->setAccessibleName(QStringLiteral("Release notes"));
    download_ = buttons_->addButton(QStringLiteral("Download"), QDialogButtonBox::AcceptRole);
    install_ = buttons_->addButton(QStringLiteral("Open Installer"), QDialogButtonBox::AcceptRole);
    stop_ = buttons_->addButton(QStringLiteral("Stop"), QDialogButtonBox::ActionRole);
    for (auto* button : buttons_->buttons()) button->setAccessibleName(button->text());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(notes_, 1);
    layout->addWidget(progress_);
    layout->addWidget(buttons_);
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);

    connect(download_, &QPushButton::clicked, updater, &Updater::downloadUpdate);
    connect(install_, &QPushButton::clicked, updater, [updater] { updater->handOverPackage(); });
    connect(stop_, &QPushButton::clicked, updater, &Updater::cancel);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(updater, &Updater::stateChanged, this, &UpdateCheckDialog::refresh);
    connect(updater, &Updater::downloadProgress, this, [this](qint64 received, qint64 total) {
        progress_->setRange(0, total > 0 ? 1000 : 0);
        if (total > 0) progress_->setValue(static_cast<int>(received * 1000 / total));
    });
    refresh();
}

void UpdateCheckDialog::refresh() {
    if (!updater_) return;
    using State = Updater::State;
    const State state = updater_->state();
    status_->setText(updater_->statusText());
    notes_->setPlainText(updater_->releaseNotes());
    notes_->setVisible(state == State::updateAvailable && !updater_->releaseNotes().isEmpty());
    progress_->setVisible(state == State::checking || state == State::downloading || state == State::verifying);
    if (state != State::downloading) progress_->setRange(0, 0);
    download_->setVisible(state == State::updateAvailable);
    install_->setVisible(state == State::ready);
    stop_->setVisible(state == State::downloading || state == State::verifying);
    if (download_->isVisible()) download_->setDefault(true);
    if (install_->isVisible()) install_->setDefault(true);
    adjustSize();
}
