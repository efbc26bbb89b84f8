"""The record from Python: loaders, transforms and field against generated magnets of known
harmonics, offset and roll, and against closed forms."""

import numpy as np
import pytest

import rotcoil
from conftest import JOBS, RAW_DIR

GRADIENT = 50.0
X0, Y0, ROLL = 57.2e-6, -31.6e-6, 3.84e-3
MAGNET = dict(gradient=GRADIENT, x0=X0, y0=Y0, roll=ROLL, records=1,
              normal_units=["2=-2.73", "5=5.36"], skew_units=["2=1.15"])


@pytest.fixture
def magnet(bench_file):
    return rotcoil.load_raw(bench_file(**MAGNET))


def test_centre_and_align_recover_offset_and_roll(magnet):
    assert (magnet.nrows, magnet.nharm, magnet.refr, magnet.length) == (1, 15, 0.02, 1.0)
    dx, dy = magnet.centre()
    angle = magnet.align()
    # The file holds 17 digits and five Newton steps converge far below a femtometre here.
    assert dx == pytest.approx(-X0, abs=1e-15)
    assert dy == pytest.approx(-Y0, abs=1e-15)
    assert angle == pytest.approx(-ROLL, abs=1e-15)
    units = magnet.units
    assert units[0, 0] == pytest.approx(GRADIENT, rel=1e-12)    # length 1 m
    assert units[2, 0] == pytest.approx(10000, rel=1e-12)
    assert units[3] == pytest.approx([-2.73, 1.15], abs=1e-9)
    assert units[6] == pytest.approx([5.36, 0.0], abs=1e-9)


def test_centre_on_a_dipole_target(magnet):
    # Where By = 0.1 T in a 50 T/m gradient: 2 mm right of the magnetic centre.
    dx, dy = magnet.centre(target=(0.0, 0.1))
    assert magnet.pn[0, 0] == pytest.approx(0.1, rel=1e-12)
    assert magnet.ps[0, 0] == pytest.approx(0.0, abs=1e-12)
    assert dx == pytest.approx(-X0 - 0.1 / GRADIENT, rel=2e-3)  # the sextupole feeds down


def test_transforms_move_the_field(magnet):
    z = np.array([0.0031 - 0.0017j, -0.0046 + 0.0022j, 0.0008 + 0.0051j])
    before = magnet.field(z.real, z.imag)
    moved = magnet.copy()
    moved.translate(0.0012, -0.0007)
    assert moved.field(z.real + 0.0012, z.imag - 0.0007) == pytest.approx(before, rel=1e-12)
    turned = magnet.copy()
    turned.rotate(0.35)
    w = z * np.exp(0.35j)
    # The pattern turns with the frame: By + i Bx is a function of z, turned as conj(B).
    assert np.conj(turned.field(w.real, w.imag)) == pytest.approx(
        np.conj(before) * np.exp(0.35j), rel=1e-12)
    # The originals are untouched.
    assert np.array_equal(magnet.field(z.real, z.imag), before)


def test_field_closed_form_and_vectorised_point_by_point(magnet):
    g, a = 41.7, -3.3
    pn = np.zeros((1, 15))
    pn[0, 1] = g
    ps = np.zeros((1, 15))
    ps[0, 1] = a
    magnet.pn = pn
    magnet.ps = ps
    rng = np.random.default_rng(13)
    x, y = rng.uniform(-0.02, 0.02, (2, 100000))
    # B_y + i B_x = (g + i a) z for a normal and skew quadrupole.
    assert np.array_equal(magnet.field(x, y), (g * x - a * y) + 1j * (g * y + a * x))

    real = rotcoil.load_raw(RAW_DIR / JOBS[0][0], JOBS[0][1])
    x, y = x[:50], y[:50]
    array = real.field(x, y)
    assert array.dtype == np.complex128 and array.shape == (50,)
    assert [real.field(float(p), float(q)) for p, q in zip(x, y)] == list(array)
    assert isinstance(real.field(0.001, 0.002), complex)
    # At the origin: By + i Bx = C_0.
    assert real.field(0, 0) == real.pn[0, 0] + 1j * real.ps[0, 0]
    # Broadcasting, and a scalar against an array.
    grid = real.field(x[:3, None], y[None, :4])
    assert grid.shape == (3, 4)
    assert grid[2, 1] == real.field(x[2], y[1])
    assert np.array_equal(real.field(x, 0.004), real.field(x, np.full(50, 0.004)))
    assert real.field(np.zeros((0, 2)), 0.0).shape == (0, 2)


