"""Prints the eigenvalues of the state matrix A of a linearisation file.

Usage: /usr/bin/python3 eigenvalues.py LIN.mat

A program run with -i writes the file (gridsim -i -r LIN.mat). The first
line gives the shape of A ("shape ROWS COLUMNS"); then one line per
eigenvalue, with the largest real part first: "eigenvalue RE IM ZETA", where
ZETA = -RE / |lambda| is its damping ratio (1 for a real negative one, nan
at zero).
"""
import sys

import numpy as np
import scipy.io


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    matrices = scipy.io.loadmat(sys.argv[1])
    if "A" not in matrices:
        sys.exit("%s holds no matrix A" % sys.argv[1])
    a = np.atleast_2d(np.asarray(matrices["A"], dtype=float))
    print("shape", a.shape[0], a.shape[1])
    if a.shape[0] != a.shape[1]:
        sys.exit("A is not square")
    values = sorted(np.linalg.eigvals(a), key=lambda z: (-z.real, -z.imag))
    for z in values:
        magnitude = abs(z)
        zeta = -z.real / magnitude if magnitude > 0.0 else float("nan")
        print("eigenvalue %r %r %r" % (float(z.real), float(z.imag), float(zeta)))


if __name__ == "__main__":
    main()
