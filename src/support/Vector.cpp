// Counted vectors of doubles: storage, listings, the binary vector file, arithmetic,
// statistics, sorting and interpolation.
#include "support/Vector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "support/OutputFile.h"
#include "support/StringList.h"
#include "support/detail/BinaryStream.h"

// A Vector points at its first double, and the element count sits in a header just before it in
// the same heap block. Allocation sets up that layout, and release steps back to the block's
// start. Arithmetic works in place and runs over the first operand's count, so the second operand
// must be at least as long. Extending and growing replace the block through the caller's handle,
// which leaves other copies of the pointer stale. For an empty vector the extremes, mean, rms and
// interpolation give NaN, while sums give 0.
static size_t elementBytes(Vector v)
{
    return static_cast<size_t>(Vector_clampNonNegative(Vector_count(v))) * sizeof(double);
}

Vector Vector_alloc(int32_t n)
{
    size_t count = static_cast<size_t>(Vector_clampNonNegative(n));
    // Tested by division, since the product could wrap where size_t has 32 bits: 2147483647
    // doubles need more than 17 billion bytes.
    if (count > (SIZE_MAX - VECTOR_HEADER_BYTES) / sizeof(double))
        return nullptr;
    char *block = static_cast<char *>(malloc(VECTOR_HEADER_BYTES + count * sizeof(double)));
    if (!block)
        return nullptr;
    Vector v = reinterpret_cast<Vector>(block + VECTOR_HEADER_BYTES);
    // The clamped count is stored, so a negative n yields a valid empty vector rather than null.
    // The elements themselves are left unset.
    Vector_header(v)[0] = static_cast<int32_t>(count);
    return v;
}

Vector Vector_allocZeroed(int32_t n)
{
    Vector v = Vector_alloc(n);
    if (v)
        Vector_zero(v);
    return v;
}

void Vector_free(Vector v)
{
    // v lies VECTOR_HEADER_BYTES inside its block, so free has to be given the header's address,
    // not v.
    if (v)
        free(Vector_header(v));
}

void Vector_zero(Vector v)
{
    memset(v, 0, elementBytes(v));
}

void Vector_fill(Vector v, double x)
{
    for (int32_t i = 0; i < Vector_count(v); i++)
        v[i] = x;
}

Vector Vector_copy(Vector v)
{
    // Header and elements are copied as one piece, which brings the count along.
    size_t bytes = VECTOR_HEADER_BYTES + elementBytes(v);
    char *block = static_cast<char *>(malloc(bytes));
    if (!block)
        return nullptr;
    memcpy(block, Vector_header(v), bytes);
    return reinterpret_cast<Vector>(block + VECTOR_HEADER_BYTES);
}

void Vector_copyInto(Vector dst, Vector src)
{
    // The shorter count decides. dst keeps its own count, and elements beyond the copied ones keep
    // their values.
    int32_t n = Vector_count(dst) < Vector_count(src) ? Vector_count(dst) : Vector_count(src);
    if (n > 0)
        memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
}

// Replaces *v by a new block of n >= count elements holding the old ones; the others are
// left unset. The new block is taken before the old one is released, so the handle always
// changes. Nothing happens when memory runs out.
static void Vector_reallocTo(Vector *v, int32_t n)
{
    Vector grown = Vector_alloc(n);
    if (!grown)
        return;
    memcpy(grown, *v, elementBytes(*v));
    Vector_free(*v);
    *v = grown;
}

void Vector_extend(Vector *v, int32_t extra)
{
    // The sum is formed in 64 bits because 2147483647 + 1 would overflow an int32_t. Past that
    // limit the vector stays as it was, and for a positive extra the caller can tell from the
    // unchanged count.
    int64_t n = int64_t{Vector_clampNonNegative(Vector_count(*v))} + Vector_clampNonNegative(extra);
    if (n <= INT32_MAX)
        Vector_reallocTo(v, static_cast<int32_t>(n));
}

