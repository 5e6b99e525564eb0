#include "CommandLine.h"

#include <charconv>

const std::string& optionValue(const std::vector<std::string>& args, size_t& i) {
    if (i + 1 >= args.size()) throw UsageError("The option " + args[i] + " needs a value.");
    return args[++i];
}

std::vector<VNCFrameEncodingType> parseEncodingList(const std::string& list) {
    std::vector<VNCFrameEncodingType> encodings;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string name = list.substr(start, comma - start);
        if (!name.empty()) {
            auto encoding = VNCFrameEncodings::fromCaseName(name);
            if (!encoding) {
                throw UsageError("Unknown encoding “" + name +
                                 "”. Use raw, copyRect, rre, coRRE, hextile, zlib, tight or zrle.");
            }
            encodings.push_back(*encoding);
        }
        start = comma + 1;
    }
    if (encodings.empty()) throw UsageError("The encoding list is empty.");
    return encodings;
}

bool ConnectOptions::consume(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    if (arg == "--depth") {
        const std::string& value = optionValue(args, i);
        unsigned number = 0;
        std::from_chars(value.data(), value.data() + value.size(), number);
        auto parsed = number <= 255 ? colorDepthFromRawValue(static_cast<uint8_t>(number)) : std::nullopt;
        if (!parsed) throw UsageError("The colour depth must be 8, 16 or 24.");
        depth = *parsed;
    } else if (arg == "--encodings") {
        encodings = parseEncodingList(optionValue(args, i));
    } else if (arg == "--timeout") {
        const std::string& value = optionValue(args, i);
        unsigned seconds = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc() || end != value.data() + value.size() || seconds == 0) {
            throw UsageError("The time-out must be a whole number of seconds above zero.");
        }
        timeout = std::chrono::seconds(seconds);
    } else if (arg == "--debug") {
        debug = true;
    } else if (arg == "--classic") {
        classic = true;
    } else if (arg == "--decode-threads") {
        const std::string& value = optionValue(args, i);
        unsigned count = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
        if (error != std::errc() || end != value.data() + value.size() || count > 8) {
            throw UsageError("The number of decode threads must be 0 to 8.");
        }
        decodeThreads = count;
    } else {
        return false;
    }
    return true;
}

VNCConnectionSettings ConnectOptions::settings() const {
    VNCConnectionSettings settings;
    settings.isDebugLoggingEnabled = debug;
    if (server) {
        settings.hostname = server->host;
        settings.port = server->port;
    }
    settings.isShared = true;
    settings.colorDepth = depth;
    settings.frameEncodings = encodings;
    settings.inputMode = VNCInputMode::standard;
    // The tool speaks the extensions modern servers offer unless told to stay classic; each is
    // used only when the server says it speaks it.
    settings.isExtendedClipboardEnabled = !classic;
    settings.isContinuousUpdatesEnabled = !classic;
    settings.isExtendedKeyEventEnabled = !classic;
    if (decodeThreads) settings.decodeThreadCount = *decodeThreads;
    return settings;
}
