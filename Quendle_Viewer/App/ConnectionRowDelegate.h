#pragma once

#include <QStyledItemDelegate>

// Draws a connection row: the route's icon, the name, and the route's summary in a smaller caption
// under it, in the palette's colours.
class ConnectionRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QFont captionFont(const QFont& base);
};
