// Reading back CSV text as TextBuffer_csvField writes it: records of fields, a field in
// double quotes holding commas, line ends and doubled quotes; a field that begins with a '
// followed by = + - @, a tab or a CR loses that ' (the guard that keeps a spreadsheet from
// taking the text for a formula). A record ends at LF, CR LF or a lone CR outside quotes,
// so an empty line is one empty field.
//
// Layout: one record's fields live in `text`, each NUL-terminated, back to back; field k
// begins at text + start[k]. A field with a NUL byte of its own reads as cut at it.
//
// Ownership: a CsvRecord lives in the caller's storage and owns its two blocks (malloc),
// reused from record to record, until CsvRecord_free. Field pointers are stale after the
// next CsvRecord_next.
#ifndef ROTCOIL_SUPPORT_CSVRECORD_H
#define ROTCOIL_SUPPORT_CSVRECORD_H

#include <cstddef>
#include <cstdint>

struct CsvRecord {
    char *text;     // the fields of the last record read
    size_t room;    // bytes allocated for text
    int32_t *start; // offset of each field in text
    int32_t count;  // fields of the last record read
    int32_t slots;  // entries allocated for start
    int32_t lines;  // lines the last record spanned: more when a quoted field holds line ends
};

/// What CsvRecord_next found.
enum CsvRecordStatus {
    CSV_RECORD_END = 0,        // no record: the text is used up
    CSV_RECORD_READ = 1,       // one record in the CsvRecord
    CSV_RECORD_NO_MEMORY = -1, // memory ran out
    CSV_RECORD_BAD_QUOTE = -2, // a quote not closed before the end, or text after a closing quote
};

/// An empty record; nothing is allocated until the first read.
void CsvRecord_init(CsvRecord *r);
/// Reads the record at *at (text up to end) and moves *at past its line end. Returns a
/// CsvRecordStatus; on a negative one the record is left empty and *at is unspecified.
int CsvRecord_next(CsvRecord *r, const char **at, const char *end);
/// Field k (0 .. count - 1) of the last record read.
inline const char *CsvRecord_field(const CsvRecord *r, int32_t k)
{
    return r->text + r->start[k];
}
/// Releases both blocks and leaves an empty record.
void CsvRecord_free(CsvRecord *r);

#endif
