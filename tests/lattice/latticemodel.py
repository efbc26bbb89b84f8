"""An exact model of a thin-lens FODO lattice in numpy, for checking rotcoil-sort: its
periodic (or transfer-line) Twiss functions from transfer matrices, its optics table written
as MAD-X's TWISS writes it, and the exact beta-beat and closed orbit with measured magnets in
its slots, from the perturbed one-turn matrices and maps (no linear approximation). Every
function takes a batch of K assignments at once: errors of shape (K, slots)."""

import numpy as np


class Fodo:
    """A ring (or line) of `cells` FODO cells: QF.<c> (thin), a drift, QD.<c> (thin), a
    drift; the focusing and defocusing strengths differ so that the tunes split. Rows: a
    start marker, the cells, an end marker."""

    def __init__(self, cells=18, drift=2.3, kf=0.47, kd=-0.43):
        self.rows = [("RING$START", "MARKER", 0.0, 0.0)]
        for c in range(1, cells + 1):
            self.rows += [("QF.%d" % c, "QUADRUPOLE", 0.0, kf), ("D.%da" % c, "DRIFT", drift, 0.0),
                          ("QD.%d" % c, "QUADRUPOLE", 0.0, kd), ("D.%db" % c, "DRIFT", drift, 0.0)]
        self.rows.append(("RING$END", "MARKER", 0.0, 0.0))
        self.names = [r[0] for r in self.rows]
        self.length = np.array([r[2] for r in self.rows])
        self.s = np.cumsum(self.length)
        self.k1l = np.array([r[3] for r in self.rows])
        self.slots = [i for i, r in enumerate(self.rows) if r[1] == "QUADRUPOLE"]

    def _strengths(self, plane, dk):
        """K1L of every row in the plane's sign (K, rows): + focuses."""
        k = self.k1l[None, :] + (dk if dk is not None else 0.0)
        return k if plane == 0 else -k

    def _matrices(self, plane, dk):
        """Transfer matrices (K, rows, 2, 2)."""
        k = self._strengths(plane, dk)
        m = np.zeros(k.shape + (2, 2))
        m[..., 0, 0] = m[..., 1, 1] = 1.0
        m[..., 0, 1] = self.length[None, :]
        m[..., 1, 0] = np.where(self.length[None, :] > 0, 0.0, -k)
        return m

    def twiss(self, plane, dk=None, start=None):
        """beta, alpha, phase (2 pi units) at the end of every row (K, rows), and the tune:
        periodic for a ring, from start = (beta, alpha) for a line."""
        dk = np.zeros((1, len(self.rows))) if dk is None else np.atleast_2d(dk)
        ms = self._matrices(plane, dk)
        count = ms.shape[0]
        if start is None:
            one = np.broadcast_to(np.eye(2), (count, 2, 2)).copy()
            for i in range(ms.shape[1]):
                one = ms[:, i] @ one
            cos_mu = (one[:, 0, 0] + one[:, 1, 1]) / 2
            assert np.all(np.abs(cos_mu) < 1), "unstable lattice"
            mu = np.arccos(cos_mu)
            mu = np.where(one[:, 0, 1] < 0, 2 * np.pi - mu, mu)
            beta = one[:, 0, 1] / np.sin(mu)
            alpha = (one[:, 0, 0] - one[:, 1, 1]) / (2 * np.sin(mu))
        else:
            beta, alpha = np.full(count, start[0]), np.full(count, start[1])
        sigma = np.zeros((count, 2, 2))
        sigma[:, 0, 0], sigma[:, 0, 1], sigma[:, 1, 0] = beta, -alpha, -alpha
        sigma[:, 1, 1] = (1 + alpha * alpha) / beta
        betas, alphas, phases = [], [], []
        phase = np.zeros(count)
        for i in range(ms.shape[1]):
            m = ms[:, i]
            step = np.arctan2(m[:, 0, 1], m[:, 0, 0] * sigma[:, 0, 0] + m[:, 0, 1] * sigma[:, 0, 1])
            phase = phase + np.where(step >= 0, step, step + np.pi)
            sigma = m @ sigma @ np.swapaxes(m, 1, 2)
            betas.append(sigma[:, 0, 0])
            alphas.append(-sigma[:, 0, 1])
            phases.append(phase / (2 * np.pi))
        return (np.array(betas).T, np.array(alphas).T, np.array(phases).T, phase / (2 * np.pi))

    def write_tfs(self, path, line_start=None):
        """The table as MAD-X's TWISS writes it, with an extra column (DX) and the tunes (for
        a line, line_start = ((betx, alfx), (bety, alfy)) and the phase of the whole line)."""
        starts = line_start or (None, None)
        bx, ax, mx, qx = (v[0] for v in self.twiss(0, start=starts[0]))
        by, ay, my, qy = (v[0] for v in self.twiss(1, start=starts[1]))
        head = ['@ NAME             %05s "TWISS"', '@ TYPE             %05s "TWISS"',
                '@ Q1               %%le %.15g' % qx, '@ Q2               %%le %.15g' % qy,
                '@ LENGTH           %%le %.15g' % self.s[-1],
                '* NAME KEYWORD S L BETX ALFX MUX BETY ALFY MUY DX K1L',
                '$ %s %s %le %le %le %le %le %le %le %le %le %le']
        body = [' "%s" "%s" %.15g %.15g %.15g %.15g %.15g %.15g %.15g %.15g 0 %.15g'
                % (name, keyword, self.s[i], length, bx[i], ax[i], mx[i], by[i], ay[i], my[i], k1l)
                for i, (name, keyword, length, k1l) in enumerate(self.rows)]
        with open(path, "w") as f:
            f.write("\n".join(head + body) + "\n")

    def _per_row(self, per_slot):
        """Values per slot (K, slots) spread to every row (K, rows), zero elsewhere."""
        per_slot = np.atleast_2d(per_slot)
        out = np.zeros((per_slot.shape[0], len(self.rows)))
        out[:, self.slots] = per_slot
        return out

    def exact_beat(self, plane, dev, start=None):
        """beta_perturbed / beta - 1 at every row (K, rows), for relative gradient errors
        dev (K, slots) of the magnets in the slots."""
        dk = self._per_row(dev) * self.k1l[None, :]
        b0 = self.twiss(plane, start=start)[0]
        return self.twiss(plane, dk, start=start)[0] / b0 - 1

    def exact_orbit(self, plane, dev, x0, y0, line=False):
        """The closed orbit (ring) or the trajectory from x = x' = 0 (line), m, at every row
        (K, rows), of magnets whose centres sit at x0, y0 (K, slots; m) and whose strengths
        carry their gradient errors dev too."""
        dk = self._per_row(dev) * self.k1l[None, :]
        offset = self._per_row(x0 if plane == 0 else y0)
        ms = self._matrices(plane, dk)
        k = self._strengths(plane, dk)
        # A thin lens turns x' into x' - k (x - x0): its affine part is k x0.
        kicks = np.where(self.length[None, :] > 0, 0.0, k * offset)
        count = ms.shape[0]
        z = np.zeros((count, 2))
        if not line:
            one = np.broadcast_to(np.eye(2), (count, 2, 2)).copy()
            c = np.zeros((count, 2))
            for i in range(ms.shape[1]):
                one = ms[:, i] @ one
                c = np.einsum("kab,kb->ka", ms[:, i], c)
                c[:, 1] += kicks[:, i]
            z = np.linalg.solve(np.eye(2)[None] - one, c[..., None])[..., 0]
        out = []
        for i in range(ms.shape[1]):
            z = np.einsum("kab,kb->ka", ms[:, i], z)
            z[:, 1] += kicks[:, i]
            out.append(z[:, 0])
        return np.array(out).T


