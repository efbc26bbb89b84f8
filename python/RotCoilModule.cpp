// rotcoil._rotcoil: the harmonics record and the magnet pipeline for Python and numpy.
//
// Every library call runs inside a RotCoilTrap on the calling thread, so a failed check
// never reaches the global hook (which would end the interpreter); its first message is
// raised as rotcoil.Error. Long calls release the GIL. A Record owns its RotCoilData; its
// transforms run on a copy that replaces the record only when the trap stayed clean and
// every number is finite, so a failed call leaves the record as it was. Arrays handed to
// Python are always copies: no numpy array ever points into library memory.
//
// Ownership: a Record frees its matrices when Python drops it; an Analysis frees its
// MagnetAnalysis the same way. Nothing else outlives a call.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "RotCoilBinding.h"
#include "analysis/MagnetAnalysis.h"
#include "record/RotCoilData.h"
#include "series/Series.h"
#include "support/Version.h"

namespace py = pybind11;
using namespace rotcoilpy;

void ShimModule_register(py::module_ &m); // ShimModule.cpp

namespace {

// --- Record ---

struct Record {
    RotCoilData rd = emptyRecord();
    // Readers (copies out, field) share it; transforms and write-backs take it alone. It is
    // taken only with the GIL released or for work that never waits for the GIL.
    mutable std::shared_mutex lock;

    Record() = default;
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() { RotCoilData_release(&rd); } // when Python drops it
};

// The record's counts, radius, length and reference, read under the lock (its matrix
// handles may be replaced as soon as this returns).
RotCoilData Record_snapshot(const Record &rec)
{
    std::shared_lock<std::shared_mutex> hold(rec.lock);
    return rec.rd;
}

void Record_checkRow(const Record &rec, int32_t row)
{
    const int32_t nrows = Record_snapshot(rec).nrows;
    if (row < 0 || row >= nrows)
        throw py::index_error("row " + std::to_string(row) + " out of range for a record of " +
                              std::to_string(nrows) + " rows");
}

// Runs op on a copy of rec's record and puts the copy in its place when op went well. op
// returns the operation's status: 1, or 0 once it has reported into the trap.
template <class Op> void Record_transform(Record &rec, const char *what, Op op)
{
    std::string failure;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::shared_mutex> hold(rec.lock);
        Trap trap(false);
        RotCoilData work = emptyRecord();
        RotCoilData_copy(&work, &rec.rd); // reports "Out of memory" when it gets no matrices
        const int done = recordComplete(&work) ? op(&work) : 0;
        failure = failureOf(done, trap, &work, what);
        if (failure.empty())
            std::swap(work, rec.rd);
        RotCoilData_release(&work);
    }
    raiseIf(failure);
}


enum class Loader { RAW, RAW_RECORDS, UNITS };

std::unique_ptr<Record> Record_load(Loader loader, const py::object &pathObject, double length,
                                   double refr, bool verbose)
{
    const std::string path = pathText(pathObject);
    requireLength(length);
    if (loader == Loader::UNITS)
        requireRadius(refr, "refr");
    auto rec = std::make_unique<Record>();
    std::string failure;
    {
        py::gil_scoped_release nogil;
        Trap trap(verbose);
        RotCoilData *rd = &rec->rd;
        int loaded;
        if (loader == Loader::RAW)
            loaded = RotCoilData_loadRaw(rd, path.c_str(), length);
        else if (loader == Loader::RAW_RECORDS)
            loaded = RotCoilData_loadRawRecords(rd, path.c_str(), length);
        else
            loaded = RotCoilData_load(rd, path.c_str(), refr, length);
        const std::string what = "'" + path + "'";
        failure = failureOf(loaded, trap, rd, what.c_str());
        if (!failure.empty())
            RotCoilData_release(rd);
    }
    raiseIf(failure);
    return rec;
}

