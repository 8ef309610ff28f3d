"""Prints trajectories of a result file, read with scipy.

Usage: /usr/bin/python3 trajectories.py RESULT.mat NAME...

One line per name: the name, then its value at every stored point (a value
stored once, in data_1, repeated for every point), each as Python's repr of
the double. "Time" gives the times.
"""
import sys

import numpy as np
import scipy.io


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    m = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)
    names = ["".join(column).split("\0")[0].rstrip() for column in m["name"].T]
    info, data_1, data_2 = m["dataInfo"], m["data_1"], m["data_2"]
    for name in sys.argv[2:]:
        if name not in names:
            sys.exit("%s is not in %s" % (name, sys.argv[1]))
        matrix, column = info[:2, names.index(name)]
        row = abs(int(column)) - 1
        if matrix == 1:
            values = np.full(data_2.shape[1], data_1[row][0])
        else:
            values = data_2[0 if matrix == 0 else row]
        sign = -1.0 if column < 0 else 1.0
        print(name, " ".join(repr(float(sign * v)) for v in values))


if __name__ == "__main__":
    main()
