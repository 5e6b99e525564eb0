#include "VNCQtCursor.h"

#include <QPixmap>

#include <algorithm>

namespace VNCQtCursor {

QImage image(const VNCCursor& cursor) {
    const int width = cursor.size.width, height = cursor.size.height;
    if (cursor.isEmpty || width == 0 || height == 0 || cursor.bytesPerRow < width * 4 ||
        cursor.imageData.size() < size_t(cursor.bytesPerRow) * size_t(height))
        return {};
    // A copy: the cursor's bytes belong to a shared, immutable object.
    return QImage(cursor.imageData.data(), width, height, cursor.bytesPerRow, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QCursor cursor(const VNCCursor& cursor) {
    const QImage picture = image(cursor);
    if (picture.isNull()) return QCursor(Qt::ArrowCursor);
    const int hotX = std::min<int>(cursor.hotspot.x, picture.width() - 1);
    const int hotY = std::min<int>(cursor.hotspot.y, picture.height() - 1);
    return QCursor(QPixmap::fromImage(picture), hotX, hotY);
}

}  // namespace VNCQtCursor
