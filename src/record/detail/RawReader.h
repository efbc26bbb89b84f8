// Fast forward-only reading of raw coil files: lines exactly as Text_readLine splits them,
// and value lines exactly as sscanf(line, " %d %d %lg") reads them, without a heap string
// or a seek per line.
//
// Ownership: RawReader_open returns a reader that owns its FILE and its buffer;
// RawReader_close releases both. A reader from RawReader_openAt reads a file descriptor
// that stays the caller's, from an offset on, with pread: several readers may share one
// descriptor from several threads. A line returned by RawReader_next lives in the reader's
// buffer until the next call.
//
// A null line is the end of the file unless failed says otherwise: a line longer than the
// buffer that could not grow, or a read error, ends the lines early.
#ifndef ROTCOIL_RECORD_DETAIL_RAWREADER_H
#define ROTCOIL_RECORD_DETAIL_RAWREADER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct RawReader {
    FILE *file;      // the stream read, or null for a reader on fd
    int fd;          // the descriptor read by pread when file is null (not owned)
    int64_t offset;  // offset in the file of buffer[0]
    char *buffer;    // data of the file from offset start .. end; one spare byte after end
    size_t room;     // bytes allocated for buffer
    size_t start;    // first unread byte
    size_t end;      // one past the last byte read from the file
    bool atEof;      // the file has no more bytes
    long lineNumber; // number of the last line returned, counting from 1
    int64_t lineAt;  // offset in the file of the last line returned
    int failed;      // RAW_READER_OK, or why the lines ended before the end of the file
};

enum { RAW_READER_OK = 0, RAW_READER_NO_MEMORY = 1, RAW_READER_READ_ERROR = 2 };

/// Reader on a stream opened in binary mode; it takes ownership of the stream. Null when
/// memory runs out, the stream then closed.
RawReader *RawReader_open(FILE *file);
/// Reader on the regular file fd from byte `at` on (line numbers then count from there).
/// Null when memory runs out.
RawReader *RawReader_openAt(int fd, int64_t at);
/// Closes the stream (not a descriptor) and releases the reader. Null does nothing.
void RawReader_close(RawReader *reader);
/// The next line, NUL-terminated and without its line end (LF, CR LF, lone CR, NUL), or
/// null at the end of the file, with the same lines as Text_readLine gives.
char *RawReader_next(RawReader *reader, size_t *length);

/// Reads " %d %d %lg" from a NUL-terminated line; 1 and the value when all three were
/// read, 0 otherwise, with exactly the C library's results.
int RawReader_scanValue(const char *line, double *value);
/// RawReader_next, then RawReader_scanValue of its line, in one call for the loader's loop:
/// 1 and the value; 0 when the line is not a value line; -1 when there is no line.
int RawReader_nextValue(RawReader *reader, double *value);

#endif
