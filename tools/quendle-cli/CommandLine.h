#pragma once

#include "Connection/VNCConnectionSettings.h"
#include "ServerAddress.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A mistake in how the tool was called; printed with the usage and exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Options shared by the commands that connect to a server.
struct ConnectOptions {
    std::optional<ServerAddress> server;
    VNCColorDepth depth = VNCColorDepth::depth24;
    // The application's own order: the lossless encodings first, so a snapshot holds the server's
    // exact pixels unless --encodings asks otherwise.
    std::vector<VNCFrameEncodingType> encodings = {VNCFrameEncodingType::zrle,    VNCFrameEncodingType::tight,
                                                   VNCFrameEncodingType::zlib,    VNCFrameEncodingType::hextile,
                                                   VNCFrameEncodingType::copyRect, VNCFrameEncodingType::raw};
    std::chrono::seconds timeout{30};
    bool debug = false;
    bool classic = false;  // --classic: no protocol extensions
    std::optional<size_t> decodeThreads;  // --decode-threads N: 0 decodes on the receive thread

    // Consumes the option at args[i] (and its value) if it is one of ours.
    bool consume(const std::vector<std::string>& args, size_t& i);
    VNCConnectionSettings settings() const;
};

// The value after option args[i]; throws UsageError when missing.
const std::string& optionValue(const std::vector<std::string>& args, size_t& i);
std::vector<VNCFrameEncodingType> parseEncodingList(const std::string& list);
