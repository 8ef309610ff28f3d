"""Prints trajectories of a result file, read with scipy's MAT reader.

Usage: read_result.py FILE.mat NAME...
Prints one line per name: the name followed by its value at every stored
time point ("Time" gives the times). A variable stored once in data_1 is
repeated for every point.
"""
import sys

import numpy as np
import scipy.io


def names_of(chars):
    a = np.asarray(chars).T
    return ["".join(str(c) for c in row).split("\0")[0].rstrip() for row in a]


def main():
    m = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)
    names = names_of(m["name"])
    info = np.asarray(m["dataInfo"])
    d1 = np.asarray(m["data_1"])
    d2 = np.asarray(m["data_2"])
    points = d2.shape[1] if d2.ndim == 2 else 0
    for name in sys.argv[2:]:
        i = names.index(name)
        matrix, column = int(info[0, i]), int(info[1, i])
        sign = -1.0 if column < 0 else 1.0
        row = abs(column) - 1
        if name == "Time" or matrix == 0:
            values = d2[0, :]
        elif matrix == 2:
            values = sign * d2[row, :]
        else:
            values = np.full(points, sign * d1[row, 0])
        print(name, " ".join(repr(float(v)) for v in values))


if __name__ == "__main__":
    main()
