// Little-endian fields and blocks of the support library's binary formats (the vector file,
// the matrix format and both growable-array formats), and the check that a stream holds
// what a header claims before anything is allocated for it. Internal to the library.
#ifndef ROTCOIL_SUPPORT_DETAIL_BINARYSTREAM_H
#define ROTCOIL_SUPPORT_DETAIL_BINARYSTREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Most bytes of data a reader accepts from a stream that cannot seek (a pipe), where what
/// the stream holds cannot be checked before allocating.
constexpr uint64_t BINARYSTREAM_UNSEEKABLE_MAX_BYTES = uint64_t{64} << 20;

/// Stores value as 4 bytes, least significant first.
void BinaryStream_put32(unsigned char *out, uint32_t value);
/// The 4 bytes at in, least significant first.
uint32_t BinaryStream_get32(const unsigned char *in);

/// Writes value as 4 little-endian bytes; false when the write fails.
bool BinaryStream_write32(FILE *stream, uint32_t value);
/// Reads 4 little-endian bytes into *value; false (and *value unchanged) when the stream
/// ends first.
bool BinaryStream_read32(FILE *stream, uint32_t *value);
/// Writes n doubles as IEEE 754 little-endian, one block transfer on a little-endian host;
/// false when a write fails.
bool BinaryStream_writeDoubles(FILE *stream, const double *x, size_t n);
/// Reads n IEEE 754 little-endian doubles into x in one block transfer; false when the
/// stream ends first (x is then partly overwritten).
bool BinaryStream_readDoubles(FILE *stream, double *x, size_t n);

/// Bytes from the stream's position to its end, or -1 when the stream cannot seek. The
/// position is kept.
int64_t BinaryStream_bytesLeft(FILE *stream);
/// Whether the stream holds at least bytes more from its position: measured where it can
/// seek, otherwise bytes <= BINARYSTREAM_UNSEEKABLE_MAX_BYTES. The position is kept.
bool BinaryStream_holds(FILE *stream, uint64_t bytes);

#endif
