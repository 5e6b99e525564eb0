#include "ServerAddress.h"

#include <charconv>

namespace {

std::optional<unsigned> number(std::string_view text, unsigned maximum) {
    unsigned value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > maximum) return std::nullopt;
    return value;
}

// Splits "host" or "[v6]" from what follows it.
std::optional<std::pair<std::string, std::string_view>> splitHost(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        return std::make_pair(std::string(text.substr(1, close - 1)), text.substr(close + 1));
    }
    auto colon = text.find(':');
    std::string host(text.substr(0, colon));
    if (host.empty()) return std::nullopt;
    return std::make_pair(host, colon == std::string_view::npos ? std::string_view{} : text.substr(colon));
}

}  // namespace

std::optional<ServerAddress> ServerAddress::parse(const std::string& input) {
    std::string_view text = input;
    const bool isURL = text.starts_with("vnc://");
    if (isURL) text.remove_prefix(6);
    if (isURL && !text.empty() && text.back() == '/') text.remove_suffix(1);
    auto split = splitHost(text);
    if (!split) return std::nullopt;
    auto [host, rest] = *split;
    ServerAddress address{host, 5900};
    if (rest.empty()) return address;
    if (isURL) {
        if (rest.front() != ':') return std::nullopt;
        auto port = number(rest.substr(1), 65535);
        if (!port || *port == 0) return std::nullopt;
        address.port = static_cast<uint16_t>(*port);
        return address;
    }
    if (rest.starts_with("::")) {
        auto port = number(rest.substr(2), 65535);
        if (!port || *port == 0) return std::nullopt;
        address.port = static_cast<uint16_t>(*port);
        return address;
    }
    if (rest.front() != ':') return std::nullopt;
    auto display = number(rest.substr(1), 65535 - 5900);
    if (!display) return std::nullopt;
    address.port = static_cast<uint16_t>(5900 + *display);
    return address;
}
