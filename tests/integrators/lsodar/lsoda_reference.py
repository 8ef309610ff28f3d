"""scipy's LSODA (scipy.integrate.odeint) on the problems of
bench_dlsodar_vs_lsoda, one line per problem and Jacobian kind:
  <problem> <diff|user> <steps> <f calls> <jacobians> <seconds> <ok> <solution...>
The f calls are counted in the callback, so that those of difference
Jacobians are included. Usage: lsoda_reference.py rtol min_seconds

With --solutions rtol..., only the solutions at the output times, for the
accuracy test of dlsodar_tests (lsoda_solutions.txt is this output):
  <problem> <diff|user> <rtol> <solution...>"""
import math
import sys
import time
import warnings

import numpy as np
from scipy.integrate import odeint

MU = 1000.0


def robertson(y, t):
    f0 = -0.04 * y[0] + 1.0e4 * y[1] * y[2]
    f2 = 3.0e7 * y[1] * y[1]
    return [f0, -f0 - f2, f2]


def robertson_jac(y, t):
    return [[-0.04, 1.0e4 * y[2], 1.0e4 * y[1]],
            [0.04, -1.0e4 * y[2] - 6.0e7 * y[1], -1.0e4 * y[1]],
            [0.0, 6.0e7 * y[1], 0.0]]


def vanderpol(y, t):
    return [y[1], MU * (1.0 - y[0] * y[0]) * y[1] - y[0]]


def vanderpol_jac(y, t):
    return [[0.0, 1.0], [-2.0 * MU * y[0] * y[1] - 1.0, MU * (1.0 - y[0] * y[0])]]


def oscillator(y, t):
    return [y[1], -y[0]]


def oscillator_jac(y, t):
    return [[0.0, 1.0], [-1.0, 0.0]]


# name, y0, output times, atol, f, jacobian (as in tests/integrators/ddasrt/StiffProblems.h)
PROBLEMS = [
    ("robertson", [1.0, 0.0, 0.0], [0.4, 4.0, 40.0, 4.0e2, 4.0e4, 4.0e6, 4.0e8, 4.0e10], 1e-12,
     robertson, robertson_jac),
    ("vanderpol", [2.0, 0.0], [500.0, 1000.0, 1500.0, 2000.0, 2500.0, 3000.0], 1e-6,
     vanderpol, vanderpol_jac),
    ("oscillator", [1.0, 0.0], [1.0, 2.0, 3.0, 5.0, 7.0, 10.0], 1e-8, oscillator, oscillator_jac),
]


def solve(f, jac, y0, times, rtol, atol):
    calls = [0]

    def counted(y, t):
        calls[0] += 1
        return f(y, t)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sol, info = odeint(counted, y0, [0.0] + times, Dfun=jac, rtol=rtol, atol=atol,
                           mxstep=100000000, full_output=True)
    ok = info["message"].startswith("Integration successful")
    return sol[1:], int(info["nst"][-1]), calls[0], int(info["nje"][-1]), ok


def solutions(rtols):
    import scipy
    print("# scipy %s (numpy %s): lsoda_reference.py --solutions %s"
          % (scipy.__version__, np.__version__, " ".join(rtols)))
    for rtol in rtols:
        for name, y0, times, atol, f, jac in PROBLEMS:
            for kind, j in (("diff", None), ("user", jac)):
                sol, _, _, _, ok = solve(f, j, y0, times, float(rtol), atol)
                if not ok:
                    sys.exit("%s %s failed at rtol %s" % (name, kind, rtol))
                values = " ".join(repr(float(v)) for v in np.asarray(sol).ravel())
                print(name, kind, rtol, values)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--solutions":
        solutions(sys.argv[2:])
        return
    rtol = float(sys.argv[1]) if len(sys.argv) > 1 else 1e-6
    min_seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 0.3
    for name, y0, times, atol, f, jac in PROBLEMS:
        for kind, j in (("diff", None), ("user", jac)):
            sol, steps, calls, jacs, ok = solve(f, j, y0, times, rtol, atol)
            reps, start = 0, time.perf_counter()
            while True:
                solve(f, j, y0, times, rtol, atol)
                reps += 1
                elapsed = time.perf_counter() - start
                if elapsed >= min_seconds:
                    break
            values = " ".join(repr(float(v)) for v in np.asarray(sol).ravel())
            print(name, kind, steps, calls, jacs, elapsed / reps, 1 if ok else 0, values)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
