// Adding raw files: each read, hashed, compressed and analysed on a worker under its own
// trap, then added in file order, one transaction each.
#include "campaign/Campaign.h"

#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/MagnetAnalysis.h"
#include "campaign/CampaignStore.h"
#include "record/RotCoilData.h"
#include "support/InputFile.h"
#include "support/Parallel.h"
#include "support/Text.h"

// Files read and analysed before they are added: bounds the memory their bytes take.
static const int32_t ADD_BATCH = 64;
// zstd's default: several hundred MB/s, about a third of a raw file's size.
static const int ZSTD_LEVEL = 3;

// One file on its way in.
struct PendingFile {
    const char *path;
    unsigned char *bytes;       // the raw file (malloc)
    size_t size;
    long long modified;         // its modification time, s since 1970
    struct stat read;           // the file as it was read: its identity and times
    unsigned char *compressed;  // malloc
    size_t compressedSize;
    int64_t heldId;             // the run that holds the same file, 0 for none
    CampaignRun run;
    bool failed;
    char message[TEXT_MESSAGE_ROOM];
};

struct AddWork {
    const CampaignSettings *settings;
    const CampaignAddOptions *opt;
    regex_t *serial;            // null: rotcoil-series' name
    PendingFile *files;
};

static bool failFile(PendingFile *f, const char *format, const char *text,
                     const char *reason = "")
{
    f->failed = true;
    snprintf(f->message, sizeof f->message, format, text, reason);
    return false;
}

// The whole file, only when it is a regular file (a FIFO is refused without waiting).
static bool readWhole(PendingFile *f)
{
    struct stat info;
    const int fd = InputFile_openFd(f->path, &info);
    if (fd < 0)
        return failFile(f, "Cannot open raw file '%s': %s", f->path, InputFile_reason(errno));
    f->modified = static_cast<long long>(info.st_mtime);
    f->read = info;
    const size_t size = static_cast<size_t>(info.st_size);
    f->bytes = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
    if (!f->bytes) {
        close(fd);
        return failFile(f, "%s", "Out of memory");
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, f->bytes + got, size - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fd);
    f->size = got;
    if (got != size)
        return failFile(f, "Cannot read raw file '%s'", f->path);
    return true;
}

static void readAndHash(void *context, int32_t i)
{
    PendingFile *f = &static_cast<AddWork *>(context)->files[i];
    if (readWhole(f) && !Campaign_sha256(f->bytes, f->size, f->run.sha256))
        failFile(f, "%s", "Out of memory");
}

// The magnet's name: the serial expression's first group (or its whole match) in the
// file's base name, else rotcoil-series' name.
static bool nameMagnet(PendingFile *f, const regex_t *serial, const char *expression)
{
    const char *base = Text_baseName(f->path);
    char name[4200];
    if (!serial)
        Series_magnetName(f->path, name, sizeof name);
    else {
        regmatch_t match[2];
        const int found = regexec(serial, base, 2, match, 0);
        if (found == REG_ESPACE)
            return failFile(f, "%s", "Out of memory");
        if (found != 0) {
            char format[TEXT_MESSAGE_ROOM];
            snprintf(format, sizeof format, "The name of raw file '%%s' does not match the "
                                            "campaign's serial expression '%.1000s'",
                     expression);
            return failFile(f, format, f->path);
        }
        const regmatch_t *m = match[1].rm_so >= 0 ? &match[1] : &match[0];
        snprintf(name, sizeof name, "%.*s", static_cast<int>(m->rm_eo - m->rm_so),
                 base + m->rm_so);
    }
    if (!*name)
        return failFile(f, "Raw file '%s' gives an empty magnet name", f->path);
    if (Text_duplicate(&f->run.magnet, name) < 0)
        return failFile(f, "%s", "Out of memory");
    return true;
}

