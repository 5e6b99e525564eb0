#pragma once

#include "Input/VNCMouseButton.h"

#include <vector>

// Wheel steps from Qt's angle deltas: one step per 120 units (a classic notch), the rest carried to
// the next event. High-resolution wheels report a fraction of a notch per event; counting each
// event as a step would scroll them several times too fast. Positive deltas scroll left and up.
// UI thread only.
class VNCWheelAngleAccumulator {
public:
    static constexpr int unitsPerStep = 120;

    std::vector<VNCMouseWheel> scroll(int deltaX, int deltaY);

private:
    int accumulatedX_ = 0;
    int accumulatedY_ = 0;
};