std::unique_ptr<Record> Record_copy(const Record &rec)
{
    auto out = std::make_unique<Record>();
    bool done;
    {
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> hold(rec.lock);
        Trap trap(false); // a copy without memory reports, which must not reach the hook
        RotCoilData_copy(&out->rd, &rec.rd);
        done = recordComplete(&out->rd);
        if (!done)
            RotCoilData_release(&out->rd);
    }
    if (!done)
        throw LibraryError("Out of memory");
    return out;
}

// A copy of one of rec's matrices. The array is made before the lock is taken, since making
// it may run Python code (a collection) that could use the same record.
py::array_t<double> Record_matrix(const Record &rec, Matrix RotCoilData::*which)
{
    const RotCoilData now = Record_snapshot(rec);
    const bool units = which == &RotCoilData::u;
    const py::ssize_t rows = units ? now.nharm + 1 : now.nrows;
    const py::ssize_t cols = units ? 2 * static_cast<py::ssize_t>(now.nrows) : now.nharm;
    py::array_t<double> a({rows, cols});
    double *out = a.mutable_data();
    std::shared_lock<std::shared_mutex> hold(rec.lock);
    Matrix m = rec.rd.*which;
    for (py::ssize_t r = 0; r < rows; r++)
        memcpy(out + r * cols, m[r], static_cast<size_t>(cols) * sizeof(double));
    return a;
}

// rec.pn = a: the coefficients are replaced, u is left as it is (to_units recomputes it).
void Record_setCoefficients(Record &rec, Matrix RotCoilData::*which, const py::object &value,
                     const char *name)
{
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!a)
        throw py::type_error(std::string(name) + " must be an array of numbers");
    const RotCoilData now = Record_snapshot(rec);
    const py::ssize_t rows = now.nrows, cols = now.nharm;
    if (a.ndim() != 2 || a.shape(0) != rows || a.shape(1) != cols)
        throw py::value_error(std::string(name) + " must have the shape (" +
                              std::to_string(rows) + ", " + std::to_string(cols) + ")");
    const double *in = a.data();
    for (py::ssize_t i = 0; i < rows * cols; i++)
        if (!std::isfinite(in[i]))
            throw py::value_error(std::string(name) + " must hold finite numbers only");
    std::unique_lock<std::shared_mutex> hold(rec.lock);
    Matrix m = rec.rd.*which;
    for (py::ssize_t r = 0; r < rows; r++)
        memcpy(m[r], in + r * cols, static_cast<size_t>(cols) * sizeof(double));
}

// Both coordinates as contiguous float64 arrays of their broadcast shape.
std::array<py::array_t<double>, 2> broadcastPoints(const py::object &x, const py::object &y)
{
    py::module_ np = py::module_::import("numpy");
    py::object ax = np.attr("asarray")(x, "float64"), ay = np.attr("asarray")(y, "float64");
    py::object shape = np.attr("broadcast_shapes")(ax.attr("shape"), ay.attr("shape"));
    std::array<py::array_t<double>, 2> out;
    py::object *in[2] = {&ax, &ay};
    for (int k = 0; k < 2; k++) {
        py::object a = *in[k];
        py::object own = a.attr("shape");
        if (!own.equal(shape))
            a = np.attr("broadcast_to")(a, shape);
        out[static_cast<size_t>(k)] =
            py::array_t<double>::ensure(np.attr("ascontiguousarray")(a, "float64"));
    }
    return out;
}

// By + i Bx of row at each point, the library's loop over the points written straight into
// the complex array (real part By, imaginary part Bx).
py::object Record_field(const Record &rec, const py::object &x, const py::object &y, int32_t row)
{
    Record_checkRow(rec, row);
    py::module_ np = py::module_::import("numpy");
    const bool scalar = np.attr("ndim")(x).cast<int>() == 0 && np.attr("ndim")(y).cast<int>() == 0;
    std::array<py::array_t<double>, 2> points = broadcastPoints(x, y);
    py::array_t<std::complex<double>> field(points[0].request().shape);
    const double *px = points[0].data(), *py_ = points[1].data();
    std::complex<double> *out = field.mutable_data();
    const py::ssize_t count = points[0].size();
    bool finite = true;
    {
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> hold(rec.lock);
        double *parts = reinterpret_cast<double *>(out);
        RotCoilData_fieldAt(&rec.rd, row, px, py_, static_cast<size_t>(count), parts + 1, parts,
                            2);
        for (py::ssize_t i = 0; i < 2 * count; i++)
            finite = finite && std::isfinite(parts[i]);
    }
    if (!finite)
        throw LibraryError("field gives a number that is not finite");
    if (scalar)
        return py::cast(out[0]);
    py::object result = std::move(field);
    return result;
}

