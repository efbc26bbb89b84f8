// Internal to rotcoil_report: the first failure of work shared out to threads, which the
// calling thread reports once the shares are done (a share never reports itself).
#ifndef ROTCOIL_REPORT_DETAIL_RECORDSHAREFAILURE_H
#define ROTCOIL_REPORT_DETAIL_RECORDSHAREFAILURE_H

#include <atomic>
#include <cstdio>

#include "support/Text.h"

/// The first failure of the shares of one Parallel_shares call; failed starts at 0.
struct RecordShareFailure {
    std::atomic<int> failed;
    char message[TEXT_MESSAGE_ROOM]; // written once, by the first to fail
};

/// Keeps message as the failure unless another share has failed first.
inline void RecordShareFailure_keep(RecordShareFailure *failure, const char *message)
{
    int expected = 0;
    if (failure->failed.compare_exchange_strong(expected, 1))
        snprintf(failure->message, sizeof failure->message, "%s", message);
}

#endif