// The analysed numbers as rotcoil's files give them, which rotcoil-series reads.
static bool takeAnalysis(PendingFile *f, const MagnetAnalysis *ma, const RotCoilData *at)
{
    CampaignRun *run = &f->run;
    const int32_t n = at->nharm;
    run->nharm = n;
    run->mainIndex = static_cast<int32_t>(at->refp);
    run->records = ma->records;
    run->coilRadiusMm = ma->rd.refr * 1000;
    run->main = Series_printed(at->u[0][0], SERIES_UNITS_DIGITS);
    run->shift[0] = Series_printed(ma->shift[0], SERIES_NOTE_DIGITS);
    run->shift[1] = Series_printed(ma->shift[1], SERIES_NOTE_DIGITS);
    run->angle = Series_printed(ma->angle, SERIES_NOTE_DIGITS);
    run->units = static_cast<double *>(malloc(4 * static_cast<size_t>(n) * sizeof(double)));
    if (!run->units)
        return failFile(f, "%s", "Out of memory");
    bool finite = std::isfinite(run->main) && std::isfinite(run->shift[0]) &&
                  std::isfinite(run->shift[1]) && std::isfinite(run->angle) &&
                  std::isfinite(run->coilRadiusMm) && ma->rd.nharm == n;
    for (int32_t i = 0; finite && i < n; i++) {
        const RotCoilData *coil = &ma->rd;
        run->units[i] = Series_printed(at->u[i + 1][0], SERIES_UNITS_DIGITS);
        run->units[n + i] = Series_printed(at->u[i + 1][at->nrows], SERIES_UNITS_DIGITS);
        run->units[2 * n + i] = Series_printed(coil->u[i + 1][0], SERIES_UNITS_DIGITS);
        run->units[3 * n + i] = Series_printed(coil->u[i + 1][coil->nrows], SERIES_UNITS_DIGITS);
        for (int k = 0; k < 4; k++)
            finite = finite && std::isfinite(run->units[k * n + i]);
    }
    if (!finite)
        return failFile(f, "Analysis of '%s' gave a number that is not finite", f->path);
    return true;
}

