"""Prints the matrices of a MAT file, read with scipy's MAT reader.

Usage: read_matrices.py FILE.mat
Prints one line per matrix, in name order: the name, its rows and columns,
then its elements row by row.
"""
import sys

import numpy as np
import scipy.io


def main():
    m = scipy.io.loadmat(sys.argv[1])
    for name in sorted(k for k in m if not k.startswith("__")):
        a = np.atleast_2d(np.asarray(m[name], dtype=float))
        values = " ".join(repr(float(v)) for v in a.flatten())
        print(name, a.shape[0], a.shape[1], values)


if __name__ == "__main__":
    main()
