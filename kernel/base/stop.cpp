// The pacing of base/stop.h.
#include "base/stop.h"

#include <chrono>

std::int64_t geom_clock_ns() noexcept {
    // steady_clock is CLOCK_MONOTONIC on Linux (a read in user space, about
    // 20 ns), QueryPerformanceCounter on Windows, mach_absolute_time on macOS.
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
}

bool GeomPacer::stop_at(std::int64_t now) noexcept {
    if (stop_ == nullptr || stopped_) {
        return stopped_;
    }
    if (last_ < 0) {
        last_ = now;
    }
    if (now - last_ < stop_->interval_ns) {
        return false;
    }
    last_ = now;
    stopped_ = stop_->poll(stop_->context);
    return stopped_;
}

bool GeomSlicer::slice_done() noexcept {
    if (pacer_.stopped()) {
        return false;
    }
    const std::int64_t now = geom_clock_ns();
    if (mark_ >= 0) {
        // The next slice: the items that would have taken kGeomSliceTime at
        // this slice's pace, at most twice this one's (a pace measured on
        // cheap items says nothing of the costly ones that may follow) and
        // within the bound.  The clock's own resolution (well under a
        // microsecond) leaves a slice of 0 ns only where it is tiny: doubled.
        const std::int64_t took = now - mark_;
        const std::int64_t grown = 2 * pending_;
        std::int64_t next = grown;
        if (took > 0) {
            const double paced = static_cast<double>(pending_) *
                                 (static_cast<double>(kGeomSliceTime) / static_cast<double>(took));
            next = paced < static_cast<double>(grown) ? static_cast<std::int64_t>(paced) : grown;
        }
        size_ = fit(next);
    }
    mark_ = now;
    pending_ = 0;
    return !pacer_.stop_at(now);
}
