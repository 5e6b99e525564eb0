#include "ProtectionButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "SessionIcons.h"
#include "SessionPresentation.h"

ProtectionButton::ProtectionButton(QWidget* parent)
    : QToolButton(parent), lock_(new QLabel), headline_(new QLabel), info_(new QLabel) {
    setToolTip(SessionPresentation::protectionToolTip);
    setAutoRaise(true);
    headline_->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(this);
    const int margin = fontMetrics().height() / 4;
    layout->setContentsMargins(margin * 2, margin, margin * 2, margin);
    layout->setSpacing(margin * 2);
    for (QLabel* label : {lock_, headline_, info_}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
}

void ProtectionButton::setProtection(const SessionProtection& protection) {
    isWarning_ = protection.isWarning();
    headline_->setText(QString::fromStdString(protection.headline()));
    headline_->setForegroundRole(isWarning_ ? QPalette::WindowText : QPalette::PlaceholderText);
    setAccessibleName(headline_->text());
    setAccessibleDescription(SessionPresentation::protectionToolTip);
    paintIcons();
    updateGeometry();
}

void ProtectionButton::paintIcons() {
    const int side = fontMetrics().height();
    const QColor lockColour = isWarning_ ? SessionIcons::warning(palette()) : SessionIcons::secondary(palette());
    lock_->setPixmap(SessionIcons::icon(isWarning_ ? SessionPresentation::Symbol::lockWarning
                                                   : SessionPresentation::Symbol::lock,
                                        lockColour)
                         .pixmap(QSize(side, side), devicePixelRatioF()));
    info_->setPixmap(SessionIcons::icon(SessionPresentation::Symbol::info, SessionIcons::secondary(palette()))
                         .pixmap(QSize(side, side), devicePixelRatioF()));
}

QSize ProtectionButton::sizeHint() const { return layout()->sizeHint(); }

void ProtectionButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintIcons();
}
