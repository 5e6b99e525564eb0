#pragma once

#include "Input/VNCMouseButton.h"

#include <vector>

// Turns scroll events into wheel steps (one press and release of a wheel button each), for a
// view to send with VNCConnection::mouseWheel(). Positive deltas scroll left and up. The view's
// UI thread owns it; it is not locked.
class VNCScrollAccumulator {
public:
    explicit VNCScrollAccumulator(double step = 12) : scrollStep(step) {}

    // Precise deltas (trackpads): distances add up across events and every full `scrollStep`
    // gives one step; when an axis yields steps, its remainder is dropped.
    std::vector<VNCMouseWheel> preciseScroll(double deltaX, double deltaY);
    // Classic wheels: one step per axis and event, whatever the size, none for a zero delta.
    static std::vector<VNCMouseWheel> classicScroll(double deltaX, double deltaY);

    const double scrollStep;
    double accumulatedScrollDeltaX = 0;
    double accumulatedScrollDeltaY = 0;
};
