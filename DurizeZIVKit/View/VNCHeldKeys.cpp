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

std::vector<std::pair<uint32_t, std::vector<VNCKeyCode>>> VNCHeldKeys::takeAll() {
    std::vector<std::pair<uint32_t, std::vector<VNCKeyCode>>> keys(std::make_move_iterator(held_.rbegin()),
                                                                   std::make_move_iterator(held_.rend()));
    held_.clear();
    return keys;
}
