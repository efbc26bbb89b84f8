// The magnets of a series table (series.csv), and CSV tables read by column name.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lattice/Lattice.h"
#include "lattice/detail/LatticeText.h"

// ===== CSV tables by column name =================================================

static int csvStatus(int status, const LatticeCsv *c, const char *path, LatticeError *err)
{
    if (status == CSV_RECORD_NO_MEMORY)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    return LatticeError_at(err, LATTICE_BAD_INPUT, path, c->line, "a quoted field is not closed");
}

int LatticeCsv_begin(LatticeCsv *c, const char *text, size_t length, const char *path,
                     LatticeError *err)
{
    CsvRecord_init(&c->header);
    CsvRecord_init(&c->row);
    c->at = text;
    c->end = text + length;
    c->line = c->nextLine = 1;
    const int status = CsvRecord_next(&c->header, &c->at, c->end);
    c->nextLine += c->header.lines;
    if (status == CSV_RECORD_READ)
        return 1;
    const int failed = status == CSV_RECORD_END
                           ? LatticeError_set(err, LATTICE_BAD_INPUT, "%s: an empty file", path)
                           : csvStatus(status, c, path, err);
    LatticeCsv_end(c);
    return failed;
}

int32_t LatticeCsv_column(const LatticeCsv *c, const char *name)
{
    for (int32_t k = 0; k < c->header.count; k++)
        if (strcmp(CsvRecord_field(&c->header, k), name) == 0)
            return k;
    return -1;
}

int LatticeCsv_next(LatticeCsv *c, const char *path, LatticeError *err)
{
    for (;;) {
        c->line = c->nextLine;
        const int status = CsvRecord_next(&c->row, &c->at, c->end);
        c->nextLine += c->row.lines;
        if (status == CSV_RECORD_END)
            return 0;
        if (status != CSV_RECORD_READ)
            return csvStatus(status, c, path, err) - 1;
        if (c->row.count > 1 || *CsvRecord_field(&c->row, 0))
            return 1;
    }
}

void LatticeCsv_end(LatticeCsv *c)
{
    CsvRecord_free(&c->header);
    CsvRecord_free(&c->row);
}

// ===== The series ================================================================

