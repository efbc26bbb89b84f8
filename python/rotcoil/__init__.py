"""Rotating-coil harmonics of permanent-magnet quadrupoles.

The record of one magnet's field harmonics (load_raw, load_records, load_units), its
transforms and field; the rotcoil program's analysis of a raw coil file (analyse),
rotcoil-report's analysis of every record (analyse_records), rotcoil-series' judgement of a
production series (series) and rotcoil-sort's job (sort): measured magnets sorted onto a
lattice's quadrupole slots; all with the same numbers as the programs. Every failure raises
rotcoil.Error with the library's message; arrays are always copies of the library's numbers.

Names and signs are the tools' own (docs/conventions.md): b<n> / a<n> is the normal / skew
2n-pole (b1 dipole, b2 quadrupole, b3 sextupole); offset_x_um, offset_y_um is where the
magnetic centre lies, seen from the coil axis, and roll_mrad the magnet's roll, positive
counter-clockwise. dx, dy and angle are the note's displacement and rotation: their negatives.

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
    RecordsAnalysis,
    Series,
    __version__,
    _load_units,
    analyse,
    analyse_records,
    bounded_least_squares,
    harmonic_name,
    load_raw,
    load_records,
    series,
    sort,
)


def load_units(csv_path, *args, length=None, refr=None, verbose=False):
    """A units CSV written by rotcoil: load_units(path, length), the radius (m) taken from
    the name <name>units<R>mm.csv unless refr is given. The older form load_units(path,
    refr, length) is still read so. length is the nominal magnet length, m (default 1)."""
    if len(args) > 2:
        raise TypeError(f"load_units takes at most 3 positional arguments ({len(args) + 1} given)")
    if len(args) == 2:
        if length is not None or refr is not None:
            raise TypeError("load_units(path, refr, length) takes no refr= or length= beside them")
        refr, length = args
    elif len(args) == 1:
        if length is not None:
            raise TypeError("load_units got length twice")
        length = args[0]
    return _load_units(csv_path, refr, 1.0 if length is None else length, verbose)


for _cls in (Analysis, Error, Record, RecordsAnalysis, Series):
    _cls.__module__ = __name__
del _cls

__all__ = [
    "SECOND_RADIUS",
    "Analysis",
    "Error",
    "Record",
    "RecordsAnalysis",
    "Series",
    "__version__",
    "analyse",
    "analyse_records",
    "bounded_least_squares",
    "harmonic_name",
    "load_raw",
    "load_records",
    "load_units",
    "series",
    "sort",
]
