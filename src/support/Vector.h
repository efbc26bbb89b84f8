// Counted vectors of doubles.
//
// Layout: one malloc block holds a signed 32-bit element count, 4 bytes that no operation
// writes, then the doubles; a Vector handle points at the first double, so the count is
// the 32-bit word 8 bytes before it.
//
// Ownership: every function that returns a new Vector gives it to the caller, who
// releases it with Vector_free.
#ifndef ROTCOIL_SUPPORT_VECTOR_H
#define ROTCOIL_SUPPORT_VECTOR_H

#include <cstddef>
#include <cstdint>

typedef double *Vector;

/// Size of the header before the first element, in bytes.
constexpr size_t VECTOR_HEADER_BYTES = 8;
static_assert(VECTOR_HEADER_BYTES % alignof(double) == 0, "elements must stay aligned");

/// The 32-bit element count 8 bytes before the first element.
inline int32_t *Vector_header(Vector v)
{
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(v) - VECTOR_HEADER_BYTES);
}
inline int32_t Vector_count(Vector v) { return Vector_header(v)[0]; }

#endif
