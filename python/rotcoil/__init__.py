"""Rotating-coil harmonics of permanent-magnet quadrupoles.

The record of one magnet's field harmonics (load_raw, load_records, load_units), its
transforms and field, and the rotcoil program's analysis of a raw coil file (analyse), with
the same numbers as the programs; and rotcoil-sort's job (sort): measured magnets sorted onto
a lattice's quadrupole slots. Every failure raises rotcoil.Error with the library's message;
arrays are always copies of the library's numbers.

Thread safety: the functions and the methods release the GIL while the library works, so
several threads may load and analyse different files at once. A Record shared between
threads is safe too: its readers (pn, ps, units, field, copy) run side by side, its
transforms one at a time. verbose=True prints the loader's lines from C, which several
threads interleave.
"""

from ._rotcoil import (
    SECOND_RADIUS,
    Analysis,
    Error,
    Record,
    __version__,
    analyse,
    bounded_least_squares,
    harmonic_name,
    load_raw,
    load_records,
    load_units,
    sort,
)

for _cls in (Analysis, Error, Record):
    _cls.__module__ = __name__
del _cls

__all__ = [
    "SECOND_RADIUS",
    "Analysis",
    "Error",
    "Record",
    "__version__",
    "analyse",
    "bounded_least_squares",
    "harmonic_name",
    "load_raw",
    "load_records",
    "load_units",
    "sort",
]
