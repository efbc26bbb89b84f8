// A run of the report over many raw files: small files side by side, each one's console
// lines held back and printed in the order of the files.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/RecordReport.h"
#include "support/Parallel.h"

// Files of fewer bytes than this are reported side by side; a larger one takes the threads
// for its own records, alone.
static const int64_t SMALL_FILE_BYTES = 4 << 20;

// Files reported side by side at a time: their console lines wait in memory meanwhile.
static const int32_t FILES_PER_ROUND = 256;

struct ReportOptions {
    const char *outDir;
    double length, bx, by, radius2;
    int32_t threads;
};

// One file's report: analysis, the note of a single record, the four files. 1 when all
// went well; 0 once reported.
static int reportFile(const ReportOptions *o, const char *path, int32_t threads)
{
    RecordReport rep;
    if (!RecordReport_analyse(&rep, path, o->length, o->bx, o->by, o->radius2, threads))
        return 0;
    if (rep.rd.nrows == 1)
        RotCoilData_say("Only one record in '%s': every spread is reported as 0\n", path);
    const int written = RecordReport_writeAll(&rep, o->outDir);
    RecordReport_free(&rep);
    return written;
}

// A file reported on a thread of its own: what it says and its first failure, kept.
struct HeldFile {
    char *console;  // the console lines (malloc), or null
    size_t length;
    int failed;     // 1: message holds its report
    char message[TEXT_MESSAGE_ROOM];
};

struct Round {
    const ReportOptions *options;
    const char *const *paths;
    HeldFile *held;
};

static void reportHeld(void *context, int32_t i)
{
    Round *round = static_cast<Round *>(context);
    HeldFile *held = &round->held[i];
    held->console = nullptr;
    held->length = 0;
    FILE *console = open_memstream(&held->console, &held->length);
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 1);
    trap.console = console;
    if (console)
        reportFile(round->options, round->paths[i], 1);
    else
        RotCoilData_report("Out of memory");
    RotCoilTrap_end(&trap);
    // A console line lost for want of memory fails the file, as its report would.
    const bool whole = console && fclose(console) == 0 && held->console;
    held->failed = trap.failed || !whole;
    snprintf(held->message, sizeof held->message, "%s", trap.failed ? trap.message : "Out of memory");
}

int32_t RecordReport_run(const char *const *paths, int32_t count, const char *outDir,
                         double length, double bx, double by, double radius2, int32_t threads)
{
    if (threads < 1) {
        const int32_t cores = Parallel_workers(0);
        threads = cores > 8 ? 8 : cores;
    }
    const ReportOptions options = {outDir, length, bx, by, radius2, threads};
    int32_t failed = 0;
    HeldFile *held = nullptr;
    for (int32_t i = 0; i < count;) {
        // The small files from here on, up to a round of them.
        int32_t small = 0;
        struct stat info;
        while (threads > 1 && i + small < count && small < FILES_PER_ROUND &&
               stat(paths[i + small], &info) == 0 && S_ISREG(info.st_mode) &&
               info.st_size < SMALL_FILE_BYTES)
            small++;
        if (small >= 2 && !held)
            held = static_cast<HeldFile *>(malloc(FILES_PER_ROUND * sizeof(HeldFile)));
        if (small < 2 || !held) {
            failed += reportFile(&options, paths[i], threads) ? 0 : 1;
            i++;
            continue;
        }
        Round round = {&options, paths + i, held};
        Parallel_each(small, threads, reportHeld, &round);
        // In the order of the files, as one after another would have said it.
        for (int32_t k = 0; k < small; k++) {
            if (held[k].console)
                fwrite(held[k].console, 1, held[k].length, stdout);
            free(held[k].console);
            if (held[k].failed) {
                failed++;
                fflush(stdout);
                RotCoilData_report("%s", held[k].message);
            }
        }
        i += small;
    }
    free(held);
    return failed;
}