void Vector_growTo(Vector *v, int32_t n)
{
    int32_t old = Vector_clampNonNegative(Vector_count(*v));
    if (old >= n)
        return;
    Vector_reallocTo(v, n);
    // Vector_reallocTo reports nothing, but old was below n, so a count of n proves that it
    // succeeded. Growing from 3 to 5 clears elements 3 and 4.
    if (Vector_count(*v) == n)
        memset(*v + old, 0, static_cast<size_t>(n - old) * sizeof(double));
}

Vector Vector_parse(const char *text)
{
    StringList fields = StringList_split(",", text);
    if (!fields)
        return nullptr;
    Vector v = Vector_alloc(StringList_count(fields));
    // atof gives 0 for a field that does not start with a number, so such a field is stored as 0
    // and not reported.
    if (v)
        for (int32_t i = 0; i < Vector_count(v); i++)
            v[i] = atof(fields[i]);
    // The fields are released on both paths, whether or not the vector could be allocated.
    StringList_free(fields);
    return v;
}

int Vector_fprint(Vector v, FILE *stream, const char *fmt, const char *sep, const char *head,
                  const char *tail)
{
    bool good = fputs(head, stream) >= 0;
    for (int32_t i = 0; i < Vector_count(v) && good; i++) {
        if (i > 0)
            good = fputs(sep, stream) >= 0;
        // fmt must consume exactly one double. The first failed write ends the loop, and tail is
        // then left out; an empty vector prints just head and tail.
        good = good && fprintf(stream, fmt, v[i]) >= 0;
    }
    return good && fputs(tail, stream) >= 0;
}

int Vector_print(Vector v, const char *fmt, const char *sep, const char *head,
                 const char *tail)
{
    // puts adds a line feed after head, each sep and tail, so the layout differs from
    // Vector_fprint to stdout with the same arguments.
    bool good = puts(head) >= 0;
    for (int32_t i = 0; i < Vector_count(v) && good; i++) {
        if (i > 0)
            good = puts(sep) >= 0;
        good = good && printf(fmt, v[i]) >= 0;
    }
    return good && puts(tail) >= 0;
}

int Vector_appendToFile(Vector v, const char *path, const char *fmt, const char *sep,
                        const char *head, const char *tail)
{
    // An append extends the file in place: there is no earlier whole to keep.
    FILE *f = fopen(path, "at");
    if (!f)
        return 0;
    // Buffered bytes may fail only when they reach the file, so the flush is part of the result.
    const bool good = Vector_fprint(v, f, fmt, sep, head, tail) && fflush(f) == 0;
    // fclose stands first so that the file is closed even when writing has failed.
    return (fclose(f) == 0) && good;
}

int Vector_writeBinary(Vector v, const char *path)
{
    OutputFile out;
    FILE *f = OutputFile_open(&out, path);
    if (!f)
        return 0;
    const int32_t n = Vector_count(v);
    // The layout is a 32-bit count followed by that many doubles, the order Vector_readBinary
    // expects. Once the file is open, each path ends in either discard or publish.
    if (!BinaryStream_write32(f, static_cast<uint32_t>(n)) ||
        !BinaryStream_writeDoubles(f, v, static_cast<size_t>(Vector_clampNonNegative(n)))) {
        OutputFile_discard(&out);
        return 0;
    }
    return OutputFile_publish(&out);
}

Vector Vector_readBinary(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    Vector v = nullptr;
    uint32_t bits = 0;
    const bool counted = BinaryStream_read32(f, &bits);
    const int32_t n = static_cast<int32_t>(bits);
    // A stored count above INT32_MAX turns negative in the cast and is refused here. The size is
    // checked against the file before allocating, as a damaged count of 2000000000 would ask for
    // 16 billion bytes.
    if (counted && n >= 0 && BinaryStream_holds(f, static_cast<uint64_t>(n) * sizeof(double)))
        v = Vector_alloc(n);
    // A short read releases the partly filled vector, so the caller gets a whole vector or null.
    if (v && !BinaryStream_readDoubles(f, v, static_cast<size_t>(n))) {
        Vector_free(v);
        v = nullptr;
    }
    fclose(f);
    return v;
}

