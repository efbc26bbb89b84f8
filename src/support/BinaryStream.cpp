// Little-endian fields and blocks of the binary formats.
#include "support/detail/BinaryStream.h"

#include <bit>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "the binary formats store IEEE 754 doubles");
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

// The byte order reversed, for the binary formats on a big-endian host.
static uint64_t swapBytes(uint64_t bits)
{
    uint64_t swapped = 0;
    for (int k = 0; k < 8; k++)
        swapped = (swapped << 8) | ((bits >> (8 * k)) & 0xFF);
    return swapped;
}

void BinaryStream_put32(unsigned char *out, uint32_t value)
{
    for (int k = 0; k < 4; k++)
        out[k] = static_cast<unsigned char>(value >> (8 * k));
}

uint32_t BinaryStream_get32(const unsigned char *in)
{
    uint32_t value = 0;
    for (int k = 0; k < 4; k++)
        value |= uint32_t{in[k]} << (8 * k);
    return value;
}

bool BinaryStream_write32(FILE *stream, uint32_t value)
{
    unsigned char bytes[4];
    BinaryStream_put32(bytes, value);
    return fwrite(bytes, 1, sizeof bytes, stream) == sizeof bytes;
}

bool BinaryStream_read32(FILE *stream, uint32_t *value)
{
    unsigned char bytes[4];
    if (fread(bytes, 1, sizeof bytes, stream) != sizeof bytes)
        return false;
    *value = BinaryStream_get32(bytes);
    return true;
}

bool BinaryStream_writeDoubles(FILE *stream, const double *x, size_t n)
{
    if (std::endian::native == std::endian::little)
        return n == 0 || fwrite(x, sizeof(double), n, stream) == n;
    for (size_t i = 0; i < n; i++) {
        uint64_t bits = swapBytes(std::bit_cast<uint64_t>(x[i]));
        if (fwrite(&bits, sizeof bits, 1, stream) != 1)
            return false;
    }
    return true;
}

bool BinaryStream_readDoubles(FILE *stream, double *x, size_t n)
{
    if (n == 0)
        return true;
    if (fread(x, sizeof(double), n, stream) != n)
        return false;
    if (std::endian::native == std::endian::big)
        for (size_t i = 0; i < n; i++)
            x[i] = std::bit_cast<double>(swapBytes(std::bit_cast<uint64_t>(x[i])));
    return true;
}

int64_t BinaryStream_bytesLeft(FILE *stream)
{
    long at = ftell(stream);
    if (at < 0 || fseek(stream, 0, SEEK_END) != 0) {
        clearerr(stream);
        return -1;
    }
    long end = ftell(stream);
    if (fseek(stream, at, SEEK_SET) != 0 || end < at)
        return -1;
    return static_cast<int64_t>(end) - at;
}

bool BinaryStream_holds(FILE *stream, uint64_t bytes)
{
    const int64_t left = BinaryStream_bytesLeft(stream);
    if (left < 0)
        return bytes <= BINARYSTREAM_UNSEEKABLE_MAX_BYTES;
    return static_cast<uint64_t>(left) >= bytes;
}
