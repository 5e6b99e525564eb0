#include "Encodings/JPEGDecompressor.h"

#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to decode().
struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
};

[[noreturn]] void exitToDecode(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->exit, 1); }
void discardMessage(j_common_ptr) {}

void failPastMaximumScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > JPEGDecompressor::maximumScans) exitToDecode(info);
}

// The image is in memory whole: the source hands it over at once, and a read past its end is a
// truncated image (libjpeg then sees an end-of-image marker and warns).
void initSource(j_decompress_ptr) {}
boolean fillInput(j_decompress_ptr info) {
    static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
    info->src->next_input_byte = endOfImage;
    info->src->bytes_in_buffer = 2;
    WARNMS(info, JWRN_JPEG_EOF);
    return TRUE;
}
void skipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    if (static_cast<size_t>(count) > info->src->bytes_in_buffer) {
        fillInput(info);
        return;
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= static_cast<size_t>(count);
}
void termSource(j_decompress_ptr) {}

}  // namespace

struct JPEGDecompressor::State {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
};

JPEGDecompressor::JPEGDecompressor() : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = exitToDecode;
    s.errors.manager.output_message = discardMessage;
    if (setjmp(s.errors.exit)) throw std::bad_alloc();
    jpeg_create_decompress(&s.info);
    s.source.init_source = initSource;
    s.source.fill_input_buffer = fillInput;
    s.source.skip_input_data = skipInput;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = termSource;
    s.info.src = &s.source;
    s.progress.progress_monitor = failPastMaximumScans;
    s.info.progress = &s.progress;
}

JPEGDecompressor::~JPEGDecompressor() { jpeg_destroy_decompress(&state_->info); }

bool JPEGDecompressor::decode(const uint8_t* image, size_t length, uint8_t* pixels, size_t bytesPerRow, size_t width,
                              size_t height) {
    if (rows_.size() < height) rows_.resize(height);
    for (size_t row = 0; row < height; ++row) rows_[row] = pixels + row * bytesPerRow;
    auto& s = *state_;
    j_decompress_ptr info = &s.info;
    // Nothing below needs unwinding: a jump back here leaves only libjpeg's own state, which jpeg_abort clears.
    if (setjmp(s.errors.exit)) {
        jpeg_abort_decompress(info);
        return false;
    }
    s.source.next_input_byte = image;
    s.source.bytes_in_buffer = length;
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK || info->image_width != width || info->image_height != height) {
        jpeg_abort_decompress(info);
        return false;
    }
    info->out_color_space = JCS_EXT_BGRA;  // the fourth byte is set to 255
    jpeg_start_decompress(info);
    if (info->output_width != width || info->output_height != height || info->output_components != 4) {
        jpeg_abort_decompress(info);
        return false;
    }
    while (info->output_scanline < height) {
        const JDIMENSION scanline = info->output_scanline;
        if (jpeg_read_scanlines(info, rows_.data() + scanline, static_cast<JDIMENSION>(height - scanline)) == 0) {
            jpeg_abort_decompress(info);
            return false;
        }
    }
    jpeg_finish_decompress(info);
    return true;
}
