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

namespace {

std::int64_t least(std::int64_t a, std::int64_t b) noexcept { return a < b ? a : b; }

}  // namespace

GeomSlicer::GeomSlicer(const GeomStop *stop, std::int64_t most, std::int64_t granule) noexcept
    : pacer_(stop), most_(most > 0 ? most : 1), granule_(granule > 0 ? granule : 1),
      size_(most_) {}

void GeomSlicer::bound(std::int64_t most) noexcept {
    most_ = most > 0 ? most : 1;
    size_ = least(size_, most_);
    if (pending_ >= size_) {
        size_ = pending_ + 1;  // this slice ends with its next item
    }
}

bool GeomSlicer::done(std::int64_t items) noexcept {
    if (!pacer_.active()) {
        return true;
    }
    pending_ += items;
    if (pending_ < size_) {
        return true;
    }
    const std::int64_t now = geom_clock_ns();
    if (mark_ >= 0) {
        // The next slice: the items that would have taken kGeomSliceTime at
        // this slice's pace, at most twice this one's (a pace measured on
        // cheap items says nothing of the costly ones that may follow) and
        // within the bound.  The clock's own resolution (well under a
        // microsecond) leaves a slice of 0 ns only where it is tiny: doubled.
        const std::int64_t took = now - mark_;
        const std::int64_t grown = least(2 * pending_, most_);
        std::int64_t next = grown;
        if (took > 0) {
            const double paced = static_cast<double>(pending_) *
                                 (static_cast<double>(kGeomSliceTime) / static_cast<double>(took));
            next = paced < static_cast<double>(grown) ? static_cast<std::int64_t>(paced) : grown;
        }
        next = next > 0 ? next : 1;
        size_ = next >= granule_ ? next - next % granule_ : next;
    }
    mark_ = now;
    pending_ = 0;
    return !pacer_.stop_at(now);
}
