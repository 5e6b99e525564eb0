#pragma once

#include <QRect>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

// The framebuffer regions changed since the last repaint, and the rule that at most one repaint
// is pending or in flight. The engine's threads add damage; the UI thread takes it when it paints.
// Adding never allocates: past a fixed number of rectangles, the new one merges into the one it
// enlarges least, so a storm of small updates costs a slightly larger upload, never memory.
class VNCDamageAccumulator {
public:
    static constexpr size_t capacity = 16;
    using Clock = std::chrono::steady_clock;

    struct Damage {
        std::array<QRect, capacity> rects{};
        size_t count = 0;
        Clock::time_point oldest{};  // when the first of these changes arrived

        bool isEmpty() const { return count == 0; }
        const QRect* begin() const { return rects.data(); }
        const QRect* end() const { return rects.data() + count; }
        QRect bounds() const;
    };

    struct Statistics {
        uint64_t updates = 0;    // regions added
        uint64_t repaints = 0;   // repaints scheduled
    };

    // Adds a changed region. Returns true when the caller must schedule a repaint: none was
    // pending, and from now on one is.
    bool add(const QRect& region);
    // The damage gathered so far, left in place.
    Damage peek() const;
    // Takes the damage for the repaint now running. The repaint stays pending until finish().
    Damage take();
    // Ends the running repaint. Returns true when damage arrived meanwhile and the caller must
    // schedule the next repaint (which is then the pending one).
    bool finish();
    // Marks `region` as changed without asking for a repaint; for the first picture and after a
    // change of drawing path.
    void invalidate(const QRect& region);

    bool isRepaintPending() const;
    Statistics statistics() const;

private:
    void insert(const QRect& region);

    mutable std::mutex lock_;
    Damage damage_;
    bool pending_ = false;
    Statistics statistics_;
};
