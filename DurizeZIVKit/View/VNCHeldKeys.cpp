#include "VNCHeldKeys.h"

#include <algorithm>

const std::vector<VNCKeyCode>& VNCHeldKeys::press(uint32_t key, std::vector<VNCKeyCode> symbols) {
    for (auto& [held, sent] : held_)
        if (held == key) return sent;
    held_.emplace_back(key, std::move(symbols));
    return held_.back().second;
}

std::vector<VNCKeyCode> VNCHeldKeys::release(uint32_t key) {
    const auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == held_.end()) return {};
    std::vector<VNCKeyCode> symbols = std::move(it->second);
    held_.erase(it);
    return symbols;
}

std::vector<VNCKeyCode> VNCHeldKeys::releaseAll() {
    std::vector<VNCKeyCode> symbols;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) symbols.insert(symbols.end(), it->second.begin(), it->second.end());
    held_.clear();
    return symbols;
}
