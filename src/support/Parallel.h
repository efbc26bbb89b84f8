// The one way work runs in parallel: a call shares items out to threads it starts for that
// call alone and returns when every item is done. The number of threads follows the work
// (never more than there are shares or items), and a call made from inside parallel work
// runs on its own thread instead of starting more: pools never nest. A call of one share or
// one worker is plain work on the calling thread. Where a thread cannot
// be started (no memory, a process limit), the calling thread does that part itself, so
// the results never depend on how many threads there were.
//
// The work functions run on several threads at once: they must not report through the
// record library's global hook (a per-thread RotCoilTrap catches their reports), must not
// throw, and write only to their own items.
#ifndef ROTCOIL_SUPPORT_PARALLEL_H
#define ROTCOIL_SUPPORT_PARALLEL_H

#include <cstdint>

/// Work on items first .. end-1, share `share` of a Parallel_shares call.
typedef void (*ParallelShare)(void *context, int32_t share, int32_t first, int32_t end);
/// Work on one item of a Parallel_each call.
typedef void (*ParallelItem)(void *context, int32_t item);

/// Threads for a request of `asked`: asked itself when >= 1, else one per core (1 when the
/// count of cores is unknown).
int32_t Parallel_workers(int32_t asked);

/// Splits items 0 .. count-1 into `shares` contiguous shares (share s from count*s/shares
/// to count*(s+1)/shares; shares below 1 count as 1) and calls work once for each, every
/// share but the first on a thread of its own. Returns when all are done.
void Parallel_shares(int32_t count, int32_t shares, ParallelShare work, void *context);

/// Calls work once for each item 0 .. count-1 on up to `workers` threads, the calling one
/// included, each taking the next item not yet taken. Returns when all are done.
void Parallel_each(int32_t count, int32_t workers, ParallelItem work, void *context);

/// Whether the calling thread is running work of a Parallel_ call.
bool Parallel_inside(void);

#endif