// --- Analysis ---

struct Analysis {
    std::string path; // ma.path points into it
    MagnetAnalysis ma;

    Analysis() { memset(&ma, 0, sizeof ma); }
    Analysis(const Analysis &) = delete;
    Analysis &operator=(const Analysis &) = delete;
    ~Analysis() { RotCoilData_release(&ma.rd); }
};

// Why the rotcoil program would refuse to write this analysis, in its own words (the
// report of the copy at 10 mm, caught by trap, when that fails); empty when it would write it.
std::string Analysis_unwritable(const MagnetAnalysis *ma, const Trap &trap)
{
    char why[TEXT_MESSAGE_ROOM] = "";
    RotCoilData second = emptyRecord();
    if (!MagnetAnalysis_at(ma, MAGNET_SECOND_RADIUS, &second))
        return trap.message();
    const bool writable = MagnetAnalysis_writable(ma, &second, why, sizeof why);
    RotCoilData_release(&second);
    return writable ? std::string() : std::string(why);
}

std::unique_ptr<Analysis> Analysis_run(const py::object &pathObject, double length,
                                  std::array<double, 2> target, bool verbose)
{
    requireLength(length);
    requireTarget(target);
    auto res = std::make_unique<Analysis>();
    res->path = pathText(pathObject);
    std::string failure;
    {
        py::gil_scoped_release nogil;
        Trap trap(verbose);
        MagnetAnalysis *ma = &res->ma;
        const int done =
            MagnetAnalysis_run(ma, res->path.c_str(), length, Complex{target[0], target[1]});
        failure = done ? Analysis_unwritable(ma, trap) : std::string(trap.message());
        if (failure.empty())
            failure = failureOf(done, trap, &ma->rd, "analyse");
        if (!failure.empty())
            RotCoilData_release(&ma->rd);
    }
    raiseIf(failure);
    return res;
}

py::array_t<double> Analysis_unitsAt(const Analysis &res, double radius)
{
    RotCoilData at = emptyRecord();
    std::string failure;
    {
        Trap trap(false);
        failure = failureOf(MagnetAnalysis_at(&res.ma, radius, &at), trap, &at, "units_10mm");
    }
    if (!failure.empty()) {
        RotCoilData_release(&at);
        throw LibraryError(failure);
    }
    py::array_t<double> units;
    try {
        units = matrixArray(at.u);
    } catch (...) {
        RotCoilData_release(&at);
        throw;
    }
    RotCoilData_release(&at);
    return units;
}

// Units of b<n> (skew 0) or a<n> (skew 1) at radius (m), as rotcoil computes the tables.
double Analysis_unit(const Analysis &res, int32_t n, double radius, int skew)
{
    requireHarmonic(n, res.ma.rd.nharm, skew ? 'a' : 'b');
    requireRadius(radius);
    RotCoilData at = emptyRecord();
    std::string failure;
    {
        Trap trap(false);
        failure = failureOf(MagnetAnalysis_at(&res.ma, radius, &at), trap, &at, "units");
    }
    const double unit = failure.empty() ? at.u[n][skew] : NAN;
    RotCoilData_release(&at);
    raiseIf(failure);
    return unit;
}

void Analysis_write(const Analysis &res, const py::object &folder)
{
    writeIntoFolder(folder,
                    [&res](const char *path) { return MagnetAnalysis_write(&res.ma, path); });
}

