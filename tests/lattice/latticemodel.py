"""An exact model of a thin-lens FODO lattice in numpy, for checking rotcoil-sort: its
periodic (or transfer-line) Twiss functions from transfer matrices, its optics table written
as MAD-X writes TFS, and the exact beta-beat and closed orbit of the lattice with measured
magnets in its slots (perturbed one-turn matrices and maps, no linear approximation)."""

import numpy as np


class Fodo:
    """A ring of `cells` FODO cells: QF (thin), drift, QD (thin), drift; the focusing and
    defocusing strengths differ so that the tunes split. Rows: a start marker, then per cell
    QF.<c>, D.<c>a, QD.<c>, D.<c>b, then an end marker."""

    def __init__(self, cells=18, drift=2.3, kf=0.47, kd=-0.43):
        self.rows = [("RING$START", "MARKER", 0.0, 0.0)]
        for c in range(1, cells + 1):
            self.rows += [
                ("QF.%d" % c, "QUADRUPOLE", 0.0, kf),
                ("D.%da" % c, "DRIFT", drift, 0.0),
                ("QD.%d" % c, "QUADRUPOLE", 0.0, kd),
                ("D.%db" % c, "DRIFT", drift, 0.0),
            ]
        self.rows.append(("RING$END", "MARKER", 0.0, 0.0))
        self.names = [r[0] for r in self.rows]
        self.s = np.cumsum([r[2] for r in self.rows])
        self.k1l = np.array([r[3] for r in self.rows])
        self.slots = [i for i, r in enumerate(self.rows) if r[1] == "QUADRUPOLE"]

    def matrices(self, plane, dk=None):
        """The transfer matrix of every row's element; dk adds to K1L (per row)."""
        out = []
        for i, (_, _, length, k1l) in enumerate(self.rows):
            k = k1l + (dk[i] if dk is not None else 0.0)
            k = k if plane == 0 else -k
            out.append(np.array([[1.0, length], [0.0, 1.0]]) if length else
                       np.array([[1.0, 0.0], [-k, 1.0]]))
        return out

    def twiss(self, plane, dk=None, start=None):
        """beta, alpha, phase (2 pi units) at the end of every row, and the tune: periodic
        for a ring, from start = (beta, alpha) for a line."""
        ms = self.matrices(plane, dk)
        if start is None:
            one = np.eye(2)
            for m in ms:
                one = m @ one
            cos_mu = (one[0, 0] + one[1, 1]) / 2
            assert abs(cos_mu) < 1, "unstable lattice"
            mu = np.arccos(cos_mu)
            if one[0, 1] < 0:
                mu = 2 * np.pi - mu
            beta, alpha = one[0, 1] / np.sin(mu), (one[0, 0] - one[1, 1]) / (2 * np.sin(mu))
        else:
            beta, alpha = start
        sigma = np.array([[beta, -alpha], [-alpha, (1 + alpha * alpha) / beta]])
        betas, alphas, phases, phase = [], [], [], 0.0
        for m in ms:
            step = np.arctan2(m[0, 1], m[0, 0] * sigma[0, 0] + m[0, 1] * sigma[0, 1])
            phase += step if step >= 0 else step + np.pi
            sigma = m @ sigma @ m.T
            betas.append(sigma[0, 0])
            alphas.append(-sigma[0, 1])
            phases.append(phase / (2 * np.pi))
        return np.array(betas), np.array(alphas), np.array(phases), phase / (2 * np.pi)

    def write_tfs(self, path, line_start=None):
        """The table as MAD-X's TWISS writes it, with an extra column (DX) and the tunes."""
        bx, ax, mx, qx = self.twiss(0, start=line_start and line_start[0])
        by, ay, my, qy = self.twiss(1, start=line_start and line_start[1])
        head = ['@ NAME             %05s "TWISS"', '@ TYPE             %05s "TWISS"',
                '@ Q1               %%le %.12f' % qx, '@ Q2               %%le %.12f' % qy,
                '@ LENGTH           %%le %.12f' % self.s[-1],
                '* NAME KEYWORD S L BETX ALFX MUX BETY ALFY MUY DX K1L',
                '$ %s %s %le %le %le %le %le %le %le %le %le %le']
        body = []
        for i, (name, keyword, length, k1l) in enumerate(self.rows):
            body.append(' "%s" "%s" %.15g %.15g %.15g %.15g %.15g %.15g %.15g %.15g 0 %.15g'
                        % (name, keyword, self.s[i], length, bx[i], ax[i], mx[i], by[i], ay[i],
                           my[i], k1l))
        with open(path, "w") as f:
            f.write("\n".join(head + body) + "\n")
        return qx, qy

    def perturbed(self, dev, x0, y0):
        """Per row: dK1L of gradient errors dev (relative, per slot) and the magnets'
        centres x0, y0 (m, per slot)."""
        dk, ox, oy = np.zeros(len(self.rows)), np.zeros(len(self.rows)), np.zeros(len(self.rows))
        for j, i in enumerate(self.slots):
            dk[i], ox[i], oy[i] = self.k1l[i] * dev[j], x0[j], y0[j]
        return dk, ox, oy

    def exact_beat(self, plane, dev, start=None):
        """beta_perturbed / beta - 1 at every row."""
        dk, _, _ = self.perturbed(dev, np.zeros(len(dev)), np.zeros(len(dev)))
        b0 = self.twiss(plane, start=start)[0]
        b1 = self.twiss(plane, dk, start=start)[0]
        return b1 / b0 - 1

    def exact_orbit(self, plane, dev, x0, y0, line=False):
        """The closed orbit (ring) or the trajectory from x = x' = 0 (line), m, at every
        row, of displaced quadrupoles whose strengths carry their gradient errors too."""
        dk, ox, oy = self.perturbed(dev, x0, y0)
        offset = ox if plane == 0 else oy
        ms = self.matrices(plane, dk)
        kicks = []
        for i, (_, _, length, k1l) in enumerate(self.rows):
            k = (k1l + dk[i]) * (1 if plane == 0 else -1)
            # x' -> x' - k (x - x0): the affine part k x0.
            kicks.append(np.array([0.0, k * offset[i]]) if not length else np.zeros(2))
        if line:
            z = np.zeros(2)
        else:
            one, c = np.eye(2), np.zeros(2)
            for m, kick in zip(ms, kicks):
                one, c = m @ one, m @ c + kick
            z = np.linalg.solve(np.eye(2) - one, c)
        out = []
        for m, kick in zip(ms, kicks):
            z = m @ z + kick
            out.append(z[0])
        return np.array(out)


def rms(v):
    return float(np.sqrt(np.mean(np.square(v))))


def series_csv(path, magnets, nharm=6, nominal=2.5):
    """series.csv as rotcoil-series writes it, for magnets given as dicts with name, dev,
    x_um, y_um, roll_mrad and optionally status, b (normal units), a (skew units)."""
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
