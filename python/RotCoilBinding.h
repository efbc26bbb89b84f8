// What the parts of the module rotcoil._rotcoil share: the library's errors raised as
// rotcoil.Error, the trap around every library call, paths and texts between Python and the
// library, and arrays copied out of its matrices.
#ifndef ROTCOIL_PYTHON_ROTCOILBINDING_H
#define ROTCOIL_PYTHON_ROTCOILBINDING_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "record/RotCoilData.h"

namespace rotcoilpy {

namespace py = pybind11;

// The library's message, raised in Python as rotcoil.Error.
struct LibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A RotCoilTrap for the duration of one scope on the calling thread.
class Trap {
public:
    explicit Trap(bool verbose) { RotCoilTrap_begin(&trap, verbose ? 1 : 0); }
    ~Trap()
    {
        if (trap.verbose)
            fflush(stdout); // the loader's lines before whatever Python prints next
        RotCoilTrap_end(&trap);
    }
    Trap(const Trap &) = delete;
    Trap &operator=(const Trap &) = delete;
    const char *message() const { return trap.message; }

private:
    RotCoilTrap trap;
};

inline RotCoilData emptyRecord()
{
    RotCoilData rd;
    memset(&rd, 0, sizeof rd);
    return rd;
}

inline bool recordComplete(const RotCoilData *rd)
{
    return rd->u && rd->pn && rd->ps;
}

// What went wrong in a call that returned done: its report, caught by trap, when it failed;
// else a number that is not finite in rd; empty when it went well.
inline std::string failureOf(int done, const Trap &trap, const RotCoilData *rd, const char *what)
{
    if (!done)
        return trap.message();
    if (!std::isfinite(rd->refr) || !std::isfinite(rd->length) ||
        RotCoilData_findNonFinite(rd).harmonic >= 0)
        return std::string(what) + " gives a number that is not finite";
    return std::string();
}

inline void raiseIf(const std::string &failure)
{
    if (!failure.empty())
        throw LibraryError(failure);
}

inline void requireFinite(double value, const char *name)
{
    if (!std::isfinite(value))
        throw py::value_error(std::string(name) + " must be a finite number");
}

// The ranges that the programs take for the same arguments (rotcoil's -l and -t, the
// report's and the series' radius in mm), so that a value the programs refuse is refused
// here too, as a ValueError naming the argument, before the library would report it in
// words of its own.
inline void requireWithin(double value, double low, double high, const char *name,
                          const char *unit)
{
    if (std::isfinite(value) && value >= low && value <= high)
        return;
    char text[160];
    snprintf(text, sizeof text, "%s must be a finite number from %g to %g %s", name, low, high,
             unit);
    throw py::value_error(text);
}

inline void requireLength(double length)
{
    requireWithin(length, 1e-4, 100.0, "length", "(m)");
}

inline void requireTarget(const std::array<double, 2> &target)
{
    requireWithin(target[0], -100.0, 100.0, "target Bx", "(T)");
    requireWithin(target[1], -100.0, 100.0, "target By", "(T)");
}

inline void requireRadius(double radius, const char *name)
{
    requireWithin(radius, 1e-6, 10.0, name, "(m)");
}

// A str, bytes or os.PathLike path as the library's text: the file system's own bytes, so
// that a name which is not UTF-8 (a str with surrogate escapes, or bytes) opens its file. A
// NUL inside would cut it short and name another file.
inline std::string pathText(const py::object &path)
{
    std::string text = py::bytes(py::module_::import("os").attr("fsencode")(path));
    if (text.find('\0') != std::string::npos)
        throw py::value_error("embedded null character in path");
    return text;
}

// Library text (a message, a path) as a str, decoded as os.fsdecode does: the bytes of a
// path in it come back as the name the caller gave, whatever their encoding.
inline py::str fsText(const std::string &text)
{
    PyObject *decoded =
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// A new numpy array holding a copy of m.
inline py::array_t<double> matrixArray(Matrix m)
{
    const py::ssize_t rows = Matrix_rows(m), cols = Matrix_cols(m);
    py::array_t<double> a({rows, cols});
    double *out = a.mutable_data();
    for (py::ssize_t r = 0; r < rows; r++)
        memcpy(out + r * cols, m[r], static_cast<size_t>(cols) * sizeof(double));
    return a;
}

// "b<n>" or "a<n>" (part 'b' or 'a').
inline std::string partName(char part, long long n)
{
    char name[32];
    snprintf(name, sizeof name, "%c%lld", part, n);
    return name;
}

// Refuses a harmonic number n of b<n> / a<n> (part 'b' or 'a') outside 1 .. nharm.
inline void requireHarmonic(int32_t n, int32_t nharm, char part)
{
    if (n < 1)
        throw py::index_error("harmonics are numbered from 1 (" + partName(part, 1) +
                              " the dipole), not " + std::to_string(n));
    if (n > nharm)
        throw py::index_error(partName(part, n) + " is beyond the " + std::to_string(nharm) +
                              " harmonic terms measured");
}

// Refuses a radius (m) at which no units can be given.
inline void requireRadius(double radius)
{
    if (!std::isfinite(radius) || radius <= 1e-10)
        throw py::value_error("radius must be a finite number of metres above 1e-10");
}

// Runs write(folder), the library's writing of a job's files into the folder named by
// folderObject, without the GIL under a trap; raises its report when it returns 0.
template <class Write> void writeIntoFolder(const py::object &folderObject, Write write)
{
    const std::string folder = pathText(folderObject);
    std::string failure;
    {
        py::gil_scoped_release nogil;
        Trap trap(false);
        if (!write(folder.c_str()))
            failure = trap.message(); // the write has reported why
    }
    raiseIf(failure);
}

/// The parts of the module defined beside the record's and the analysis': the series
/// (rotcoil.series, rotcoil.Series) and the per-record analysis (rotcoil.analyse_records).
void addSeries(py::module_ &m);
void addRecords(py::module_ &m);

} // namespace rotcoilpy

#endif
