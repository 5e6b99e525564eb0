#include "UpdateSettingsView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "ThemeIcons.h"
#include "UpdateTexts.h"
#include "Updater.h"

UpdateSettingsView::UpdateSettingsView(Updater* updater, QWidget* parent)
    : QWidget(parent, Qt::Window),
      updater_(updater),
      automatic_(new QCheckBox(QStringLiteral("Check for updates &automatically"), this)),
      lastChecked_(new QLabel(this)),
      checkNow_(new QPushButton(QStringLiteral("Check Now"), this)) {
    setWindowTitle(QStringLiteral("Quendle Viewer Settings"));
    setWindowIcon(ThemeIcons::application());
    automatic_->setAccessibleName(QStringLiteral("Check for updates automatically"));
    checkNow_->setAccessibleName(QStringLiteral("Check Now"));
    lastChecked_->setForegroundRole(QPalette::PlaceholderText);
    lastChecked_->setAccessibleName(QStringLiteral("Last checked"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    form->addRow(automatic_);
    form->addRow(QStringLiteral("Last checked"), lastChecked_);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    buttonRow->addWidget(checkNow_);
    form->addRow(buttonRow);
    layout->addLayout(form);
    layout->addStretch(1);
    auto* footer = new QLabel(updater->isConfigured() ? footerText(updater->updateHost()) : UpdateTexts::notConfigured(),
                              this);
    footer->setWordWrap(true);
    footer->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = footer->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    footer->setFont(caption);
    layout->addWidget(footer);
    resize(420, 210);

    connect(automatic_, &QCheckBox::toggled, updater, &Updater::setChecksAutomatically);
    connect(checkNow_, &QPushButton::clicked, updater, &Updater::checkNow);
    connect(updater, &Updater::checksAutomaticallyChanged, this, &UpdateSettingsView::refresh);
    connect(updater, &Updater::lastCheckDateChanged, this, &UpdateSettingsView::refresh);
    refresh();
}

QString UpdateSettingsView::lastCheckedText(const QDateTime& date) {
    if (!date.isValid()) return QStringLiteral("Never");
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

QString UpdateSettingsView::footerText(const QString& updateHost) {
    return QStringLiteral("Quendle Viewer updates itself from ") + updateHost +
           QStringLiteral(". Every update is signed, and one that is not signed with this app’s key is refused.");
}

void UpdateSettingsView::refresh() {
    if (!updater_) return;
    if (automatic_->isChecked() != updater_->checksAutomatically()) automatic_->setChecked(updater_->checksAutomatically());
    lastChecked_->setText(lastCheckedText(updater_->lastCheckDate()));
}
