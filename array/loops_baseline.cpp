// The inner loops for the x86-64 baseline (SSE2), and for every other
// architecture: the bodies of loops.h, compiled with the default flags.
#define TESSARINTH_LOOP_BODIES
#include "loops.h"

TESSARINTH_DEFINE_LOOPS(baseline)
