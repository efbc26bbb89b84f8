// Loader of units CSV files, as the pipeline writes them, back into the record.
#include <cerrno>
#include <cmath>

#include "record/RotCoilData.h"
#include "support/CsvTable.h"
#include "support/InputFile.h"

// The table of the file, or null after the report.
static CsvTable readUnitsTable(const char *path)
{
    errno = 0;
    FILE *f = InputFile_open(path);
    if (!f) {
        RotCoilData_report(errno == ENOMEM ? "Out of memory" : "Cannot open units file '%s'",
                           path);
        return nullptr;
    }
    CsvTable table = CsvTable_fread(f, ",");
    const bool readError = !table && ferror(f);
    fclose(f);
    if (!table) {
        if (readError)
            RotCoilData_report("Cannot read units file '%s'", path);
        else
            RotCoilData_report("Out of memory");
    }
    return table;
}

// The line (from 1) of the first value among the first cols of M's rows that is not
// finite, or 0 when all are.
static int32_t firstNonFiniteLine(Matrix M, int32_t cols)
{
    for (int32_t i = 0; i < Matrix_rows(M); i++)
        for (int32_t j = 0; j < cols; j++)
            if (!std::isfinite(M[i][j]))
                return i + 1;
    return 0;
}

// The reference harmonic reads exactly 10000 in the first data row, normal side first.
static bool findReferencePole(RotCoilData *rd)
{
    for (int32_t j = 0; j < rd->nharm; j++) {
        if (rd->u[j + 1][0] == 10000.0) {
            rd->refp = static_cast<uint32_t>(j);
            rd->refsk = 0;
            return true;
        }
        if (rd->u[j + 1][rd->nrows] == 10000.0) {
            rd->refp = static_cast<uint32_t>(j);
            rd->refsk = 1;
            return true;
        }
    }
    return false;
}

RotCoilData *RotCoilData_load(RotCoilData *rd, const char *path, double refr, double length)
{
    CsvTable table = readUnitsTable(path);
    if (!table)
        return rd;
    // The table ends at the first line with fewer fields than its first line: the note
    // that the pipeline appends (an empty line and two lines of text) is not part of it.
    const int32_t lines = CsvTable_count(table);
    const int32_t width = lines > 0 ? StringList_count(table[0]) : 0;
    int32_t L = 0;
    while (L < lines && StringList_count(table[L]) >= width)
        L++;
    if (width < 2) {
        CsvTable_free(table);
        RotCoilData_report("No units table in '%s'", path);
        return rd;
    }
    Matrix M = Matrix_fromCsvTable(table, L);
    CsvTable_free(table);
    const int32_t nrows = width / 2;
    const int32_t bad = M ? firstNonFiniteLine(M, 2 * nrows) : 0;
    if (!M || bad) {
        Matrix_free(M);
        if (bad)
            RotCoilData_report("Bad value line %d in units file '%s'", static_cast<int>(bad),
                               path);
        else
            RotCoilData_report("Out of memory");
        return rd;
    }

    if (!RotCoilData_make(rd, nrows, L - 1)) {
        Matrix_free(M);
        RotCoilData_report("Out of memory");
        return rd;
    }
    for (int32_t i = L - 1; i >= 0; i--)
        for (int32_t j = 0; j < 2 * nrows; j++)
            rd->u[i][j] = M[i][j];
    Matrix_free(M);
    rd->refr = refr;
    rd->length = length;

    const bool found = findReferencePole(rd);
    if (!found)
        RotCoilData_report("Could not find reference pole in RotCoilData_load");
    RotCoilData_toSI(rd);
    if (found)
        RotCoilData_checkFinite(rd);
    return rd;
}