void Vector_scale(Vector v, double s)
{
    for (int32_t i = 0; i < Vector_count(v); i++)
        v[i] = v[i] * s;
}

void Vector_addScalar(Vector v, double s)
{
    for (int32_t i = 0; i < Vector_count(v); i++)
        v[i] = v[i] + s;
}

void Vector_add(Vector a, Vector b)
{
    // a and b may be the same vector, since each element is read before it is written; the values
    // are then doubled.
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = a[i] + b[i];
}

void Vector_sub(Vector a, Vector b)
{
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = a[i] - b[i];
}

void Vector_addScaled(Vector a, double s, Vector b)
{
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = s * b[i] + a[i];
}

void Vector_mul(Vector a, Vector b)
{
    for (int32_t i = 0; i < Vector_count(a); i++)
        a[i] = a[i] * b[i];
}

static const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The extreme of v[0] and the others under "better"; once a NaN is taken no number
// displaces it, since every comparison with it is false.
template <class Better>
static double extreme(Vector v, Better better)
{
    int32_t n = Vector_count(v);
    if (n <= 0)
        return notANumber;
    double result = v[0];
    // The isnan test lets a NaN in, as no comparison would: for 1, NaN, 3 the result becomes NaN
    // at the second element and stays so.
    for (int32_t i = 1; i < n; i++)
        if (better(v[i], result) || std::isnan(v[i]))
            result = v[i];
    return result;
}

double Vector_max(Vector v)
{
    return extreme(v, [](double x, double best) { return x > best; });
}

double Vector_min(Vector v)
{
    return extreme(v, [](double x, double best) { return x < best; });
}

double Vector_maxAbs(Vector v)
{
    // extreme compares magnitudes but returns the element with its sign, so the outer fabs is
    // needed: -5 and 3 give -5, then 5.
    return std::fabs(extreme(v, [](double x, double best) { return std::fabs(x) > std::fabs(best); }));
}

double Vector_sum(Vector v)
{
    double sum = 0;
    // Adds from the last element to the first. Rounding depends on the order, so reversing the
    // loop could change the last digits of results.
    for (int32_t i = Vector_count(v) - 1; i >= 0; i--)
        sum += v[i];
    return sum;
}

double Vector_mean(Vector v)
{
    int32_t n = Vector_count(v);
    return n > 0 ? Vector_sum(v) / n : notANumber;
}

double Vector_sumSquares(Vector v)
{
    double sum = 0;
    for (int32_t i = Vector_count(v) - 1; i >= 0; i--)
        sum += v[i] * v[i];
    return sum;
}

double Vector_norm(Vector v)
{
    return std::sqrt(Vector_sumSquares(v));
}

double Vector_rms(Vector v)
{
    int32_t n = Vector_count(v);
    // Divides by the count before taking the root: 3 and 4 give sqrt(25 / 2), about 3.54, where
    // Vector_norm gives 5.
    return n > 0 ? std::sqrt(Vector_sumSquares(v) / n) : notANumber;
}

static inline void exchange(double *values, int i, int j)
{
    double t = values[i];
    values[i] = values[j];
    values[j] = t;
}

// Straight insertion of values[l..r]; equal elements keep their order.
static void insertionSort(double *values, int l, int r)
{
    for (int j = l + 1; j <= r; j++) {
        double a = values[j];
        int i = j - 1;
        // The bound is tested first so that values[l - 1] is not read. The strict comparison is
        // what keeps equal elements in order.
        while (i >= l && values[i] > a) {
            values[i + 1] = values[i];
            i--;
        }
        values[i + 1] = a;
    }
}

