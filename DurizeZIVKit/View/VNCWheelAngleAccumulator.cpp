#include "VNCWheelAngleAccumulator.h"

#include <algorithm>
#include <cstdlib>

namespace {

void takeSteps(int& accumulated, int delta, VNCMouseWheel negative, VNCMouseWheel positive,
               std::vector<VNCMouseWheel>& steps) {
    // Turning back drops what was gathered the other way, as a wheel's detent would.
    if ((delta > 0 && accumulated < 0) || (delta < 0 && accumulated > 0)) accumulated = 0;
    // A delta no wheel produces is cut to a bounded number of steps.
    constexpr int maximumSteps = 100;
    accumulated += std::max(-maximumSteps * VNCWheelAngleAccumulator::unitsPerStep,
                            std::min(delta, maximumSteps * VNCWheelAngleAccumulator::unitsPerStep));
    const int count = std::abs(accumulated) / VNCWheelAngleAccumulator::unitsPerStep;
    if (count == 0) return;
    steps.insert(steps.end(), size_t(count), accumulated < 0 ? negative : positive);
    accumulated %= VNCWheelAngleAccumulator::unitsPerStep;
}

}  // namespace

std::vector<VNCMouseWheel> VNCWheelAngleAccumulator::scroll(int deltaX, int deltaY) {
    std::vector<VNCMouseWheel> steps;
    takeSteps(accumulatedX_, deltaX, VNCMouseWheel::right, VNCMouseWheel::left, steps);
    takeSteps(accumulatedY_, deltaY, VNCMouseWheel::down, VNCMouseWheel::up, steps);
    return steps;
}