std::string Record_repr(const Record &rec)
{
    const RotCoilData rd = Record_snapshot(rec);
    char text[256];
    snprintf(text, sizeof text,
             "<rotcoil.Record nrows=%d nharm=%d refr=%.9g length=%.9g refp=%u refsk=%d>",
             rd.nrows, rd.nharm, rd.refr, rd.length, rd.refp, rd.refsk);
    return text;
}

} // namespace

void SortModule_register(py::module_ &m);

PYBIND11_MODULE(_rotcoil, m)
{
    m.doc() = "Rotating-coil harmonics of permanent-magnet quadrupoles (C++ core).";
    m.attr("__version__") = ROTCOIL_VERSION;
    m.attr("SECOND_RADIUS") = MAGNET_SECOND_RADIUS;
    ShimModule_register(m);
    // Held for the life of the process, as the translator below may run until its end.
    static PyObject *errorType =
        py::exception<LibraryError>(m, "Error", PyExc_RuntimeError).release().ptr();
    py::register_exception_translator([](std::exception_ptr caught) {
        try {
            if (caught)
                std::rethrow_exception(caught);
        } catch (const LibraryError &error) {
            // The message may quote a path whose bytes are not UTF-8.
            PyObject *message = PyUnicode_DecodeFSDefault(error.what());
            if (message) {
                PyErr_SetObject(errorType, message);
                Py_DECREF(message);
            }
        }
    });

    py::class_<Record>(m, "Record",
                       "The harmonics of one magnet: per data row the coefficients pn + i ps "
                       "(T/m^n) and the units table.")
        .def_property_readonly("nrows", [](const Record &r) { return Record_snapshot(r).nrows; })
        .def_property_readonly("nharm", [](const Record &r) { return Record_snapshot(r).nharm; })
        .def_property_readonly("refr", [](const Record &r) { return Record_snapshot(r).refr; })
        .def_property_readonly("length", [](const Record &r) { return Record_snapshot(r).length; })
        .def_property_readonly("refp", [](const Record &r) { return Record_snapshot(r).refp; })
        .def_property_readonly("refsk", [](const Record &r) { return Record_snapshot(r).refsk; })
        .def_property(
            "pn", [](const Record &r) { return Record_matrix(r, &RotCoilData::pn); },
            [](Record &r, const py::object &a) {
                Record_setCoefficients(r, &RotCoilData::pn, a, "pn");
            },
            "Normal coefficients (nrows, nharm), T/m^n: a copy; assigning writes them back "
            "(units unchanged until to_units).")
        .def_property(
            "ps", [](const Record &r) { return Record_matrix(r, &RotCoilData::ps); },
            [](Record &r, const py::object &a) {
                Record_setCoefficients(r, &RotCoilData::ps, a, "ps");
            },
            "Skew coefficients (nrows, nharm), T/m^n: a copy, as pn.")
        .def_property_readonly(
            "units", [](const Record &r) { return Record_matrix(r, &RotCoilData::u); },
            "The units table (nharm + 1, 2 nrows), a copy: row 0 the integrated main field, "
            "row n + 1 normal units in column r and skew units in column nrows + r.")
        .def(
            "centre",
            [](Record &r, std::array<double, 2> target, int32_t row) {
                requireFinite(target[0], "target Bx");
                requireFinite(target[1], "target By");
                Record_checkRow(r, row);
                double shift[2] = {0.0, 0.0};
                Record_transform(r, "centre", [&](RotCoilData *rd) {
                    // Each step divides by |C_1|^2.
                    if (!RotCoilData_canCentre(rd, row)) {
                        RotCoilData_report("Cannot centre row %d: no quadrupole term",
                                           static_cast<int>(row));
                        return 0;
                    }
                    return RotCoilData_centre(rd, target[0], target[1], shift, row);
                });
                return py::make_tuple(shift[0], shift[1]);
            },
            py::arg("target") = std::array<double, 2>{0.0, 0.0}, py::arg("row") = 0,
            "Moves the origin to where row's dipole equals target (Bx, By) tesla; returns the "
            "total displacement (dx, dy), m.")
        .def(
            "align",
            [](Record &r, int32_t row) {
                Record_checkRow(r, row);
                double angle = 0.0;
                Record_transform(r, "align", [&](RotCoilData *rd) {
                    return RotCoilData_align(rd, &angle, row);
                });
                return angle;
            },
            py::arg("row") = 0,
            "Rotates so that row's main harmonic is normal and positive; returns the angle, rad.")
        .def(
            "translate",
            [](Record &r, double dx, double dy) {
                requireFinite(dx, "dx");
                requireFinite(dy, "dy");
                Record_transform(r, "translate", [&](RotCoilData *rd) {
                    return RotCoilData_translate(rd, dx, dy);
                });
            },
            py::arg("dx"), py::arg("dy"), "Moves the field pattern by +(dx, dy) metres.")
        .def(
            "rotate",
            [](Record &r, double theta) {
                requireFinite(theta, "theta");
                Record_transform(r, "rotate", [&](RotCoilData *rd) {
                    return RotCoilData_rotate(rd, theta);
                });
            },
            py::arg("theta"), "Turns the field pattern by theta radians counter-clockwise.")
        .def(
            "to_units",
            [](Record &r) { Record_transform(r, "to_units", RotCoilData_toUnits); },
            "Recomputes the units table from pn, ps and refr.")
        .def(
            "to_si", [](Record &r) { Record_transform(r, "to_si", RotCoilData_toSI); },
            "Recomputes pn, ps from the units table.")
        .def(
            "find_ref",
            [](Record &r) {
                Record_transform(r, "find_ref", [](RotCoilData *rd) {
                    RotCoilData_findRef(rd); // cannot fail
                    return 1;
                });
            },
            "Sets refp, refsk to the strongest harmonic of row 0 at refr (units unchanged).")
        .def(
            "set_radius",
            [](Record &r, double radius) {
                requireRadius(radius, "r");
                Record_transform(r, "set_radius", [&](RotCoilData *rd) {
                    rd->refr = radius;
                    return RotCoilData_toUnits(rd);
                });
            },
            py::arg("r"), "refr = r (m), then to_units.")
        .def("field", Record_field, py::arg("x"), py::arg("y"), py::arg("row") = 0,
             "By + i Bx (tesla) of row at x, y (metres; floats or arrays, broadcast).")
        .def("copy", Record_copy, "An independent copy.")
        .def("__copy__", Record_copy)
        .def("__deepcopy__", [](const Record &r, const py::object &) { return Record_copy(r); })
        .def("__repr__", Record_repr);

    py::class_<Analysis>(m, "Analysis",
                         "One magnet loaded, centred and aligned as the rotcoil program does.")
        .def_property_readonly("path", [](const Analysis &a) { return fsText(a.path); })
        .def_property_readonly(
            "offset_x_um", [](const Analysis &a) { return MagnetAnalysis_offsetUm(a.ma.shift[0]); },
            "Where the magnetic centre lies, seen from the coil axis: x, um (-dx).")
        .def_property_readonly(
            "offset_y_um", [](const Analysis &a) { return MagnetAnalysis_offsetUm(a.ma.shift[1]); },
            "The same in y, um (-dy).")
        .def_property_readonly(
            "roll_mrad", [](const Analysis &a) { return MagnetAnalysis_rollMrad(a.ma.angle); },
            "The magnet's roll, mrad, positive counter-clockwise (-angle).")
        .def_property_readonly("dx", [](const Analysis &a) { return a.ma.shift[0]; },
                               "The note's DX: the centring displacement, m.")
        .def_property_readonly("dy", [](const Analysis &a) { return a.ma.shift[1]; },
                               "The note's DY, m.")
        .def_property_readonly("angle", [](const Analysis &a) { return a.ma.angle; },
                               "The note's rotation that made the main harmonic normal, rad.")
        .def_property_readonly("degrees", [](const Analysis &a) { return a.ma.degrees; })
        .def_property_readonly("refr", [](const Analysis &a) { return a.ma.rd.refr; })
        .def_property_readonly("nharm", [](const Analysis &a) { return a.ma.rd.nharm; })
        .def_property_readonly("records", [](const Analysis &a) { return a.ma.records; })
        .def(
            "b",
            [](const Analysis &a, int32_t n, double radius) {
                return Analysis_unit(a, n, radius, 0);
            },
            py::arg("n"), py::arg("radius"),
            "Normal units of b<n> (b1 dipole, b2 quadrupole, b3 sextupole, ...) at radius, m.")
        .def(
            "a",
            [](const Analysis &a, int32_t n, double radius) {
                return Analysis_unit(a, n, radius, 1);
            },
            py::arg("n"), py::arg("radius"), "Skew units of a<n> at radius, m.")
        .def_property_readonly(
            "units_ref", [](const Analysis &a) { return matrixArray(a.ma.rd.u); },
            "The units table (nharm + 1, 2) at the measured radius, a copy.")
        .def_property_readonly(
            "units_10mm",
            [](const Analysis &a) { return Analysis_unitsAt(a, MAGNET_SECOND_RADIUS); },
            "The units table (nharm + 1, 2) at 10 mm, a copy.")
        .def("write", Analysis_write, py::arg("folder") = ".",
             "Writes the rotcoil program's four files for this magnet into folder.");

    m.def(
        "load_raw",
        [](const py::object &path, double length, bool verbose) {
            return Record_load(Loader::RAW, path, length, 1.0, verbose);
        },
        py::arg("path"), py::arg("length") = 1.0, py::kw_only(), py::arg("verbose") = false,
        "A raw coil file as one data row, the average of its records.");
    m.def(
        "load_records",
        [](const py::object &path, double length, bool verbose) {
            return Record_load(Loader::RAW_RECORDS, path, length, 1.0, verbose);
        },
        py::arg("path"), py::arg("length") = 1.0, py::kw_only(), py::arg("verbose") = false,
        "A raw coil file with one data row per record.");
    m.def(
        "_load_units",
        [](const py::object &path, const py::object &refr, double length, bool verbose) {
            double radius = 0.0;
            if (refr.is_none()) {
                // rotcoil names its tables <name>units<R>mm.csv.
                radius = Series_unitsCsvRadiusMm(pathText(path).c_str()) / 1000;
                if (radius == 0.0)
                    throw py::value_error("the radius is not in the name '" +
                                          std::string(py::str(fsText(pathText(path)))) +
                                          "' (<name>units<R>mm.csv): give refr");
            } else
                radius = refr.cast<double>();
            return Record_load(Loader::UNITS, path, length, radius, verbose);
        },
        py::arg("csv_path"), py::arg("refr"), py::arg("length"), py::arg("verbose"));
    m.def("analyse", Analysis_run, py::arg("path"), py::arg("length") = 1.0,
          py::arg("target") = std::array<double, 2>{0.0, 0.0}, py::kw_only(),
          py::arg("verbose") = false,
          "The rotcoil program's road for one raw file (load, centre on target (Bx, By), "
          "align), writing nothing.");
    m.def(
        "harmonic_name",
        [](int32_t n) {
            // The name counts 2(n + 1) poles, which must be a positive int.
            constexpr int32_t last = INT32_MAX / 2 - 1;
            if (n < 0 || n > last)
                throw py::value_error("n must be from 0 to " + std::to_string(last));
            char scratch[32];
            return std::string(RotCoilData_harmonicName(n, scratch, sizeof scratch));
        },
        py::arg("n"), "The name of harmonic n: 0 Dipole, 1 Quadrupole, ..., 6 14-pole.");

    addSeries(m);
    addRecords(m);
    SortModule_register(m); // rotcoil.sort, in SortModule.cpp
}
