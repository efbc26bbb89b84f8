// Counted vectors of doubles.
//
// Layout: one malloc block holds a signed 32-bit element count, 4 bytes that no operation
// writes, then the doubles; a Vector handle points at the first double, so the count is
// the 32-bit word 8 bytes before it. A count of 0 leaves the 8-byte header alone.
//
// Ownership: every function that returns a new Vector gives it to the caller, who
// releases it with Vector_free. Vector_extend and Vector_growTo may replace the block:
// they take the address of the caller's handle and store the new one there, after which
// any other copy of the old handle is dangling. Handles passed to any function other than
// Vector_free must not be null. Negative counts are taken as 0.
//
// Binary vector file, little-endian: the count as a signed 32-bit integer, then the
// elements as IEEE 754 doubles; 4 + 8 x count bytes, nothing else.
#ifndef ROTCOIL_SUPPORT_VECTOR_H
#define ROTCOIL_SUPPORT_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

typedef double *Vector;

/// The 8-byte header in front of the elements.
struct VectorHeader {
    int32_t count;
    int32_t unused;
};

/// Size of the header before the first element, in bytes.
constexpr size_t VECTOR_HEADER_BYTES = 8;
static_assert(sizeof(VectorHeader) == VECTOR_HEADER_BYTES, "the header is two 32-bit words");
static_assert(offsetof(VectorHeader, count) == 0, "the count is the word 8 bytes before the data");
static_assert(VECTOR_HEADER_BYTES % alignof(double) == 0, "elements must stay aligned");

/// The 32-bit element count 8 bytes before the first element.
inline int32_t *Vector_header(Vector v)
{
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(v) - VECTOR_HEADER_BYTES);
}
inline int32_t Vector_count(Vector v) { return Vector_header(v)[0]; }

/// i when i >= 0, otherwise 0.
inline int32_t Vector_clampNonNegative(int32_t i) { return i >= 0 ? i : 0; }

// --- Allocation and release ---

/// New vector of n elements, which are not set. Null when memory runs out.
Vector Vector_alloc(int32_t n);
/// New vector of n elements, every one 0.0. Null when memory runs out.
Vector Vector_allocZeroed(int32_t n);
/// Releases the block, header included. Null does nothing.
void Vector_free(Vector v);

// --- Filling, copies and resizing ---

/// Every element becomes 0.0.
void Vector_zero(Vector v);
/// Every element becomes x.
void Vector_fill(Vector v, double x);
/// New vector with the same count and elements (the whole block is copied). Null when
/// memory runs out.
Vector Vector_copy(Vector v);
/// Copies the first min(count(dst), count(src)) elements of src over dst; the count of dst
/// and its further elements stay.
void Vector_copyInto(Vector dst, Vector src);
/// Always replaces *v by a new block of count + extra elements, the first count copied,
/// the others not set; the old block is released. Nothing happens (and *v stays valid)
/// when the new count would pass INT32_MAX or memory runs out.
void Vector_extend(Vector *v, int32_t extra);
/// When count < n, replaces *v by a new block of n elements, the old ones copied and the
/// others 0.0, and releases the old block; otherwise (or when memory runs out) nothing
/// happens and *v stays.
void Vector_growTo(Vector *v, int32_t n);
/// New vector of the comma-separated fields of text, each converted with atof (a field
/// without a number gives 0.0): "" gives one 0.0, "1,,2," gives 1, 0, 2, 0. Null when
/// memory runs out.
Vector Vector_parse(const char *text);

// --- Listings and files ---
// Each returns 1 when every byte was written, 0 when a write failed or the file could not
// be opened. A file written whole (not appended to) goes to a temporary file beside path
// that replaces path only when complete (support/OutputFile.h), so a failed write leaves
// an earlier file as it was.

/// Writes head, the elements with fmt and sep between two of them, and tail to stream,
/// adding nothing else.
int Vector_fprint(Vector v, FILE *stream, const char *fmt, const char *sep, const char *head,
                  const char *tail);
/// The listing of Vector_fprint on standard output, except that head, every sep and tail
/// are written with puts, each followed by a line end.
int Vector_print(Vector v, const char *fmt, const char *sep, const char *head,
                 const char *tail);
/// Appends the Vector_fprint listing to path (mode "at"), directly.
int Vector_appendToFile(Vector v, const char *path, const char *fmt, const char *sep,
                        const char *head, const char *tail);
/// Writes the binary vector file at path, replacing it.
int Vector_writeBinary(Vector v, const char *path);
/// New vector read from the binary vector file at path; bytes after the elements are
/// ignored. Null when the file cannot be opened, its count is negative or it holds fewer
/// elements than its count says (a stream that cannot seek is trusted with at most 64 MiB
/// of elements), or memory runs out.
Vector Vector_readBinary(const char *path);

// --- Arithmetic ---
// In place, element by element over the count of the first vector; a second vector must
// have at least that many elements (its own count is not read). The same vector may be
// passed as both operands: Vector_add(v, v) doubles v.

/// v[i] = v[i] x s.
void Vector_scale(Vector v, double s);
/// v[i] = v[i] + s.
void Vector_addScalar(Vector v, double s);
/// a[i] = a[i] + b[i].
void Vector_add(Vector a, Vector b);
/// a[i] = a[i] - b[i].
void Vector_sub(Vector a, Vector b);
/// a[i] = s x b[i] + a[i].
void Vector_addScaled(Vector a, double s, Vector b);
/// a[i] = a[i] x b[i].
void Vector_mul(Vector a, Vector b);

// --- Statistics ---
// The sums take the elements (or their squares) strictly from the last to the first,
// v[n - 1] first, in double precision, starting at 0. A NaN element gives NaN.

/// Largest element; NaN when v is empty or holds a NaN.
double Vector_max(Vector v);
/// Smallest element; NaN when v is empty or holds a NaN.
double Vector_min(Vector v);
/// Largest absolute value; NaN when v is empty or holds a NaN.
double Vector_maxAbs(Vector v);
/// Sum of the elements; 0 for an empty vector.
double Vector_sum(Vector v);
/// Sum divided by the count; NaN (0 / 0) for an empty vector.
double Vector_mean(Vector v);
/// Sum of the squares; 0 for an empty vector.
double Vector_sumSquares(Vector v);
/// Square root of the sum of the squares; 0 for an empty vector.
double Vector_norm(Vector v);
/// Square root of the mean square; NaN for an empty vector.
double Vector_rms(Vector v);

// --- Sorting, interpolation and plotting ---

/// Room of the sort's range stack: bounds, two per pending range.
constexpr int VECTOR_SORT_STACK_BOUNDS = 50;
/// Longest range the sort orders by straight insertion.
constexpr int VECTOR_SORT_INSERTION_MAX = 7;

/// Sorts values[0..n-1] ascending in place without allocating; n <= 1 does nothing. NaNs
/// (of either sign) go after every number; numbers are ordered by insertion in ranges of
/// up to VECTOR_SORT_INSERTION_MAX (equal ones keep their order there) and by a
/// median-of-three quicksort above. Never touches memory outside the range. Should the
/// range stack fill (not below 2^28 elements) it stops silently, leaving a permutation.
void Vector_sortFirst(double *values, int n);
/// Vector_sortFirst(v, count of v).
void Vector_sort(Vector v);
/// Linear interpolation at the fractional index x, clamped: v[0] for x <= 0, v[n - 1] for
/// x >= n - 1. NaN when v is empty or x is NaN.
double Vector_interpolate(Vector v, double x);

#endif
