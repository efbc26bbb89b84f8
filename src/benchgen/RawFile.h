// The one writer of raw rotating-coil files: the four header parts with whatever lines the
// caller puts around them, then record blocks of normal values, one dropped line and skew
// values. Every textual choice is the caller's layout: the spelling and letter case of the
// keys, junk lines, the block start, the spacing of value lines, the line ends. Synthetic
// bench files, the benchmark file and the tests' odd files are all written through it.
//
// Lines go either to a file, each followed by the writer's line end, or to the caller's
// line sink without an end. A file is written to a temporary file beside its name and
// renamed into place by RawWriter_finish only when every line was written.
//
// Ownership: a RawWriter lives in the caller's storage and owns its output file and its
// line buffer until RawWriter_finish or RawWriter_discard releases them. The layout and
// every text it points at stay the caller's.
#ifndef ROTCOIL_BENCHGEN_RAWFILE_H
#define ROTCOIL_BENCHGEN_RAWFILE_H

#include <cstddef>
#include <cstdint>

#include "support/OutputFile.h"

/// Receives one line without its end; returns 0 to stop the writer (it then fails).
typedef int (*RawLineSink)(void *context, const char *line, size_t length);

/// count lines, none when count is 0 (lines may then be null).
struct RawLines {
    const char *const *lines;
    int32_t count;
};

/// Where the lines of a raw file come from. A null line is left out.
struct RawFileLayout {
    RawLines preamble;       // before the radius line
    const char *radiusLine;  // "Ref. radius: <mm>", in the caller's spelling
    RawLines afterRadius;
    const char *lengthsKey;  // "Loop Lengths ..."
    const char *lengthsLine; // "<T coil> <D/Q coils>", metres
    RawLines afterLengths;
    const char *htermsLine;  // "Hterms: <n>"
    RawLines afterHterms;
    const char *blockStart;  // opens each record; the record number (from 1) follows it
    const char *dropped;     // between the normal and the skew values of a block
    RawLines afterBlock;     // after each block
    // A value line is indent, n + 1, gap, the second integer, gap, the value text.
    const char *valueIndent;
    const char *valueGap;
    int32_t secondIsRecord;  // second integer: 1 the record number (from 1), 0 the half
                             // (0 normal, 1 skew)
};

struct RawWriter {
    RawLineSink sink;  // null when writing to out
    void *context;
    OutputFile out;
    const char *eol;   // the line end of a file (the caller's text)
    size_t eolLength;
    uint64_t bytes;    // bytes (or, for a sink, line bytes without ends) written so far
    int32_t failed;    // 1 once a line could not be written or built
    char *line;        // buffer of the value lines
    size_t room;
};

/// Every line null, no lines around the parts, blocks opened by " H ", value lines
/// "  <n+1> <half> <value>".
void RawFileLayout_init(RawFileLayout *layout);

/// Starts a writer that hands each line to sink.
void RawWriter_begin(RawWriter *w, RawLineSink sink, void *context);
/// Starts a writer into a new file at path (replaced when complete), eol (eolLength bytes,
/// which may include NUL) after every line. Returns 1, or 0 with w released when the file
/// cannot be created.
int RawWriter_create(RawWriter *w, const char *path, const char *eol, size_t eolLength);

/// Writes the header parts and the lines around them. Returns 1, or 0 once the writer failed.
int RawWriter_header(RawWriter *w, const RawFileLayout *layout);
/// Writes record block `record` (from 0) with the value texts normal[0 .. normalCount-1]
/// and skew[0 .. skewCount-1], then the layout's afterBlock lines. Returns as the header.
int RawWriter_recordTexts(RawWriter *w, const RawFileLayout *layout, int32_t record,
                          const char *const *normal, int32_t normalCount,
                          const char *const *skew, int32_t skewCount);
/// As RawWriter_recordTexts with nharm values of each half, printed "%.17g" (exact).
int RawWriter_recordValues(RawWriter *w, const RawFileLayout *layout, int32_t record,
                           const double *normal, const double *skew, int32_t nharm);

/// Ends the writer and releases it; a file is renamed into place. Returns 1 when every
/// line was written, otherwise 0 (and a file's temporary is removed, the name untouched).
int RawWriter_finish(RawWriter *w);
/// Releases the writer; a file not yet finished is removed.
void RawWriter_discard(RawWriter *w);

#endif
