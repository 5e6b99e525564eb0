#include "Input/VNCScrollAccumulator.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole steps of one axis; the horizontal axis comes before the vertical one.
void takeSteps(double& accumulated, double step, VNCMouseWheel negative, VNCMouseWheel positive,
               std::vector<VNCMouseWheel>& steps) {
    if (!(step > 0) || !(std::abs(accumulated) >= step)) return;
    // A distance no wheel produces (a broken device, an overflow) is cut to a bounded number of steps.
    constexpr double maximumSteps = 10000;
    const auto count = static_cast<size_t>(std::min(std::floor(std::abs(accumulated) / step), maximumSteps));
    steps.insert(steps.end(), count, accumulated < 0 ? negative : positive);
    accumulated = 0;
}

}  // namespace

std::vector<VNCMouseWheel> VNCScrollAccumulator::preciseScroll(double deltaX, double deltaY) {
    std::vector<VNCMouseWheel> steps;
    if (std::isfinite(deltaX)) accumulatedScrollDeltaX += deltaX;
    if (std::isfinite(deltaY)) accumulatedScrollDeltaY += deltaY;
    takeSteps(accumulatedScrollDeltaX, scrollStep, VNCMouseWheel::right, VNCMouseWheel::left, steps);
    takeSteps(accumulatedScrollDeltaY, scrollStep, VNCMouseWheel::down, VNCMouseWheel::up, steps);
    return steps;
}

std::vector<VNCMouseWheel> VNCScrollAccumulator::classicScroll(double deltaX, double deltaY) {
    std::vector<VNCMouseWheel> steps;
    if (deltaX < 0) steps.push_back(VNCMouseWheel::right);
    if (deltaX > 0) steps.push_back(VNCMouseWheel::left);
    if (deltaY < 0) steps.push_back(VNCMouseWheel::down);
    if (deltaY > 0) steps.push_back(VNCMouseWheel::up);
    return steps;
}
