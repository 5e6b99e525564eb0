#include "EmptyStateView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyStateView::EmptyStateView(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)), description_(new QLabel(description, this)) {
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);

    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(title_);
    layout->addWidget(description_);
    layout->addStretch(1);
    setAccessibleName(title);
    setAccessibleDescription(description);
}

QPushButton* EmptyStateView::addButton(const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setAccessibleName(text);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // Before the closing stretch, centred under the description.
    layout->insertWidget(layout->count() - 1, button, 0, Qt::AlignHCenter);
    connect(button, &QPushButton::clicked, this, &EmptyStateView::pressed);
    setFocusProxy(button);
    return button;
}

QString EmptyStateView::title() const { return title_->text(); }
QString EmptyStateView::description() const { return description_->text(); }
