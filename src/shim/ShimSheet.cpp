// Shim sheets read back: the lengths of wire in a magnet's slots, as rotcoil-shim wrote them
// (or as the workshop cut them), checked against the geometry they were made for.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "record/RotCoilData.h"
#include "shim/Shim.h"
#include "support/CsvTable.h"
#include "support/InputFile.h"

// The columns a sheet begins with; rotcoil-shim may add applied_mm and change_mm.
static const char *const sheetColumns[] = {"slot", "angle_deg", "x_mm", "y_mm", "length_mm"};
enum { SHEET_COLUMNS = 5 };
// How far a slot's position in the sheet may lie from the geometry's, mm: the sheet prints
// every digit, a hand-made one a micrometre's worth.
static const double SHEET_POSITION_TOLERANCE_MM = 1e-3;

// The whole sheet as a table; null after reporting why not. Only a regular file of bounded
// size is read: a FIFO is refused without waiting for a writer.
static CsvTable readTable(const char *path)
{
    struct stat info;
    const int fd = InputFile_openFd(path, &info);
    if (fd < 0) {
        RotCoilData_report("Cannot open shim sheet '%s': %s", path, InputFile_reason(errno));
        return nullptr;
    }
    if (static_cast<size_t>(info.st_size) > SHIM_SHEET_MAX_BYTES) {
        close(fd);
        RotCoilData_report("Shim sheet '%s' is larger than 1 MiB", path);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        RotCoilData_report("Out of memory"); // fdopen's only failure here is its buffer
        return nullptr;
    }
    CsvTable table = CsvTable_fread(f, ",");
    const bool failed = ferror(f);
    fclose(f);
    if (!table)
        RotCoilData_report(failed ? "Cannot read shim sheet '%s'" : "Out of memory", path);
    return table;
}

// A whole field that is a finite number.
static bool parseNumber(const char *text, double *value)
{
    char *end;
    *value = strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(*value);
}

// Checks one slot's line; a message into why (room bytes), or "" when it holds.
static void checkLine(StringList fields, int32_t nfields, int32_t k, const ShimGeometry *g,
                      double *length, char *why, size_t room)
{
    if (StringList_count(fields) != nfields) {
        snprintf(why, room, "fields: expected %d", static_cast<int>(nfields));
        return;
    }
    double v[SHEET_COLUMNS];
    for (int c = 0; c < SHEET_COLUMNS; c++)
        if (!parseNumber(fields[c], &v[c])) {
            snprintf(why, room, "%s: not a number", sheetColumns[c]);
            return;
        }
    const double given[2] = {g->xMm[k], g->yMm[k]};
    if (v[0] != k + 1)
        snprintf(why, room, "slot: expected slot %d", static_cast<int>(k + 1));
    else
        for (int c = 0; c < 2 && !*why; c++)
            if (!(fabs(v[2 + c] - given[c]) <= SHEET_POSITION_TOLERANCE_MM))
                snprintf(why, room, "%s: %.17g is not where the geometry puts slot %d (%.17g)",
                         sheetColumns[2 + c], v[2 + c], static_cast<int>(k + 1), given[c]);
    if (!*why && !(v[4] >= 0 && v[4] <= g->maxLengthMm))
        snprintf(why, room, "length_mm: %.17g is not from 0 to max_length_mm = %.17g", v[4],
                 g->maxLengthMm);
    *length = v[4];
}

int ShimSheet_read(ShimSheet *sheet, const char *path, const ShimGeometry *g)
{
    memset(sheet, 0, sizeof *sheet);
    CsvTable table = readTable(path);
    if (!table)
        return 0;
    int32_t lines = CsvTable_count(table);
    while (lines > 1 && StringList_count(table[lines - 1]) == 1 && !*table[lines - 1][0])
        lines--; // blank lines at the end
    char why[256] = "";
    int32_t whyLine = 1;
    const int32_t nfields = lines ? StringList_count(table[0]) : 0;
    bool header = nfields >= SHEET_COLUMNS;
    for (int c = 0; c < SHEET_COLUMNS && header; c++)
        header = strcmp(table[0][c], sheetColumns[c]) == 0;
    if (!header)
        snprintf(why, sizeof why, "header: expected slot,angle_deg,x_mm,y_mm,length_mm");
    else if (lines - 1 != g->nslots) {
        whyLine = lines;
        snprintf(why, sizeof why, "slot: %d slots, the geometry has %d",
                 static_cast<int>(lines - 1), static_cast<int>(g->nslots));
    }
    double *lengths = nullptr;
    if (!*why && !(lengths = static_cast<double *>(malloc(g->nslots * sizeof(double))))) {
        CsvTable_free(table);
        RotCoilData_report("Out of memory");
        return 0;
    }
    for (int32_t k = 0; k < g->nslots && !*why; k++) {
        whyLine = k + 2;
        checkLine(table[k + 1], nfields, k, g, &lengths[k], why, sizeof why);
    }
    CsvTable_free(table);
    if (*why) {
        free(lengths);
        RotCoilData_report("%s:%d: %s", path, static_cast<int>(whyLine), why);
        return 0;
    }
    sheet->nslots = g->nslots;
    sheet->lengthMm = lengths;
    return 1;
}

void ShimSheet_free(ShimSheet *sheet)
{
    free(sheet->lengthMm);
    memset(sheet, 0, sizeof *sheet);
}
