// rotcoil._rotcoil's part of the shimming library: its bounded least-squares solver, so that
// Python's tests can hold it against SciPy and scripts can use it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "shim/Bvls.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::array_t<double> boundedLeastSquares(const Array &a, const Array &b, const Array &lower,
                                        const Array &upper)
{
    if (a.ndim() != 2 || b.ndim() != 1 || lower.ndim() != 1 || upper.ndim() != 1)
        throw py::value_error("a must be 2-D, b, lower and upper 1-D");
    const py::ssize_t rows = a.shape(0), cols = a.shape(1);
    if (b.shape(0) != rows || lower.shape(0) != cols || upper.shape(0) != cols)
        throw py::value_error("b must have a's rows, lower and upper its columns");
    if (rows > std::numeric_limits<int32_t>::max() || cols > std::numeric_limits<int32_t>::max())
        throw py::value_error("a is too large");
    py::array_t<double> x(cols);
    int status;
    {
        py::gil_scoped_release nogil;
        status = Bvls_solve(static_cast<int32_t>(rows), static_cast<int32_t>(cols), a.data(),
                            b.data(), lower.data(), upper.data(), x.mutable_data());
    }
    if (status == BVLS_NO_MEMORY)
        throw std::bad_alloc();
    if (status != BVLS_SOLVED)
        throw py::value_error(std::string("bounded_least_squares: ") + BvlsStatus_text(status));
    return x;
}

} // namespace

void ShimModule_register(py::module_ &m)
{
    m.def("bounded_least_squares", &boundedLeastSquares, py::arg("a"), py::arg("b"),
          py::arg("lower"), py::arg("upper"),
          "x minimising |a x - b| subject to lower <= x <= upper (infinities allowed), by the "
          "exact active-set method of Stark and Parker that rotcoil-shim solves with. Raises "
          "ValueError for shapes that do not fit, numbers that are not finite, lower > upper, "
          "or no convergence.");
}
