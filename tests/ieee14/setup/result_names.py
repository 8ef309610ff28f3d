"""Prints the "name" matrix of a result file with the "dataInfo" of each name,
read with scipy's MAT reader: one line "name matrix column" per variable."""
import sys

import numpy as np
import scipy.io


def main():
    m = scipy.io.loadmat(sys.argv[1], chars_as_strings=False)
    chars = np.asarray(m["name"]).T
    info = np.asarray(m["dataInfo"])
    for k, row in enumerate(chars):
        name = "".join(str(c) for c in row).split("\0")[0].rstrip()
        print(name, int(info[0, k]), int(info[1, k]))


if __name__ == "__main__":
    main()
