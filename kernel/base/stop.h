// A caller's way to stop long work, and the pacing of its polls.
//
// The kernel knows nothing of how a caller is interrupted (Python's signal
// handlers, a deadline, a cancelled task).  Work that can run long takes a
// GeomStop, whose poll it calls between pieces of its work, no more often
// than the stop's interval of wall time (a steady clock's), and unwinds
// when poll says stop: every buffer it holds is owned and freed, and it
// reports that it stopped, its output left partly written (undefined).  A
// null GeomStop is never polled and costs no clock reads: the work is then
// exactly the work without one.
//
// Two forms of pacing:
//   GeomPacer   for loops of similar steps (the mesh build's passes): the
//               clock is read every kGeomStopEvery steps, the stop polled
//               when its interval has passed since the last poll.
//   GeomSlicer  for queries whose points may differ in cost by orders of
//               magnitude (one point of a mesh of overlapping slivers tests
//               every triangle, one point of exact containment every edge):
//               the caller runs its points in slices, each at most the
//               items that its worst case allows within a work bound and
//               sized by the clock to about kGeomSliceTime, and the stop is
//               polled between slices when due.  A slice's answers are the
//               same as the whole call's: each point's answer is its own.
//
// The poll interval (kGeomStopInterval) plus one slice is the longest a
// stop waits for work of uniform cost: about 30 ms.
#ifndef TESSARINTH_KERNEL_BASE_STOP_H
#define TESSARINTH_KERNEL_BASE_STOP_H

#include <cstdint>

struct GeomStop {
    bool (*poll)(void *context);  // true: stop the work now
    void *context;
    std::int64_t interval_ns;     // the least time between polls; 0: at every chance
};

// The interval a caller gives for Python's signal handlers: far more often
// than a person notices, far less often than the work's own pace.
constexpr std::int64_t kGeomStopInterval = 20000000;  // 20 ms

// Steps of a counted loop between two reads of the clock (a power of 2).
constexpr std::int64_t kGeomStopEvery = 4096;

// The time a slice aims at, the most items of any slice, and the bound on
// a slice's worst-case work: items times the cost of the costliest item
// (edges of a polygon, triangles of a mesh's fullest cell).
constexpr std::int64_t kGeomSliceTime = 4000000;  // 4 ms
constexpr std::int64_t kGeomSliceItems = std::int64_t{1} << 18;
constexpr std::int64_t kGeomSliceWork = std::int64_t{1} << 22;

// A steady clock, in nanoseconds from some fixed instant.
std::int64_t geom_clock_ns() noexcept;

// The most items of a slice whose items each cost at most `cost` units of
// work: within kGeomSliceWork, at least 1 and at most kGeomSliceItems.
// (A division of 32 bits: the bound fits, and this runs on every call.)
constexpr std::int64_t geom_slice_most(std::int64_t cost) noexcept {
    return cost <= kGeomSliceWork / kGeomSliceItems
               ? kGeomSliceItems
               : (cost >= kGeomSliceWork ? 1
                                         : static_cast<std::int64_t>(
                                               static_cast<std::uint32_t>(kGeomSliceWork) /
                                               static_cast<std::uint32_t>(cost)));
}

// Polls a stop when its interval has passed.  Once the stop has said
// stop, every later look says so too, without polling it again.
class GeomPacer {
public:
    explicit GeomPacer(const GeomStop *stop) noexcept : stop_(stop) {}

    bool active() const noexcept { return stop_ != nullptr; }
    bool stopped() const noexcept { return stopped_; }

    // Whether the work must stop, the clock read at `now` (the first look
    // starts the interval).
    bool stop_at(std::int64_t now) noexcept;

    // The same at step `step` of a counted loop: the clock is read at
    // every kGeomStopEvery-th step only.
    bool stop_at_step(std::int64_t step) noexcept {
        return stop_ != nullptr && (step & (kGeomStopEvery - 1)) == 0 && stop_at(geom_clock_ns());
    }

private:
    const GeomStop *stop_;
    std::int64_t last_ = -1;  // the clock at the last poll, or at the first look
    bool stopped_ = false;
};

// Cuts the items of a call (or of several runs of one call: the state is
// kept) into slices, and polls the stop between them when due.  Without a
// stop, one slice of everything.  What runs for every slice is inline (a
// few compares); the clock is read, and the next slice sized, once a slice
// is done.
class GeomSlicer {
public:
    // most: the items of the slices until one is timed, and the most of
    // any (at least 1); granule, a power of 2: a slice of at least that many
    // items is a multiple of it (the mesh sorts points in chunks of 2^16).
    GeomSlicer(const GeomStop *stop, std::int64_t most, std::int64_t granule) noexcept
        : pacer_(stop), granule_(granule) {
        bound(most);
    }

    // The items of the next slice, with `left` items to go (left > 0).
    std::int64_t next(std::int64_t left) const noexcept {
        if (!pacer_.active()) {
            return left;
        }
        const std::int64_t room = size_ - pending_;
        return left < room ? left : room;
    }

    // After a slice of `items`: false when the work must stop.
    bool done(std::int64_t items) noexcept {
        if (!pacer_.active()) {
            return true;
        }
        pending_ += items;
        return pending_ < size_ ? !pacer_.stopped() : slice_done();
    }

    // A new bound on the items of a slice (once the work has learnt what its
    // items cost): the size of the slices until one is timed.
    void bound(std::int64_t most) noexcept {
        most_ = most > 0 ? most : 1;
        // Before the first slice is timed, the slices are the bound itself;
        // after, a higher bound lets them grow as they are timed.
        size_ = fit(mark_ < 0 && pending_ == 0 ? most_ : size_);
        if (pending_ >= size_) {
            size_ = pending_ + 1;  // this slice ends with its next item
        }
    }

    bool active() const noexcept { return pacer_.active(); }
    bool stopped() const noexcept { return pacer_.stopped(); }

private:
    // items within [1, most_], a multiple of the granule if at least one.
    std::int64_t fit(std::int64_t items) const noexcept {
        items = items < 1 ? 1 : (items < most_ ? items : most_);
        return items >= granule_ ? items & -granule_ : items;
    }

    // The clock read at the end of a slice: the next one sized, the stop
    // polled if due.
    bool slice_done() noexcept;

    GeomPacer pacer_;
    std::int64_t granule_;
    std::int64_t most_ = 1;
    std::int64_t size_ = 1;     // the items of the current slice
    std::int64_t pending_ = 0;  // of them done
    std::int64_t mark_ = -1;    // the clock at the end of the last slice, or -1
};

#endif  // TESSARINTH_KERNEL_BASE_STOP_H
