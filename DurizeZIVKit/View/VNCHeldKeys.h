#pragma once

#include "Input/VNCKeyCode.h"

#include <cstdint>
#include <utility>
#include <vector>

// The keys held down on the server, by physical key, with the symbols their press sent. A release
// sends what the press sent even when the modifiers changed in between (Shift let go before the
// letter would otherwise release "a" after pressing "A"), and losing focus releases them all, so
// no key stays down on the server. UI thread only.
class VNCHeldKeys {
public:
    // Records a press of `key` (a scan code, or any value that names the physical key) sending
    // `symbols`. A repeated press of a held key keeps the first symbols and returns them.
    const std::vector<VNCKeyCode>& press(uint32_t key, std::vector<VNCKeyCode> symbols);
    // Forgets `key` and returns the symbols its press sent; empty when it was not held.
    std::vector<VNCKeyCode> release(uint32_t key);
    // Forgets every held key; returns each with the symbols its press sent, most recent press first.
    std::vector<std::pair<uint32_t, std::vector<VNCKeyCode>>> takeAll();

    bool isEmpty() const { return held_.empty(); }

private:
    std::vector<std::pair<uint32_t, std::vector<VNCKeyCode>>> held_;  // a handful at most
};
