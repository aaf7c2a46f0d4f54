// A caller's way to stop long work.
//
// The kernel knows nothing of how a caller is interrupted (Python's signal
// handlers, a deadline, a cancelled task).  Work that can run long takes a
// GeomStop, whose poll it calls between pieces of its work, and unwinds
// when poll says stop: every buffer it holds is freed, and it reports that
// it stopped, its output left partly written.  A null GeomStop is never
// polled: the work is then exactly the work without one.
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

#endif  // TESSARINTH_KERNEL_BASE_STOP_H