namespace {

// The columns of series.csv read here.
enum { SC_MAGNET, SC_STATUS, SC_MAIN, SC_DEV, SC_X, SC_Y, SC_ROLL, SERIES_COLUMNS };
const char *const seriesColumns[SERIES_COLUMNS] = {
    "magnet", "status", "main", "main_dev_rel", "offset_x_um", "offset_y_um", "roll_mrad"};

struct SeriesReader {
    LatticeSeries *s;
    LatticeCsv csv;
    const char *path;
    LatticeError *err;
    int32_t at[SERIES_COLUMNS];
    int32_t *harmonic; // field of b1..bN then a1..aN (malloc)
    double *main;      // the main field of each magnet taken (malloc)
    int32_t room;      // magnets the arrays have room for
    size_t namesUsed, namesRoom;
    int32_t withDev; // magnets taken with a main_dev_rel
};

int fail(SeriesReader *r, const char *format, ...) __attribute__((format(printf, 2, 3)));

int fail(SeriesReader *r, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LatticeText_failAt(r->err, LATTICE_BAD_INPUT, r->path, r->csv.line, format, args);
    va_end(args);
    return 0;
}

int noMemory(SeriesReader *r)
{
    return LatticeError_set(r->err, LATTICE_NO_MEMORY, "Out of memory");
}

// Finds every column: the named ones and the harmonics b1..bN, a1..aN.
int findColumns(SeriesReader *r)
{
    for (int c = 0; c < SERIES_COLUMNS; c++) {
        r->at[c] = LatticeCsv_column(&r->csv, seriesColumns[c]);
        if (r->at[c] < 0)
            return fail(r, "no column %s", seriesColumns[c]);
    }
    char name[24];
    int32_t n = 0;
    for (;; n++) {
        snprintf(name, sizeof name, "b%d", static_cast<int>(n + 1));
        if (LatticeCsv_column(&r->csv, name) < 0)
            break;
    }
    if (n < 2)
        return fail(r, "no columns b1 and b2 of the harmonics");
    r->s->nharm = n;
    r->harmonic = static_cast<int32_t *>(malloc(2 * static_cast<size_t>(n) * sizeof *r->harmonic));
    if (!r->harmonic)
        return noMemory(r);
    for (int32_t k = 0; k < 2 * n; k++) {
        snprintf(name, sizeof name, "%c%d", k < n ? 'b' : 'a', static_cast<int>(k % n + 1));
        r->harmonic[k] = LatticeCsv_column(&r->csv, name);
        if (r->harmonic[k] < 0)
            return fail(r, "no column %s (the harmonics go up to b%d)", name, static_cast<int>(n));
    }
    return 1;
}

// Room for one more magnet in every array.
int grow(SeriesReader *r)
{
    LatticeSeries *s = r->s;
    if (s->count < r->room)
        return 1;
    const size_t per = 2 * static_cast<size_t>(s->nharm);
    if (r->room > INT32_MAX / 2 ||
        static_cast<size_t>(r->room) * 2 > SIZE_MAX / sizeof(double) / per)
        return fail(r, "too many magnets");
    const int32_t room = r->room ? 2 * r->room : 64;
    LatticeMagnet *magnets = static_cast<LatticeMagnet *>(
        realloc(s->magnets, static_cast<size_t>(room) * sizeof *magnets));
    if (!magnets)
        return noMemory(r);
    s->magnets = magnets;
    double *units =
        static_cast<double *>(realloc(s->units, static_cast<size_t>(room) * per * sizeof *units));
    if (!units)
        return noMemory(r);
    s->units = units;
    double *main =
        static_cast<double *>(realloc(r->main, static_cast<size_t>(room) * sizeof *main));
    if (!main)
        return noMemory(r);
    r->main = main;
    r->room = room;
    return 1;
}

int keepName(SeriesReader *r, const char *name, int32_t *offset)
{
    const size_t n = strlen(name);
    if (r->namesUsed + n + 1 > r->namesRoom) {
        size_t room = r->namesRoom ? r->namesRoom : 1024;
        while (room < r->namesUsed + n + 1)
            room *= 2;
        char *grown = static_cast<char *>(realloc(r->s->names, room));
        if (!grown)
            return noMemory(r);
        r->s->names = grown;
        r->namesRoom = room;
    }
    if (r->namesUsed + n + 1 > INT32_MAX)
        return fail(r, "too many magnets");
    *offset = static_cast<int32_t>(r->namesUsed);
    memcpy(r->s->names + r->namesUsed, name, n + 1);
    r->namesUsed += n + 1;
    return 1;
}

// The finite number of field k of the row, or a failure naming the column.
int number(SeriesReader *r, int32_t k, const char *column, double *v)
{
    const char *text = CsvRecord_field(&r->csv.row, k);
    if (!LatticeText_number(text, strlen(text), v) || !std::isfinite(*v))
        return fail(r, "%s of magnet '%s': '%s' is not a finite number", column,
                    CsvRecord_field(&r->csv.row, r->at[SC_MAGNET]), text);
    return 1;
}

int readMagnet(SeriesReader *r, int32_t all)
{
    LatticeSeries *s = r->s;
    const CsvRecord *row = &r->csv.row;
    if (row->count != r->csv.header.count)
        return fail(r, "%d fields, the header has %d", static_cast<int>(row->count),
                    static_cast<int>(r->csv.header.count));
    const char *status = CsvRecord_field(row, r->at[SC_STATUS]);
    if (strcmp(status, "pass") != 0 && !(all && strcmp(status, "fail") == 0)) {
        s->left++;
        return 1;
    }
    const char *name = CsvRecord_field(row, r->at[SC_MAGNET]);
    if (!*name)
        return fail(r, "a magnet without a name");
    if (LatticeSeries_find(s, name) >= 0)
        return fail(r, "the magnet '%s' is also on line %d", name,
                    static_cast<int>(s->magnets[LatticeSeries_find(s, name)].line));
    if (!grow(r))
        return 0;
    LatticeMagnet *m = &s->magnets[s->count];
    memset(m, 0, sizeof *m);
    m->line = r->csv.line;
    m->units = s->count * 2 * s->nharm;
    double *units = s->units + m->units;
    if (!keepName(r, name, &m->name) || !number(r, r->at[SC_MAIN], "main", &r->main[s->count]) ||
        !number(r, r->at[SC_X], "offset_x_um", &m->offsetUm[0]) ||
        !number(r, r->at[SC_Y], "offset_y_um", &m->offsetUm[1]) ||
        !number(r, r->at[SC_ROLL], "roll_mrad", &m->rollMrad))
        return 0;
    for (int32_t k = 0; k < 2 * s->nharm; k++) {
        char column[24];
        snprintf(column, sizeof column, "%c%d", k < s->nharm ? 'b' : 'a',
                 static_cast<int>(k % s->nharm + 1));
        if (!number(r, r->harmonic[k], column, &units[k]))
            return 0;
    }
    // The main harmonic is 10000 units by definition (printed to ten digits).
    if (fabs(units[1] - 1e4) > 1e-3)
        return fail(r, "b2 of magnet '%s' is %.10g, not 10000: not a quadrupole's table", name,
                    units[1]);
    const char *dev = CsvRecord_field(row, r->at[SC_DEV]);
    if (*dev) {
        if (!number(r, r->at[SC_DEV], "main_dev_rel", &m->mainDevRel))
            return 0;
        r->withDev++;
    } else {
        m->mainDevRel = NAN;
    }
    if (r->withDev != 0 && r->withDev != s->count + 1)
        return fail(r, "main_dev_rel of magnet '%s' is %s while magnets before it %s one", name,
                    *dev ? "given" : "empty", *dev ? "have not" : "have");
    s->count++;
    return 1;
}

// Without a nominal main field, each magnet's deviation from the mean of those taken.
int deviationsFromMean(SeriesReader *r)
{
    LatticeSeries *s = r->s;
    double mean = 0;
    for (int32_t m = 0; m < s->count; m++)
        mean += r->main[m] / s->count;
    if (!(mean != 0) || !std::isfinite(mean))
        return LatticeError_set(r->err, LATTICE_BAD_INPUT,
                                "%s: no main_dev_rel, and the mean main field %g gives none",
                                r->path, mean);
    for (int32_t m = 0; m < s->count; m++)
        s->magnets[m].mainDevRel = (r->main[m] - mean) / mean;
    s->fromMean = 1;
    return 1;
}

} // namespace

