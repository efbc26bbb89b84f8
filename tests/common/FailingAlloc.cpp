// The allocation counter behind the --wrap'ed malloc, calloc and realloc.
#include "common/FailingAlloc.h"

#include <cstddef>

#include "support/Vector.h"

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *block, size_t size);
}

namespace {
// Tests run on one thread at a time, but the report's worker threads may allocate, so the
// counter is atomic.
int64_t countdown = 0; // the allocation that fails, counted from the arming; 0: none
int64_t made = 0;
bool hit = false; // written by the failing call, read once the run is over

bool failNow()
{
    if (__atomic_load_n(&countdown, __ATOMIC_RELAXED) == 0)
        return false;
    const int64_t n = __atomic_add_fetch(&made, 1, __ATOMIC_RELAXED);
    if (n != __atomic_load_n(&countdown, __ATOMIC_RELAXED))
        return false;
    hit = true;
    return true;
}
} // namespace

void *__wrap_malloc(size_t size)
{
    return failNow() ? nullptr : __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size)
{
    return failNow() ? nullptr : __real_calloc(count, size);
}

void *__wrap_realloc(void *block, size_t size)
{
    return failNow() ? nullptr : __real_realloc(block, size);
}

namespace failalloc {

void failAt(int64_t nth)
{
    __atomic_store_n(&made, 0, __ATOMIC_RELAXED);
    hit = false;
    __atomic_store_n(&countdown, nth, __ATOMIC_RELAXED);
}

int64_t counted()
{
    return __atomic_load_n(&made, __ATOMIC_RELAXED);
}

bool failed()
{
    return hit;
}

} // namespace failalloc

bool failalloc::reachesLibraries()
{
    failAt(1);
    Vector probe = Vector_alloc(1);
    const bool reached = failed();
    failAt(0);
    Vector_free(probe);
    return reached;
}
