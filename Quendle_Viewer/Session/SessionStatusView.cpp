#include "SessionStatusView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "BusyIndicator.h"
#include "SessionIcons.h"

namespace {

QFont scaled(QFont font, double factor, bool bold) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

}  // namespace

SessionStatusView::SessionStatusView(QWidget* parent)
    : QWidget(parent),
      busy_(new BusyIndicator),
      icon_(new QLabel),
      title_(new QLabel),
      secondLine_(new QLabel),
      button_(new QPushButton) {
    const int spacing = fontMetrics().height() * 3 / 4;  // about 12 points at the usual font size
    title_->setFont(scaled(font(), 1.25, true));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secondLine_->setAlignment(Qt::AlignCenter);
    secondLine_->setWordWrap(true);
    secondLine_->setTextFormat(Qt::PlainText);
    secondLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secondLine_->setForegroundRole(QPalette::PlaceholderText);
    icon_->setAlignment(Qt::AlignCenter);
    button_->setAccessibleName(QString());
    connect(button_, &QPushButton::clicked, this, [this] { emit retryRequested(content_.retryPrompting); });

    // A column in the middle: long failure texts wrap at a readable width.
    auto* column = new QWidget;
    column->setMaximumWidth(fontMetrics().averageCharWidth() * 70);
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(busy_, 0, Qt::AlignHCenter);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addWidget(title_);
    layout->addWidget(secondLine_);
    layout->addWidget(button_, 0, Qt::AlignHCenter);

    // Centred by stretches rather than by an alignment flag: an aligned widget is given its size
    // hint, which for wrapping labels is too narrow and too short, and the texts were cut off.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column, 1000);
    row->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(spacing * 2, spacing * 2, spacing * 2, spacing * 2);
    outer->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
}

void SessionStatusView::show(const SessionPresentation::Content& content) {
    using Kind = SessionPresentation::Content::Kind;
    content_ = content;
    const bool isMessage = content.kind == Kind::message;
    busy_->setVisible(!isMessage);
    icon_->setVisible(isMessage);
    title_->setText(content.title);
    title_->setFont(scaled(font(), isMessage ? 1.5 : 1.25, true));
    secondLine_->setText(content.secondLine);
    secondLine_->setVisible(!content.secondLine.isEmpty());
    button_->setVisible(isMessage);
    button_->setText(content.button);
    button_->setAccessibleName(content.button);
    // "Try a Different Password" answers Return in the window.
    button_->setDefault(isMessage && content.buttonIsDefault);
    button_->setAutoDefault(isMessage && content.buttonIsDefault);
    updateIcon();
}

void SessionStatusView::updateIcon() {
    const int side = fontMetrics().height() * 3;
    icon_->setPixmap(SessionIcons::icon(content_.symbol, SessionIcons::secondary(palette()))
                         .pixmap(QSize(side, side), devicePixelRatioF()));
    icon_->setAccessibleName(content_.title);
}

void SessionStatusView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateIcon();
}
