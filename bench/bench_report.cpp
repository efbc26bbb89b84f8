// The per-record road against rotcoil's road on the large bench file, side by side in one
// run, and how the report's memory grows with the number of records.
//
// Usage: bench_report [FILE [MiB]]. Uses (or writes) the bench file of bench_loader, FILE
// (default /tmp/rotcoil_bench_raw.dat) of at least MiB mebibytes (default 64), and a file a
// quarter of that size beside it. Measures, best of several runs:
//   in this process: rotcoil's road (processMagnet: load, centre, align, its four files)
//   and the per-record road (RecordReport_analyse: load every record, centre and align
//   each, statistics) with one thread and with the default threads; the report's four
//   files on their own;
//   as programs: rotcoil and rotcoil-report on the file, wall time and peak resident
//   memory of each child (wait4), and rotcoil-report's peak on the quarter-size file.
// Targets: the per-record road within 2x of rotcoil's road; the report's memory growing per
// record by no more than its rows (plus the allocator's overhead per row block).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "benchgen/BenchFile.h"
#include "analysis/MagnetAnalysis.h"
#include "report/RecordReport.h"

// Console lines of the loaders go to /dev/null while they are timed.
struct Quiet {
    int saved;
    Quiet()
    {
        fflush(stdout);
        saved = dup(1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);
    }
    ~Quiet()
    {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

static ChildRun bestChild(const std::vector<std::string> &argv, const std::string &dir, int runs)
{
    ChildRun best = {1e30, 0, 0};
    for (int i = 0; i < runs; i++) {
        const ChildRun r = runChild(argv, dir);
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakKiB = std::max(best.peakKiB, r.peakKiB);
        best.status = r.status ? r.status : best.status;
    }
    return best;
}

int main(int argc, char **argv)
{
    const std::string path = argc > 1 ? argv[1] : BENCH_FILE_DEFAULT_PATH;
    const long minBytes = (argc > 2 ? atol(argv[2]) : 64) << 20;
    const std::string quarter = path + ".quarter";
    if (!BenchFile_ensure(path.c_str(), minBytes) ||
        !BenchFile_ensure(quarter.c_str(), minBytes / 4)) {
        fprintf(stderr, "bench_report: cannot write the bench files '%s' and '%s'\n",
                path.c_str(), quarter.c_str());
        return 1;
    }
    char pattern[] = "/tmp/rotcoil_bench_report_XXXXXX";
    const std::string work = mkdtemp(pattern);
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(work);

    // The programs first, while this process is small.
    struct rusage self = {};
    getrusage(RUSAGE_SELF, &self);
    const long floorKiB = self.ru_maxrss;
    const ChildRun rotcoil = bestChild({ROTCOIL_BINARY, path}, work, 3);
    const ChildRun report = bestChild({ROTCOIL_REPORT_BINARY, path}, work, 3);
    const ChildRun reportOne = bestChild({ROTCOIL_REPORT_BINARY, "-j", "1", path}, work, 3);
    const ChildRun reportQuarter = bestChild({ROTCOIL_REPORT_BINARY, "-j", "1", quarter}, work, 1);
    int32_t quarterRecords = 0;
    {
        Quiet quiet;
        RotCoilData rd;
        RotCoilData_loadRawRecords(&rd, quarter.c_str(), 1.0);
        quarterRecords = rd.nrows;
        RotCoilData_free(&rd);
    }

    const int runs = 5;
    double rotcoilRoad = 1e30, recordRoad = 1e30, recordRoadOne = 1e30, files = 1e30;
    int32_t records = 0, nharm = 0, threads = 0;
    for (int i = 0; i < runs; i++) {
        Quiet quiet;
        double t0 = now();
        processMagnet(path.c_str(), 1.0, Complex{0.0, 0.0});
        double t1 = now();
        rotcoilRoad = std::min(rotcoilRoad, t1 - t0);

        for (int32_t jobs : {1, 0}) {
            RecordReport rep;
            t0 = now();
            if (!RecordReport_analyse(&rep, path.c_str(), 1.0, 0.0, 0.0, 0.01, jobs)) {
                fprintf(stderr, "the report rejected %s\n", path.c_str());
                return 1;
            }
            t1 = now();
            double &best = jobs == 1 ? recordRoadOne : recordRoad;
            best = std::min(best, t1 - t0);
            if (jobs == 0) {
                records = rep.rd.nrows;
                nharm = rep.rd.nharm;
                threads = rep.threads;
                t0 = now();
                RecordReport_writeAll(&rep, nullptr);
                t1 = now();
                files = std::min(files, t1 - t0);
            }
            RecordReport_free(&rep);
        }
    }

    std::filesystem::current_path(home);
    std::filesystem::remove_all(work);

    // The rows: pn and ps (nharm doubles each), two columns of u (nharm + 1 rows), and the
    // centre and angle of each record.
    const double rowBytes = (2.0 * nharm + 2.0 * (nharm + 1) + 3) * sizeof(double);
    const double grownPerRecord =
        (reportOne.peakKiB - reportQuarter.peakKiB) * 1024.0 / (records - quarterRecords);
    const double mb = static_cast<double>(BenchFile_size(path.c_str())) / 1e6;

    printf("file              %s, %.1f MB, %d records of %d terms\n", path.c_str(), mb,
           static_cast<int>(records), static_cast<int>(nharm));
    printf("in one process, best of %d:\n", runs);
    printf("  rotcoil road       %8.1f ms   processMagnet: load, centre, align, 4 files\n",
           rotcoilRoad * 1e3);
    printf("  per-record road    %8.1f ms   %.2fx   RecordReport_analyse, %d threads\n",
           recordRoad * 1e3, recordRoad / rotcoilRoad, static_cast<int>(threads));
    printf("  per-record road    %8.1f ms   %.2fx   the same on one thread\n",
           recordRoadOne * 1e3, recordRoadOne / rotcoilRoad);
    printf("  report files       %8.1f ms   records.csv (%d lines), summary, chart, page\n",
           files * 1e3, static_cast<int>(records + 1));
    printf("as programs, best of 3 (peaks include this process's %.1f MiB at the start):\n",
           floorKiB / 1024.0);
    printf("  rotcoil            %8.1f ms   peak RSS %7.1f MiB\n", rotcoil.seconds * 1e3,
           rotcoil.peakKiB / 1024.0);
    printf("  rotcoil-report     %8.1f ms   peak RSS %7.1f MiB   %.2fx rotcoil's time\n",
           report.seconds * 1e3, report.peakKiB / 1024.0, report.seconds / rotcoil.seconds);
    printf("  rotcoil-report -j1 %8.1f ms   peak RSS %7.1f MiB   %.2fx rotcoil's time\n",
           reportOne.seconds * 1e3, reportOne.peakKiB / 1024.0,
           reportOne.seconds / rotcoil.seconds);
    printf("memory: rows %.1f MiB (%d records x %.0f bytes); quarter file (%d records) peak "
           "%.1f MiB;\n        growth %.0f bytes per record = %.2fx the row bytes\n",
           records * rowBytes / 1048576.0, static_cast<int>(records), rowBytes,
           static_cast<int>(quarterRecords), reportQuarter.peakKiB / 1024.0, grownPerRecord,
           grownPerRecord / rowBytes);
    // Each record's pn and ps rows are heap blocks of their own (16 bytes of allocator
    // header each) with a pointer in each matrix header, and the loader's pointer arrays
    // grow by doubling: up to about 100 bytes per record beyond the rows.
    const bool ok = recordRoad / rotcoilRoad <= 2.0 && grownPerRecord <= rowBytes + 100 &&
                    rotcoil.status == 0 && report.status == 0;
    printf("targets (per-record road <= 2x rotcoil's road; growth <= rows + 100 B per record): "
           "%s\n",
           ok ? "met" : "NOT met");
    return ok ? 0 : 2;
}
