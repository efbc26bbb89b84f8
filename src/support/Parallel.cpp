// The one pool: threads started per call, joined before it returns.
#include "support/Parallel.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

static thread_local bool insideWork = false;

bool Parallel_inside(void)
{
    return insideWork;
}

int32_t Parallel_workers(int32_t asked)
{
    if (asked >= 1)
        return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 1 && cores <= 4096 ? static_cast<int32_t>(cores) : 1;
}

// Runs body(part) for part = 0 .. parts-1: part 0 on the calling thread, every other on a
// thread of its own, or on the calling thread where none can be had or pools would nest.
template <class Body>
static void runParts(int32_t parts, const Body &body)
{
    // One part is plain work on the calling thread, which may still share out its own.
    if (parts <= 1) {
        body(0);
        return;
    }
    const bool nested = insideWork;
    std::vector<std::thread> pool;
    if (!nested && parts > 1) {
        // Room for every thread first, so that none is left running (and unjoined) when
        // memory runs out; without it the calling thread does every part.
        try {
            pool.reserve(static_cast<size_t>(parts - 1));
        } catch (const std::exception &) {
        }
    }
    for (int32_t part = 1; part < parts; part++) {
        bool started = false;
        if (!nested && pool.capacity() >= static_cast<size_t>(parts - 1)) {
            try {
                pool.emplace_back([&body, part]() {
                    insideWork = true;
                    body(part);
                });
                started = true;
            } catch (const std::exception &) {
            }
        }
        if (!started) {
            insideWork = true;
            body(part);
            insideWork = nested;
        }
    }
    insideWork = true;
    body(0);
    insideWork = nested;
    for (std::thread &t : pool)
        t.join();
}

void Parallel_shares(int32_t count, int32_t shares, ParallelShare work, void *context)
{
    if (shares < 1)
        shares = 1;
    auto start = [count, shares](int32_t s) {
        return static_cast<int32_t>(static_cast<int64_t>(count) * s / shares);
    };
    runParts(shares, [&](int32_t s) { work(context, s, start(s), start(s + 1)); });
}

void Parallel_each(int32_t count, int32_t workers, ParallelItem work, void *context)
{
    if (count <= 0)
        return;
    const int32_t threads = workers < 1 ? 1 : workers < count ? workers : count;
    std::atomic<int32_t> next{0};
    runParts(threads, [&](int32_t) {
        for (int32_t item; (item = next.fetch_add(1)) < count;)
            work(context, item);
    });
}
