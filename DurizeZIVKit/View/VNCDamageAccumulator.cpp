#include "VNCDamageAccumulator.h"

#include <limits>
#include <utility>

namespace {

int64_t area(const QRect& r) { return int64_t(r.width()) * r.height(); }

}  // namespace

QRect VNCDamageAccumulator::Damage::bounds() const {
    QRect united;
    for (const QRect& r : *this) united = united.united(r);
    return united;
}

void VNCDamageAccumulator::insert(const QRect& region) {
    if (region.isEmpty()) return;
    if (damage_.count == 0) damage_.oldest = Clock::now();
    for (size_t i = 0; i < damage_.count; ++i) {
        if (damage_.rects[i].contains(region)) return;
        if (region.contains(damage_.rects[i])) {
            damage_.rects[i] = region;
            return;
        }
    }
    if (damage_.count < capacity) {
        damage_.rects[damage_.count++] = region;
        return;
    }
    size_t best = 0;
    int64_t bestGrowth = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < damage_.count; ++i) {
        const int64_t growth = area(damage_.rects[i].united(region)) - area(damage_.rects[i]);
        if (growth < bestGrowth) bestGrowth = growth, best = i;
    }
    damage_.rects[best] = damage_.rects[best].united(region);
}

bool VNCDamageAccumulator::add(const QRect& region) {
    std::lock_guard guard(lock_);
    ++statistics_.updates;
    insert(region);
    if (pending_) return false;
    pending_ = true;
    ++statistics_.repaints;
    return true;
}

VNCDamageAccumulator::Damage VNCDamageAccumulator::peek() const {
    std::lock_guard guard(lock_);
    return damage_;
}

VNCDamageAccumulator::Damage VNCDamageAccumulator::take() {
    std::lock_guard guard(lock_);
    return std::exchange(damage_, Damage{});
}

bool VNCDamageAccumulator::finish() {
    std::lock_guard guard(lock_);
    if (damage_.isEmpty()) {
        pending_ = false;
        return false;
    }
    pending_ = true;
    ++statistics_.repaints;
    return true;
}

void VNCDamageAccumulator::invalidate(const QRect& region) {
    std::lock_guard guard(lock_);
    insert(region);
}

bool VNCDamageAccumulator::isRepaintPending() const {
    std::lock_guard guard(lock_);
    return pending_;
}

VNCDamageAccumulator::Statistics VNCDamageAccumulator::statistics() const {
    std::lock_guard guard(lock_);
    return statistics_;
}
