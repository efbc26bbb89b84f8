// Vector_sortFirst against std::sort on the same random doubles.
//
// Usage: bench_sort [COUNT [RUNS]]. Draws COUNT (default 10 million) doubles uniform in
// [-1e6, 1e6) from a fixed seed, then, RUNS times (default 5), sorts one copy with
// Vector_sortFirst and another with std::sort, and prints the best time of each and their
// ratio. The two results are checked to be equal bit for bit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/Vector.h"

static double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char **argv)
{
    long count = argc > 1 ? atol(argv[1]) : 10000000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (count < 1 || count > 1L << 30 || runs < 1) {
        fprintf(stderr, "usage: bench_sort [COUNT [RUNS]]\n");
        return 2;
    }
    size_t n = static_cast<size_t>(count);
    std::vector<double> data(n);
    std::mt19937_64 random(0x5eed5eedULL);
    std::uniform_real_distribution<double> uniform(-1e6, 1e6);
    for (double &d : data)
        d = uniform(random);

    std::vector<double> ours(n), reference(n);
    double bestOurs = 1e300, bestReference = 1e300;
    for (int run = 0; run < runs; run++) {
        ours = data;
        double t0 = now();
        Vector_sortFirst(ours.data(), static_cast<int>(n));
        double t1 = now();
        reference = data;
        double t2 = now();
        std::sort(reference.begin(), reference.end());
        double t3 = now();
        bestOurs = std::min(bestOurs, t1 - t0);
        bestReference = std::min(bestReference, t3 - t2);
        if (memcmp(ours.data(), reference.data(), n * sizeof(double)) != 0) {
            fprintf(stderr, "Vector_sortFirst and std::sort disagree\n");
            return 1;
        }
    }
    printf("%ld random doubles, best of %d runs\n", count, runs);
    printf("Vector_sortFirst  %8.1f ms\n", bestOurs * 1e3);
    printf("std::sort         %8.1f ms\n", bestReference * 1e3);
    printf("ratio             %8.2f\n", bestOurs / bestReference);
    return 0;
}
