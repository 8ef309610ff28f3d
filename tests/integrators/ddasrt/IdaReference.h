// Solutions of the stiff test problems by SUNDIALS IDA (dense direct solver),
// used as an independent reference and as the benchmark's comparison.
#pragma once

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <vector>

#include "tests/integrators/ddasrt/StiffProblems.h"

namespace stiff {

// Runs IDA over a problem's output times and collects its solution and work counters; the same run
// at much tighter tolerances supplies the reference where no closed form exists. IDA calls back
// into residual and jacobian, which find the problem through one static pointer that solveWithIda
// sets first. Solves therefore have to run one after another. worstScaledError then compares two
// concatenated solutions point by point.
struct RunStats {
    long steps = 0;
    long residuals = 0;  // every evaluation, those of difference Jacobians included
    long jacobians = 0;
    bool failed = false;
    std::vector<double> solution;  // the output points, concatenated
};

namespace ida_detail {
inline const Problem*& current() {
    static const Problem* p = nullptr;
    return p;
}
inline int residual(sunrealtype t, N_Vector yy, N_Vector yp, N_Vector rr, void*) {
    const Problem* p = current();
    const double* d = N_VGetArrayPointer(yp);
    double* r = N_VGetArrayPointer(rr);
    p->rhs(t, N_VGetArrayPointer(yy), r);
    for (int i = 0; i < p->n; ++i) r[i] -= d[i];
    return 0;
}
inline int jacobian(sunrealtype t, sunrealtype cj, N_Vector yy, N_Vector, N_Vector, SUNMatrix J,
                    void*, N_Vector, N_Vector, N_Vector) {
    const Problem* p = current();
    double* data = SUNDenseMatrix_Data(J);  // column-major
    p->jacobian(t, N_VGetArrayPointer(yy), data);
    // IDA's Newton matrix is dF/dy + cj dF/dy'. With F = f - y' the second term is -cj on the
    // diagonal, which for n = 3 sits at data[0], data[4] and data[8].
    for (int i = 0; i < p->n; ++i) data[i + i * p->n] -= cj;
    return 0;
}
inline SUNContext context() {
    static SUNContext ctx = nullptr;
    // Created on first use and then kept, because vectors, matrices and solvers made from it refer
    // back to it.
    if (!ctx) SUNContext_Create(nullptr, &ctx);
    return ctx;
}
}  // namespace ida_detail

inline RunStats solveWithIda(const Problem& p, double rtol, double atol, bool userJacobian) {
    ida_detail::current() = &p;
    RunStats s;
    const int n = p.n;
    SUNContext ctx = ida_detail::context();
    N_Vector yy = N_VNew_Serial(n, ctx), yp = N_VNew_Serial(n, ctx);
    for (int i = 0; i < n; ++i) NV_Ith_S(yy, i) = p.y0[i];
    // Starting from y' = f(t0, y0) makes the first residual zero; IDA expects consistent initial
    // values and nothing here corrects them.
    p.rhs(p.t0, N_VGetArrayPointer(yy), N_VGetArrayPointer(yp));
    void* mem = IDACreate(ctx);
    IDAInit(mem, ida_detail::residual, p.t0, yy, yp);
    IDASStolerances(mem, rtol, atol);
    SUNMatrix A = SUNDenseMatrix(n, n, ctx);
    SUNLinearSolver LS = SUNLinSol_Dense(yy, A, ctx);
    IDASetLinearSolver(mem, LS, A);
    if (userJacobian) IDASetJacFn(mem, ida_detail::jacobian);
    // IDA's default limit of 500 internal steps per call could end a long interval early.
    IDASetMaxNumSteps(mem, 10000000);
    for (double tout : p.outputTimes) {
        double tret = 0.0;
        if (IDASolve(mem, tout, &tret, yy, yp, IDA_NORMAL) < 0) {
            s.failed = true;
            break;
        }
        const double* y = N_VGetArrayPointer(yy);
        s.solution.insert(s.solution.end(), y, y + n);
    }
    long nre = 0, nreLS = 0;
    IDAGetNumSteps(mem, &s.steps);
    IDAGetNumResEvals(mem, &nre);
    IDAGetNumLinResEvals(mem, &nreLS);
    IDAGetNumJacEvals(mem, &s.jacobians);
    // IDA counts the residual calls of its difference Jacobians apart from its own, so the total
    // needs both.
    s.residuals = nre + nreLS;
    IDAFree(&mem);
    SUNLinSolFree(LS);
    SUNMatDestroy(A);
    N_VDestroy(yy);
    N_VDestroy(yp);
    return s;
}

// The reference solution at the output points: exact for the linear
// problem, else IDA at a far tighter tolerance.
inline std::vector<double> referenceSolution(const Problem& p) {
    if (p.exact) {
        std::vector<double> ref;
        std::vector<double> y(p.n);
        for (double t : p.outputTimes) {
            p.exact(t, y.data());
            ref.insert(ref.end(), y.begin(), y.end());
        }
        return ref;
    }
    return solveWithIda(p, 1e-12, p.atol * 1e-5, true).solution;
}

// Worst scaledError over all output points.
inline double worstScaledError(const Problem& p, const std::vector<double>& sol,
                               const std::vector<double>& ref, double rtol, double atol) {
    double worst = 0.0;
    // Only whole points present in both vectors are compared: with n = 3, a run stopped after 6 of
    // 24 values is judged at k = 0 and 3.
    for (std::size_t k = 0; k + p.n <= sol.size() && k + p.n <= ref.size(); k += p.n) {
        const double e = scaledError(&sol[k], &ref[k], p.n, rtol, atol);
        if (e > worst) worst = e;
    }
    return worst;
}

}  // namespace stiff