def rms(v, axis=-1):
    return np.sqrt(np.mean(np.square(v), axis=axis))


def series_csv(path, magnets, nharm=6, nominal=2.5):
    """series.csv as rotcoil-series writes it, for magnets given as dicts with name, dev,
    x_um, y_um, roll_mrad and optionally status, b and a (normal and skew units)."""
    head = ["magnet", "file", "status", "records", "main", "main_dev_rel", "offset_x_um",
            "offset_y_um", "offset_um", "roll_mrad"]
    head += ["b%d" % (k + 1) for k in range(nharm)] + ["a%d" % (k + 1) for k in range(nharm)]
    lines = [",".join(head + ["failed"])]
    for m in magnets:
        b = list(m.get("b", [0.0] * nharm))
        b[1] = 10000
        a = list(m.get("a", [0.0] * nharm))
        fields = [m["name"], m["name"] + ".dat", m.get("status", "pass"), "4",
                  "%.10g" % (nominal * (1 + m["dev"])), "%.10g" % m["dev"], "%.10g" % m["x_um"],
                  "%.10g" % m["y_um"], "%.10g" % np.hypot(m["x_um"], m["y_um"]),
                  "%.10g" % m["roll_mrad"]]
        fields += ["%.10g" % v for v in b] + ["%.10g" % v for v in a] + [""]
        lines.append(",".join(fields))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
