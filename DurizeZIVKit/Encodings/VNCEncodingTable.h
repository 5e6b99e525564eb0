#pragma once

#include "Encodings/VNCFrameEncoding.h"
#include "Protocol/VNCEncodingType.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

// The decoders of one connection, keyed by encoding number. Built once per connection; decoders
// that keep state (zlib streams) keep it here for the connection's lifetime.
class VNCEncodingTable {
public:
    enum class Kind { frame, lastRect, receivablePseudo, requestOnly };

    struct Entry {
        Kind kind;
        VNCFrameEncoding* frame = nullptr;
        VNCReceivablePseudoEncoding* pseudo = nullptr;
        std::string description;  // for requestOnly entries
    };

    VNCEncodingTable();
    ~VNCEncodingTable();

    const Entry* find(int32_t encodingNumber) const;

    void add(std::unique_ptr<VNCFrameEncoding> decoder);
    void add(std::unique_ptr<VNCReceivablePseudoEncoding> decoder);

private:
    std::unordered_map<int32_t, Entry> entries_;
    std::vector<std::unique_ptr<VNCFrameEncoding>> frameDecoders_;
    std::vector<std::unique_ptr<VNCReceivablePseudoEncoding>> pseudoDecoders_;
};

// Adds the compressed frame decoders (RRE, CoRRE, Hextile, Zlib, ZRLE, Tight) to a table.
void registerCompressedFrameEncodings(VNCEncodingTable& table);
