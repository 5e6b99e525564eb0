/*
 * Maps each encoding number of one connection to an entry saying how its rectangles are handled.
 * The constructor registers frame decoders, receivable pseudo-encodings, the lastRect marker, then
 * request-only numbers; each write replaces an earlier entry with the same number, so later steps
 * win. Entries hold raw pointers; the vectors own the decoders.
 */
#include "Encodings/VNCEncodingTable.h"

#include "Encodings/CopyRectEncoding.h"
#include "Encodings/CursorEncoding.h"
#include "Encodings/DesktopNameEncoding.h"
#include "Encodings/DesktopSizeEncoding.h"
#include "Encodings/ExtendedKeyEventEncoding.h"
#include "Encodings/RawEncoding.h"

VNCEncodingTable::VNCEncodingTable() {
    add(std::make_unique<RawEncoding>());
    add(std::make_unique<CopyRectEncoding>());
    registerCompressedFrameEncodings(*this);

    add(std::make_unique<CursorEncoding>());
    add(std::make_unique<DesktopNameEncoding>());
    add(std::make_unique<DesktopSizeEncoding>());
    add(std::make_unique<ExtendedDesktopSizeEncoding>());
    add(std::make_unique<ExtendedKeyEventEncoding>());
    // Marker only: both decoder pointers stay null.
    entries_[static_cast<int32_t>(VNCPseudoEncodingType::lastRect)] = Entry{Kind::lastRect};

    // Advertised so the server knows what we understand; never valid as a rectangle.
    for (auto type : VNCPseudoEncodings::all()) {
        const auto number = static_cast<int64_t>(type);
        // Both numeric ranges are inclusive, ten numbers each.
        const bool requestOnly = type == VNCPseudoEncodingType::continuousUpdates ||
                                 type == VNCPseudoEncodingType::fence || (number >= -256 && number <= -247) ||
                                 (number >= -32 && number <= -23);
        if (requestOnly) {
            entries_[static_cast<int32_t>(number)] = Entry{Kind::requestOnly, nullptr, nullptr,
                                                           VNCPseudoEncodings::description(type)};
        }
    }
}

VNCEncodingTable::~VNCEncodingTable() = default;

const VNCEncodingTable::Entry* VNCEncodingTable::find(int32_t encodingNumber) const {
    // Unknown numbers give nullptr; returned pointers stay valid across later inserts, since
    // unordered_map never moves its elements.
    auto it = entries_.find(encodingNumber);
    return it == entries_.end() ? nullptr : &it->second;
}

void VNCEncodingTable::add(std::unique_ptr<VNCFrameEncoding> decoder) {
    // The pointer is taken before the move below, which leaves decoder empty.
    entries_[decoder->encodingType()] = Entry{Kind::frame, decoder.get(), nullptr, {}};
    frameDecoders_.push_back(std::move(decoder));
}

void VNCEncodingTable::add(std::unique_ptr<VNCReceivablePseudoEncoding> decoder) {
    entries_[decoder->encodingType()] = Entry{Kind::receivablePseudo, nullptr, decoder.get(), {}};
    pseudoDecoders_.push_back(std::move(decoder));
}
