// Push speed of the growable array beside std::vector, 10 million 8-byte elements per run.
#include "support/DynArray.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

static constexpr uint64_t PUSH_COUNT = 10000000;

static void BM_DynArrayPush(benchmark::State &state)
{
    for (auto _ : state) {
        DynArray arr;
        DynArray_init(&arr, sizeof(uint64_t));
        for (uint64_t i = 0; i < PUSH_COUNT; i++)
            DynArray_push(&arr, &i);
        benchmark::DoNotOptimize(arr.data);
        benchmark::ClobberMemory();
        DynArray_destroy(&arr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * PUSH_COUNT));
}
BENCHMARK(BM_DynArrayPush)->Unit(benchmark::kMillisecond);

static void BM_VectorPushBack(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<uint64_t> v;
        for (uint64_t i = 0; i < PUSH_COUNT; i++)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * PUSH_COUNT));
}
BENCHMARK(BM_VectorPushBack)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
