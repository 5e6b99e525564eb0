#pragma once

#include "Framebuffer/VNCCursor.h"

#include <QCursor>
#include <QImage>

// The Qt form of a remote cursor. UI thread only (QCursor holds a pixmap).
namespace VNCQtCursor {

// The cursor's picture, its alpha the mask; a null image for the empty cursor or malformed data.
QImage image(const VNCCursor& cursor);
// The cursor with its picture and hotspot; the arrow for the empty cursor.
QCursor cursor(const VNCCursor& cursor);

}  // namespace VNCQtCursor
