#include "ConnectionRowDelegate.h"

#include <QApplication>
#include <QPainter>

#include "ConnectionListModel.h"
#include "ThemeIcons.h"

namespace {

constexpr int padding = 6;

int iconSize(const QStyleOptionViewItem& option) { return option.fontMetrics.height() * 2; }

}  // namespace

QFont ConnectionRowDelegate::captionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QSize ConnectionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics caption(captionFont(option.font));
    const int textHeight = option.fontMetrics.height() + caption.height();
    const int height = std::max(textHeight, iconSize(option)) + 2 * padding;
    const int width = std::max(option.fontMetrics.horizontalAdvance(index.data().toString()),
                               caption.horizontalAdvance(index.data(ConnectionListModel::SummaryRole).toString()));
    return QSize(iconSize(option) + 3 * padding + width, height);
}

void ConnectionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QRect area = option.rect.adjusted(padding, padding, -padding, -padding);
    const int size = iconSize(option);
    const QRect iconRect(area.left(), area.top() + (area.height() - size) / 2, size, size);
    ThemeIcons::named(index.data(ConnectionListModel::IconNameRole).toString())
        .paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

    const QRect textArea = area.adjusted(size + padding, 0, 0, 0);
    const QFont caption = captionFont(option.font);
    const int textHeight = option.fontMetrics.height() + QFontMetrics(caption).height();
    const int top = textArea.top() + (textArea.height() - textHeight) / 2;

    painter->save();
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    const QRect nameRect(textArea.left(), top, textArea.width(), option.fontMetrics.height());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, nameRect.width()));
    painter->setFont(caption);
    if (!selected) painter->setPen(option.palette.color(group, QPalette::PlaceholderText));
    const QRect captionRect(textArea.left(), nameRect.bottom() + 1, textArea.width(), QFontMetrics(caption).height());
    painter->drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(caption).elidedText(index.data(ConnectionListModel::SummaryRole).toString(),
                                                       Qt::ElideRight, captionRect.width()));
    painter->restore();
}
