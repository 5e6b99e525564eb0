#include "FuzzHarness.h"

#include "Encodings/CursorEncoding.h"
#include "Encodings/DesktopNameEncoding.h"
#include "Encodings/DesktopSizeEncoding.h"

// Variant bits 0–1 pick the cursor, desktop name, desktop size or extended desktop size decoder; bit 3
// scales the rectangle by 64 (pseudo rectangles need not lie inside the framebuffer), so cursors can
// pass the 4 MiB limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto c = makeFuzzCase(data, size);
    if (!c) return 0;
    if (c->variant & 8) {
        c->rectangle = VNCRegion(c->rectangle.x(), c->rectangle.y(), uint16_t(c->rectangle.width() * 64),
                                 uint16_t(c->rectangle.height() * 64));
    }
    switch (c->variant & 3) {
    case 0: {
        CursorEncoding decoder;
        decodeRectangles(*c, decoder);
        break;
    }
    case 1: {
        // The name arrives only in an all-zero rectangle; keep the odd ones to test the refusal.
        if (!(c->variant & 4)) c->rectangle = VNCRegion::zero();
        DesktopNameEncoding decoder;
        decodeRectangles(*c, decoder);
        break;
    }
    case 2: {
        DesktopSizeEncoding decoder;
        decodeRectangles(*c, decoder);
        break;
    }
    default: {
        ExtendedDesktopSizeEncoding decoder;
        decodeRectangles(*c, decoder);
        break;
    }
    }
    return 0;
}