// Moves every NaN behind the numbers, keeping the numbers' order, and returns how many
// numbers there are. The quicksort's scans rely on values[l] <= pivot <= values[r] to stop,
// which a NaN breaks, so they only ever see the NaN-free prefix.
static int moveNaNsToEnd(double *values, int n)
{
    int numbers = 0;
    while (numbers < n && !std::isnan(values[numbers]))
        numbers++;
    // Elements before numbers are numbers, and those from there up to i are NaN, so each swap puts
    // a number in the first NaN's place. 1, NaN, 3, NaN, 2 becomes 1, 3, 2, NaN, NaN, and 3 is
    // returned.
    for (int i = numbers + 1; i < n; i++)
        if (!std::isnan(values[i]))
            exchange(values, numbers++, i);
    return numbers;
}

// A quicksort with its own stack of pending ranges instead of recursion. Ranges are inclusive,
// l..r, and short ones are finished by insertion. The numbers end up ascending, with any NaN
// behind them.
void Vector_sortFirst(double *values, int n)
{
    if (n <= 1)
        return;
    // From here on n counts only the numbers. If there are none, r is -1 and the insertion sort
    // has nothing to do.
    n = moveNaNsToEnd(values, n);
    int stack[VECTOR_SORT_STACK_BOUNDS];
    int pending = 0;
    int l = 0, r = n - 1;
    for (;;) {
        if (r - l < VECTOR_SORT_INSERTION_MAX) {
            insertionSort(values, l, r);
            if (pending == 0)
                return;
            // Bounds were pushed lower first, so the upper one comes off first.
            r = stack[--pending];
            l = stack[--pending];
            continue;
        }
        // Median of the first, middle and last element as pivot, moved to l + 1; values[l]
        // and values[r] then stop the two scans.
        exchange(values, l + (r - l) / 2, l + 1);
        if (values[l] > values[r])
            exchange(values, l, r);
        if (values[l + 1] > values[r])
            exchange(values, l + 1, r);
        if (values[l] > values[l + 1])
            exchange(values, l, l + 1);
        double a = values[l + 1];
        int i = l + 1, j = r;
        for (;;) {
            // Both scans also stop at elements equal to the pivot. Those get swapped, which splits
            // a run of equal values near its middle instead of leaving it all on one side.
            do
                i++;
            while (values[i] < a);
            do
                j--;
            while (values[j] > a);
            if (j < i)
                break;
            exchange(values, i, j);
        }
        // The pivot moves to j, its final place, so neither remaining part, l..j - 1 or i..r,
        // contains it.
        values[l + 1] = values[j];
        values[j] = a;
        if (pending == VECTOR_SORT_STACK_BOUNDS)
            return;
        // The longer part waits, so each pending range at least halves the one worked on.
        if (r - i + 1 >= j - l) {
            // The right part has r - i + 1 elements and the left j - l; on a tie the right one
            // waits.
            stack[pending++] = i;
            stack[pending++] = r;
            r = j - 1;
        } else {
            stack[pending++] = l;
            stack[pending++] = j - 1;
            l = i;
        }
    }
}

void Vector_sort(Vector v)
{
    Vector_sortFirst(v, Vector_count(v));
}

double Vector_interpolate(Vector v, double x)
{
    int32_t n = Vector_count(v);
    // A NaN x would pass both range checks below and reach the integer cast, where its result is
    // undefined.
    if (n <= 0 || std::isnan(x))
        return notANumber;
    if (x <= 0)
        return v[0];
    // Positions outside the vector take the nearest end value. This also keeps i + 1 in range
    // below, and it handles a single element.
    if (x >= n - 1)
        return v[n - 1];
    int32_t i = static_cast<int32_t>(x);
    double f = x - i;
    // For 10, 20, 40 and x = 1.25, i is 1 and f is 0.25, giving 0.25 * 40 + 0.75 * 20 = 25.
    return f * v[i + 1] + (1 - f) * v[i];
}
