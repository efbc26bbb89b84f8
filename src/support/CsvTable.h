// Delimited text files read whole: one StringList of fields per line, in file order.
//
// Layout: the same as a StringList's. One malloc block holds an 8-byte header, then one
// StringList handle per line; a CsvTable handle points at the first line. The header's
// first 4 bytes are unused and its last 4 bytes hold the signed 32-bit line count, the
// word just before the first entry. A table may have 0 lines.
//
// Ownership: the table owns its line lists and their strings; CsvTable_free releases
// them all.
#ifndef ROTCOIL_SUPPORT_CSVTABLE_H
#define ROTCOIL_SUPPORT_CSVTABLE_H

#include <cstdint>
#include <cstdio>

#include "support/StringList.h"

typedef StringList *CsvTable;

static_assert(STRINGLIST_HEADER_BYTES % alignof(StringList) == 0, "lines must stay aligned");

/// New table of the file at path (opened "rb"): one list per line as Text_readLine splits
/// the file, each split with StringList_split(delimiter, line), so an empty line is one
/// empty field and an empty delimiter keeps each line whole. An empty file gives 0 lines.
/// Null when the file cannot be opened (a directory cannot) or memory runs out.
CsvTable CsvTable_read(const char *path, const char *delimiter);

/// The table of the lines from the stream's position to its end, as CsvTable_read makes
/// it; the stream stays open. Null when memory runs out or a read fails (ferror tells
/// which).
CsvTable CsvTable_fread(FILE *stream, const char *delimiter);

/// Number of lines.
int32_t CsvTable_count(CsvTable table);

/// Releases every line's strings and list (last to first), then the table block. Null
/// does nothing.
void CsvTable_free(CsvTable table);

#endif