int LatticeSeries_parse(LatticeSeries *s, const char *text, size_t length, const char *path,
                        int32_t all, LatticeError *err)
{
    memset(s, 0, sizeof *s);
    SeriesReader r;
    memset(&r, 0, sizeof r);
    r.s = s;
    r.path = path;
    r.err = err;
    if (Text_duplicate(&s->path, path) < 0)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    if (!LatticeCsv_begin(&r.csv, text, length, path, err)) {
        LatticeSeries_free(s);
        return 0;
    }
    int ok = findColumns(&r);
    for (int got; ok && (got = LatticeCsv_next(&r.csv, path, err)) != 0;)
        ok = got > 0 && readMagnet(&r, all);
    if (ok && s->count > 0 && r.withDev == 0)
        ok = deviationsFromMean(&r);
    LatticeCsv_end(&r.csv);
    free(r.harmonic);
    free(r.main);
    if (!ok)
        LatticeSeries_free(s);
    return ok;
}

int LatticeSeries_read(LatticeSeries *s, const char *path, int32_t all, LatticeError *err)
{
    memset(s, 0, sizeof *s);
    char *text = nullptr;
    size_t length = 0;
    if (!LatticeText_readFile(path, "series table", &text, &length, err))
        return 0;
    const int ok = LatticeSeries_parse(s, text, length, path, all, err);
    free(text);
    return ok;
}

int32_t LatticeSeries_find(const LatticeSeries *s, const char *name)
{
    for (int32_t m = 0; m < s->count; m++)
        if (strcmp(LatticeSeries_name(s, m), name) == 0)
            return m;
    return -1;
}

void LatticeSeries_free(LatticeSeries *s)
{
    free(s->path);
    free(s->magnets);
    free(s->units);
    free(s->names);
    memset(s, 0, sizeof *s);
}