// Whether the file at path is still the one that was read: same inode, size and times. The
// analysis opens it again by name, so a file replaced or rewritten between the two reads
// would store one version's bytes and hash beside the other's numbers.
static bool unchanged(const PendingFile *f)
{
    struct stat now;
    const struct stat &was = f->read;
    return stat(f->path, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino &&
           now.st_size == was.st_size && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == was.st_mtim.tv_nsec && now.st_ctim.tv_sec == was.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

static bool analyse(PendingFile *f, const CampaignSettings *s)
{
    MagnetAnalysis ma;
    if (!MagnetAnalysis_run(&ma, f->path, s->lengthM, Complex{s->targetBx, s->targetBy}))
        return false;
    if (!unchanged(f)) {
        MagnetAnalysis_free(&ma);
        return failFile(f, "Raw file '%s' changed while it was being added", f->path);
    }
    RotCoilData at;
    bool good = MagnetAnalysis_at(&ma, s->radiusMm / 1000, &at);
    if (good) {
        good = takeAnalysis(f, &ma, &at);
        RotCoilData_free(&at);
    }
    MagnetAnalysis_free(&ma);
    return good;
}

static bool compress(PendingFile *f)
{
    const size_t bound = ZSTD_compressBound(f->size);
    f->compressed = static_cast<unsigned char *>(malloc(bound));
    if (!f->compressed)
        return failFile(f, "%s", "Out of memory");
    const size_t got = ZSTD_compress(f->compressed, bound, f->bytes, f->size, ZSTD_LEVEL);
    if (ZSTD_isError(got))
        return ZSTD_getErrorCode(got) == ZSTD_error_memory_allocation
                   ? failFile(f, "%s", "Out of memory")
                   : failFile(f, "Cannot compress raw file '%s'", f->path);
    f->compressedSize = got;
    free(f->bytes); // what is kept from here on is the compressed copy
    f->bytes = nullptr;
    return true;
}

// Fills the run of a file that no run holds yet, under a trap of this thread.
static void analyseFile(void *context, int32_t i)
{
    AddWork *w = static_cast<AddWork *>(context);
    PendingFile *f = &w->files[i];
    if (f->failed || f->heldId)
        return;
    const CampaignAddOptions *opt = w->opt;
    CampaignRun *run = &f->run;
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, opt->verbose);
    bool good = nameMagnet(f, w->serial, w->settings->serialRegex) &&
                Text_duplicate(&run->fileName, f->path) >= 0 &&
                Text_duplicate(&run->stage, opt->stage ? opt->stage : CAMPAIGN_DEFAULT_STAGE) >= 0 &&
                (!opt->operatorName || Text_duplicate(&run->operatorName, opt->operatorName) >= 0) &&
                (!opt->bench || Text_duplicate(&run->bench, opt->bench) >= 0) &&
                (!opt->comment || Text_duplicate(&run->comment, opt->comment) >= 0);
    if (!good && !f->failed)
        failFile(f, "%s", "Out of memory");
    good = good && analyse(f, w->settings) && compress(f);
    RotCoilTrap_end(&trap);
    if (!good && !f->failed)
        failFile(f, "%s", trap.failed ? trap.message : "Out of memory");
    if (good) {
        run->rawSize = static_cast<int64_t>(f->size);
        run->hasTemperature = opt->hasTemperature;
        run->temperatureC = opt->temperatureC;
        run->reference = opt->reference;
        if (opt->measuredAt)
            snprintf(run->measuredAt, sizeof run->measuredAt, "%s", opt->measuredAt);
        else
            Campaign_formatTime(f->modified, run->measuredAt);
    }
}

static void releaseFile(PendingFile *f)
{
    free(f->bytes);
    free(f->compressed);
    CampaignRun_free(&f->run);
    memset(f, 0, sizeof *f);
}

// The store's calls under a trap: a failure is the file's, told with the others.
static void storeFile(CampaignStore *store, PendingFile *f, bool lookUpOnly)
{
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    if (lookUpOnly)
        CampaignStore_findHash(store, f->run.sha256, &f->heldId);
    else
        CampaignStore_addRun(store, &f->run, f->compressed, f->compressedSize, &f->heldId);
    RotCoilTrap_end(&trap);
    if (trap.failed)
        failFile(f, "%s", trap.message);
}

int Campaign_checkSerial(const char *text, char *why, size_t room)
{
    regex_t re;
    const int compiled = regcomp(&re, text, REG_EXTENDED);
    if (compiled != 0) {
        regerror(compiled, &re, why, room);
        return 0;
    }
    regfree(&re);
    return 1;
}

int32_t Campaign_add(CampaignStore *store, const CampaignSettings *s,
                     const char *const *paths, int32_t count, const CampaignAddOptions *opt,
                     CampaignAddTold told, void *context)
{
    regex_t serial;
    if (s->serialRegex && regcomp(&serial, s->serialRegex, REG_EXTENDED) != 0) {
        RotCoilData_report("The campaign's serial expression '%s' cannot be used",
                           s->serialRegex);
        return -1;
    }
    const int32_t batch = count < ADD_BATCH ? count : ADD_BATCH;
    PendingFile *files = static_cast<PendingFile *>(
        calloc(batch > 0 ? static_cast<size_t>(batch) : 1, sizeof *files));
    if (!files) {
        if (s->serialRegex)
            regfree(&serial);
        RotCoilData_report("Out of memory");
        return -1;
    }
    AddWork work = {s, opt, s->serialRegex ? &serial : nullptr, files};
    int32_t failed = 0;
    for (int32_t first = 0; first < count; first += batch) {
        const int32_t n = count - first < batch ? count - first : batch;
        for (int32_t i = 0; i < n; i++)
            files[i].path = paths[first + i];
        Parallel_each(n, opt->jobs, readAndHash, &work);
        // Only a file that no run holds yet (nor an earlier one of this batch) is analysed.
        for (int32_t i = 0; i < n; i++) {
            if (!files[i].failed)
                storeFile(store, &files[i], true);
            for (int32_t j = 0; j < i && !files[i].failed && !files[i].heldId; j++)
                if (!files[j].failed && strcmp(files[j].run.sha256, files[i].run.sha256) == 0)
                    files[i].heldId = -1 - j; // held by file j of this batch, once added
        }
        Parallel_each(n, opt->jobs, analyseFile, &work);
        for (int32_t i = 0; i < n; i++) {
            PendingFile *f = &files[i];
            if (f->heldId < 0) {
                const PendingFile *earlier = &files[-1 - f->heldId];
                f->heldId = earlier->heldId ? earlier->heldId : earlier->run.id;
                if (earlier->failed || f->heldId == 0)
                    failFile(f, "%s", earlier->message);
            } else if (!f->failed && !f->heldId)
                storeFile(store, f, false);
            if (f->failed) {
                failed++;
                told(context, f->path, CAMPAIGN_FAILED, nullptr, 0, f->message);
            } else if (f->heldId)
                told(context, f->path, CAMPAIGN_HELD, nullptr, f->heldId, nullptr);
            else
                told(context, f->path, CAMPAIGN_ADDED, &f->run, f->run.id, nullptr);
        }
        for (int32_t i = 0; i < n; i++)
            releaseFile(&files[i]);
    }
    free(files);
    if (s->serialRegex)
        regfree(&serial);
    return failed;
}
