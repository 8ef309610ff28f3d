"""Reads a result file with scipy's independent MAT reader and compares it
with the expectations given as JSON on the command line.

Usage: check_result.py FILE.mat '{"aclass": [...], "names": [...], ...}'

Keys (all optional): aclass, names, descriptions (lists of strings),
dataInfo (one list of four numbers per variable), data_1 (list of rows of
the stored N1 x 2 matrix), data_2 (list of columns, one per time point),
data_2_columns (number of time points), data_2_dtype ("float64"/"float32"),
time (absolute times of the points, after summing differences when the file
holds them). Exits 0 when everything matches; prints what differs otherwise.
"""
import json
import sys

import numpy as np
import scipy.io


def strings(chars, by_columns):
    """Strings of a char matrix: its columns (or rows), cut at the first NUL."""
    a = np.asarray(chars)
    if a.size == 0:
        return [""] * (a.shape[1] if by_columns and a.ndim == 2 else 0)
    if by_columns:
        a = a.T
    out = []
    for row in a:
        s = "".join(str(c) for c in row)
        out.append(s.split("\0")[0])
    return out


def main():
    path = sys.argv[1]
    expect = json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}
    m = scipy.io.loadmat(path, chars_as_strings=False)
    problems = []

    def check(key, got):
        if key in expect and expect[key] != got:
            problems.append("%s: expected %r, got %r" % (key, expect[key], got))

    aclass = [s.rstrip() for s in strings(m["Aclass"], by_columns=False)]
    names = strings(m["name"], by_columns=True)
    descriptions = strings(m["description"], by_columns=True)
    info = np.asarray(m["dataInfo"])
    d1 = np.asarray(m["data_1"])
    d2 = np.asarray(m["data_2"])
    n_var = info.shape[1]
    if len(names) != n_var or len(descriptions) != n_var:
        problems.append("names/descriptions/dataInfo disagree: %d %d %d" % (len(names), len(descriptions), n_var))
    if d1.ndim != 2 or d1.shape[1] != 2:
        problems.append("data_1 shape %r" % (d1.shape,))
    check("aclass", aclass)
    check("names", names)
    check("descriptions", descriptions)
    check("dataInfo", info.T.astype(int).tolist())
    check("data_1", d1.tolist())
    check("data_2_columns", int(d2.shape[1]) if d2.ndim == 2 else 0)
    check("data_2_dtype", str(d2.dtype))
    if "data_2" in expect:
        got = d2.T.tolist()
        want = expect["data_2"]
        if len(got) != len(want) or not np.allclose(np.array(got, dtype=float), np.array(want, dtype=float),
                                                   rtol=1e-6, atol=0):
            problems.append("data_2: expected %r, got %r" % (want, got))
    if "time" in expect:
        t = d2[0, :].astype(float)
        if len(aclass) >= 5 and aclass[1] == "1.2" and aclass[4] == "timeDiff":
            # Each run starts with an absolute time; expectations mark run starts.
            starts = expect.get("run_starts", [0])
            total = []
            for i, v in enumerate(t):
                total.append(v if i in starts else total[-1] + v)
            t = np.array(total)
        if len(t) != len(expect["time"]) or not np.allclose(t, expect["time"], rtol=1e-9, atol=1e-12):
            problems.append("time: expected %r, got %r" % (expect["time"], t.tolist()))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
