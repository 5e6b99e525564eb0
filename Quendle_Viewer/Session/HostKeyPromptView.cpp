#include "HostKeyPromptView.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "RoundedPanel.h"
#include "SessionFonts.h"
#include "SessionIcons.h"

namespace {

QLabel* plainLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

}  // namespace

HostKeyPromptView::HostKeyPromptView(HostKeyRequest request, QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
    using Symbol = SessionPresentation::Symbol;
    const bool changed = isChangedKey();
    const QString host = QString::fromStdString(request_.host);
    setWindowTitle(changed ? QStringLiteral("Changed SSH Key") : QStringLiteral("New SSH Server"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(SessionFonts::points(this, 460));

    auto* layout = new QVBoxLayout(this);
    const int padding = SessionFonts::points(this, 20);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(SessionFonts::points(this, 16));

    // Heading: an icon beside the headline.
    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel;
    const QFont headlineFont = SessionFonts::headline(font());
    const int iconSide = QFontMetrics(headlineFont).height() * 3 / 2;
    icon->setPixmap(SessionIcons::icon(changed ? Symbol::warningFilled : Symbol::question,
                                       changed ? SessionIcons::warning(palette()) : SessionIcons::primary(palette()))
                        .pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    headline_ = plainLabel(changed ? QStringLiteral("This server’s identity has changed")
                                   : QStringLiteral("This server has not been seen before"));
    headline_->setFont(headlineFont);
    headline_->setWordWrap(true);
    heading->addWidget(icon, 0, Qt::AlignVCenter);
    heading->addWidget(headline_, 1);
    layout->addLayout(heading);

    explanation_ = plainLabel(
        changed ? QStringLiteral("%1 is presenting a different key from the one saved for it. That happens when a "
                                 "server is rebuilt — and it is also what an interception looks like. Do not accept "
                                 "it unless you know why it changed.")
                      .arg(host)
                : QStringLiteral("%1 has no saved key, so there is nothing to check this one against. Accepting it "
                                 "now means it will be checked from the next connection onwards.")
                      .arg(host));
    explanation_->setFont(SessionFonts::callout(font()));
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    explanation_->setWordWrap(true);
    layout->addWidget(explanation_);

    // Key rows: a caption-sized label, then the fingerprint, aligned on their first line.
    auto* keys = new QGridLayout;
    keys->setHorizontalSpacing(SessionFonts::points(this, 10));
    keys->setColumnMinimumWidth(0, SessionFonts::points(this, 72));
    keys->setColumnStretch(1, 1);
    const auto addRow = [&](const QString& name, const QString& value, bool semibold) {
        auto* label = plainLabel(name);
        label->setFont(SessionFonts::caption(font()));
        label->setForegroundRole(QPalette::PlaceholderText);
        auto* shown = selectable(plainLabel(value));
        shown->setFont(SessionFonts::monospacedCaption(font(), semibold ? QFont::DemiBold : QFont::Normal));
        // A fingerprint has nowhere to break: the prompt widens to show it whole.
        shown->setAccessibleName(name);
        const int row = keys->rowCount();
        keys->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignBaseline);
        keys->addWidget(shown, row, 1, Qt::AlignBaseline);
        return shown;
    };
    presentedKey_ = addRow(QStringLiteral("Now"),
                           QString::fromStdString(request_.algorithm) + QStringLiteral("  ") +
                               QString::fromStdString(request_.fingerprint),
                           changed);
    if (changed)
        previousKey_ = addRow(QStringLiteral("Previously"), QString::fromStdString(*request_.previouslyPinned), false);
    layout->addLayout(keys);

    auto* panel = new RoundedPanel(SessionFonts::points(this, 8));
    auto* panelLayout = new QVBoxLayout(panel);
    const int inset = SessionFonts::points(this, 8);
    panelLayout->setContentsMargins(inset, inset, inset, inset);
    hint_ = selectable(plainLabel(QStringLiteral("Compare it with the server: ssh-keyscan -p %1 %2 | ssh-keygen -lf -")
                                      .arg(request_.port)
                                      .arg(host)));
    hint_->setFont(SessionFonts::monospacedCaption(font()));
    hint_->setForegroundRole(QPalette::PlaceholderText);
    hint_->setWordWrap(true);
    hint_->setAccessibleName(QStringLiteral("How to compare the key"));
    panelLayout->addWidget(hint_);
    layout->addWidget(panel);

    auto* buttons = new QDialogButtonBox;
    refuse_ = buttons->addButton(QStringLiteral("Don’t Connect"), QDialogButtonBox::RejectRole);
    once_ = buttons->addButton(QStringLiteral("Just Once"), QDialogButtonBox::ActionRole);
    remember_ = buttons->addButton(changed ? QStringLiteral("Accept the New Key") : QStringLiteral("Always Trust"),
                                   QDialogButtonBox::AcceptRole);
    for (QPushButton* button : {refuse_, once_, remember_}) {
        button->setAccessibleName(button->text());
        button->setAutoDefault(false);
    }
    remember_->setDefault(true);
    layout->addWidget(buttons);
    connect(refuse_, &QPushButton::clicked, this, [this] { answer(SSHTrustDecision::refuse); });
    connect(once_, &QPushButton::clicked, this, [this] { answer(SSHTrustDecision::trustOnce); });
    connect(remember_, &QPushButton::clicked, this, [this] { answer(SSHTrustDecision::trustAndRemember); });
}

void HostKeyPromptView::answer(SSHTrustDecision decision) {
    if (answered_) return;
    answered_ = true;
    emit answered(decision);
    decision == SSHTrustDecision::refuse ? reject() : accept();
}
