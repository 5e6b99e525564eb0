#pragma once

#include "TestProcess.h"
#include "XvncServer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// xev in a window covering a 640×480 display, recording the events of `masks` (xev's -event
// names: "keyboard", "button", ...) into a file: what a program on the server receives.
class XevRecorder {
public:
    XevRecorder(const DisplayServer& server, const std::vector<std::string>& masks);

    bool isReady() const { return ready_; }
    std::string text() const;

    // The key symbols of the key presses. Modifiers, which the server presses on its own to reach a
    // symbol, are left out.
    std::vector<uint32_t> pressedSymbols() const;

    struct ButtonEvent {
        bool press;
        int button, x, y;
        bool operator==(const ButtonEvent&) const = default;
    };
    std::vector<ButtonEvent> buttonEvents() const;

private:
    std::string log_;
    BackgroundProcess process_;
    bool ready_ = false;
};

}  // namespace testsupport
