// An aid around a system's plain solve (the event record): the system calls
// it before the solve, after it with its result, and once its solution is
// accepted, each time with the solve's mode.
#pragma once

#include "runtime/equations/NonlinearProblem.h"
#include "runtime/equations/SolveMode.h"

class SolveAid {
public:
    virtual ~SolveAid() = default;

    // Before the solve, with its residual (null: the solve has none of that
    // form). `keptSteps`: the solve's kept steps evaluate that residual
    // first; the aid may take that first residual where it returns.
    virtual FirstResidual before(const SolveMode& mode, NonlinearResidualFunction residual,
                                 bool keptSteps) = 0;
    // After the solve with result r, its solution in the system's current
    // solver: the result the solve ends with (`changed`: the solution was
    // reached from a changed guess, which the aid may clear).
    virtual int after(const SolveMode& mode, NonlinearResidualFunction residual, int r,
                      bool* changed) = 0;
    // Once the solution is accepted.
    virtual void accepted(const SolveMode& mode) = 0;
};
