// Loader of units CSV files, as the pipeline writes them, back into the record.
#include "record/RotCoilData.h"
#include "support/CsvTable.h"

RotCoilData *RotCoilData_load(RotCoilData *rd, const char *path, double refr, double length)
{
    CsvTable table = CsvTable_read(path, ",");
    if (!table) {
        RotCoilData_report("Cannot open units file '%s'", path);
        return rd;
    }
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
    RotCoilData_alloc(rd, nrows, L - 1);
    for (int32_t i = L - 1; i >= 0; i--)
        for (int32_t j = 0; j < 2 * nrows; j++)
            rd->u[i][j] = M[i][j];
    Matrix_free(M);
    rd->refr = refr;
    rd->length = length;

    // The reference harmonic reads exactly 10000 in the first data row, normal side first.
    bool found = false;
    for (int32_t j = 0; j < rd->nharm && !found; j++) {
        if (rd->u[j + 1][0] == 10000.0) {
            rd->refp = static_cast<uint32_t>(j);
            rd->refsk = 0;
            found = true;
        } else if (rd->u[j + 1][nrows] == 10000.0) {
            rd->refp = static_cast<uint32_t>(j);
            rd->refsk = 1;
            found = true;
        }
    }
    if (!found)
        RotCoilData_report("Could not find reference pole in RotCoilData_load");
    RotCoilData_toSI(rd);
    return rd;
}
