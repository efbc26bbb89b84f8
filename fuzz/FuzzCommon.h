// Shared pieces of the fuzz targets: an error hook that stops the input's processing, and a
// scratch directory for files.
#ifndef ROTCOIL_FUZZ_FUZZCOMMON_H
#define ROTCOIL_FUZZ_FUZZCOMMON_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "record/RotCoilData.h"

// Thrown by the hook: a reported failure is a normal outcome for a fuzz input.
struct FuzzReport {
};

inline void fuzzHook(const char *message)
{
    if (!message || !*message)
        abort(); // every report carries a message
    throw FuzzReport{};
}

// Installs the hook, silences the console lines and moves into a private scratch directory.
inline void fuzzSetUp()
{
    RotCoilData_onError = fuzzHook;
    if (!freopen("/dev/null", "w", stdout))
        abort();
    char dir[] = "/tmp/rotcoil_fuzz_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        abort();
}

// Writes the input to a file of the given name in the scratch directory.
inline void fuzzWriteFile(const char *name, const uint8_t *data, size_t size)
{
    FILE *f = fopen(name, "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

// A read-only stream over the input (fmemopen refuses an empty buffer, so that gets an
// empty temporary file instead).
inline FILE *fuzzOpenStream(const uint8_t *data, size_t size)
{
    FILE *f = size ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : tmpfile();
    if (!f)
        abort();
    return f;
}

// The bytes a writer produces, captured in memory; the caller frees *bytes.
struct FuzzCapture {
    char *bytes;
    size_t size;
    FILE *stream;
};

inline void fuzzCaptureOpen(FuzzCapture *c)
{
    c->bytes = nullptr;
    c->size = 0;
    c->stream = open_memstream(&c->bytes, &c->size);
    if (!c->stream)
        abort();
}

// Closes the capture and checks that it holds exactly the given bytes.
inline void fuzzCaptureExpect(FuzzCapture *c, const uint8_t *expected, size_t size)
{
    fclose(c->stream);
    if (c->size != size || (size && memcmp(c->bytes, expected, size) != 0))
        abort();
    free(c->bytes);
}

#endif
