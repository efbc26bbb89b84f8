// Internal to rotcoil_lattice: reading the inputs' text.
#ifndef ROTCOIL_LATTICE_DETAIL_LATTICETEXT_H
#define ROTCOIL_LATTICE_DETAIL_LATTICETEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lattice/Lattice.h"
#include "support/CsvRecord.h"

/// The whole regular file at path into *text (malloc, NUL after it); what names the file in
/// messages ("twiss table"). Returns 1, or 0 with err set.
int LatticeText_readFile(const char *path, const char *what, char **text, size_t *length,
                         LatticeError *err);
/// LatticeError_at with the message's arguments in args; returns 0.
int LatticeText_failAt(LatticeError *e, int32_t kind, const char *path, int32_t line,
                       const char *format, va_list args);
/// The number that the n bytes at text spell, whole (a leading + allowed); 1, or 0 when
/// they are not one.
int LatticeText_number(const char *text, size_t n, double *value);

/// A CSV table's header record, for finding columns by name.
struct LatticeCsv {
    CsvRecord header;
    CsvRecord row;
    const char *at, *end;
    int32_t line;     // the first line of the record last read
    int32_t nextLine; // the line after it
};

/// Reads the header record of text. Returns 1, or 0 with err set (LATTICE_BAD_INPUT for
/// an empty file or a quote not closed; what names the file in messages).
int LatticeCsv_begin(LatticeCsv *c, const char *text, size_t length, const char *path,
                     LatticeError *err);
/// The field index of the column named name, or -1.
int32_t LatticeCsv_column(const LatticeCsv *c, const char *name);
/// The next record that is not an empty line into c->row: 1; 0 at the end; -1 with err set.
int LatticeCsv_next(LatticeCsv *c, const char *path, LatticeError *err);
void LatticeCsv_end(LatticeCsv *c);

#endif