def test_arrays_are_copies_written_back_only_by_assignment(magnet):
    pn = magnet.pn
    assert pn.dtype == np.float64 and pn.flags.writeable and pn.flags.owndata
    pn[0, 1] = 7.0
    assert magnet.pn[0, 1] != 7.0
    units = magnet.units
    magnet.pn = pn
    assert magnet.pn[0, 1] == 7.0
    assert np.array_equal(magnet.units, units)   # until to_units
    magnet.to_units()
    assert magnet.units[0, 0] == pytest.approx(7.0)
    magnet.ps = magnet.ps.tolist()               # any array-like of the shape
    with pytest.raises(ValueError, match=r"pn must have the shape \(1, 15\)"):
        magnet.pn = np.zeros((15,))
    with pytest.raises(ValueError, match="finite"):
        magnet.ps = np.full((1, 15), np.nan)


def test_units_and_si_round_trip_and_radius(magnet):
    units20 = magnet.units
    magnet.set_radius(0.01)
    assert magnet.refr == 0.01
    n = np.arange(15)
    # Units scale with (r2/r1)^(n - refp); the main field row does not change.
    assert magnet.units[1:, 0] == pytest.approx(units20[1:, 0] * 0.5 ** (n - 1), rel=1e-13)
    pn = magnet.pn
    magnet.to_si()
    assert magnet.pn == pytest.approx(pn, rel=1e-13, abs=1e-300)
    magnet.find_ref()
    assert (magnet.refp, magnet.refsk) == (1, 0)


def test_load_records_and_units(rotcoil_outputs):
    name, length, target = JOBS[2]
    average = rotcoil.load_raw(RAW_DIR / name, length)
    records = rotcoil.load_records(RAW_DIR / name, length)
    assert records.nrows == 8 and records.pn.shape == (8, 15) and records.units.shape == (16, 16)
    assert records.pn.mean(axis=0) == pytest.approx(average.pn[0], rel=1e-12, abs=1e-16)
    assert records.field(0.003, 0.001, row=7) != records.field(0.003, 0.001, row=0)

    back = rotcoil.load_units(rotcoil_outputs / f"{name}units20mm.csv", 0.02, length)
    res = rotcoil.analyse(RAW_DIR / name, length, target)
    assert (back.nrows, back.nharm, back.refp, back.refsk) == (1, 15, 1, 0)
    # The CSV holds 16 significant digits: a relative rounding of at most 5e-16.
    assert back.units == pytest.approx(res.units_ref, rel=1e-15, abs=1e-300)
    assert back.pn[0, 1] == pytest.approx(res.units_ref[0, 0] / length, rel=1e-15)

    # The radius is read from the name rotcoil gives its tables, unless given.
    for mm, units in ((20, res.units_ref), (10, res.units_10mm)):
        path = rotcoil_outputs / f"{name}units{mm}mm.csv"
        for named in (rotcoil.load_units(path, length), rotcoil.load_units(path, length=length),
                      rotcoil.load_units(path, mm / 1000, length),
                      rotcoil.load_units(path, length, refr=mm / 1000)):
            assert named.refr == mm / 1000
            assert np.array_equal(named.pn, rotcoil.load_units(path, mm / 1000, length).pn)
            assert named.units == pytest.approx(units, rel=1e-15, abs=1e-300)
    assert rotcoil.load_units(path).length == 1.0


def test_load_units_needs_a_radius_it_can_find(rotcoil_outputs, tmp_path):
    plain = tmp_path / "table.csv"
    plain.write_bytes((rotcoil_outputs / f"{JOBS[2][0]}units20mm.csv").read_bytes())
    with pytest.raises(ValueError, match=r"radius is not in the name '.*table.csv'"):
        rotcoil.load_units(plain, 0.0574)
    assert rotcoil.load_units(plain, 0.0574, refr=0.02).refr == 0.02
    for args, keywords in (((0.02, 0.0574), {"refr": 0.02}), ((0.0574,), {"length": 1.0}),
                           ((0.02, 0.0574, 1), {})):
        with pytest.raises(TypeError):
            rotcoil.load_units(plain, *args, **keywords)


def test_copy_is_independent(magnet):
    twin = magnet.copy()
    twin.rotate(0.1)
    assert not np.array_equal(twin.pn, magnet.pn)
    assert repr(magnet) == ("<rotcoil.Record nrows=1 nharm=15 refr=0.02 length=1 refp=1 "
                            "refsk=0>")
    import copy
    assert np.array_equal(copy.deepcopy(magnet).pn, magnet.pn)


def test_version_is_the_projects():
    import re
    from conftest import SOURCE_DIR
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    assert rotcoil.__version__ == re.search(r"project\(rotcoil VERSION (\S+)", cmake).group(1)
    assert rotcoil.harmonic_name(1) == "Quadrupole"
    assert rotcoil.harmonic_name(14) == "30-pole"
