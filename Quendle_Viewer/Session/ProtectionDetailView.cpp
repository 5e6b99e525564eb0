#include "ProtectionDetailView.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "SessionFonts.h"
#include "SessionIcons.h"

ProtectionDetailView::ProtectionDetailView(const SessionProtection& protection, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Session Protection"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(SessionFonts::points(this, 420));

    auto* layout = new QVBoxLayout(this);
    const int padding = SessionFonts::points(this, 20);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(SessionFonts::points(this, 16));

    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel;
    const QFont headlineFont = SessionFonts::headline(font());
    const int side = QFontMetrics(headlineFont).height();
    icon->setPixmap(SessionIcons::icon(SessionPresentation::protectionSymbol(protection),
                                       protection.isWarning() ? SessionIcons::warning(palette())
                                                              : SessionIcons::primary(palette()))
                        .pixmap(QSize(side, side), devicePixelRatioF()));
    headline_ = new QLabel(QString::fromStdString(protection.headline()));
    headline_->setTextFormat(Qt::PlainText);
    headline_->setFont(headlineFont);
    headline_->setWordWrap(true);
    heading->addWidget(icon, 0, Qt::AlignVCenter);
    heading->addWidget(headline_, 1);
    layout->addLayout(heading);

    detail_ = new QLabel(QString::fromStdString(protection.detail()));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setFont(SessionFonts::callout(font()));
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(detail_);

    auto* buttons = new QDialogButtonBox;
    done_ = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done_->setAccessibleName(QStringLiteral("Done"));
    done_->setDefault(true);
    layout->addWidget(buttons);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
}
