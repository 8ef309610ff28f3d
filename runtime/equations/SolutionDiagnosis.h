// What a system's failure tells about its equations, in terms of its
// unknowns: which unknowns no equation determines at a root, and along which
// unknowns the solution was lost where the equations cease to have one.
//
// A root at which the Jacobian is singular leaves the unknowns of its null
// space wherever the iterates drifted: they are named. A solution that runs
// into a fold of the equations (a constant-power load drawing more than the
// network can deliver) ends with a Jacobian that loses its rank there, and
// the solvers then report only that they stalled or ran out of evaluations.
// The torn-system loop tells it apart with the system's watch, which its
// caller hands it: the watch keeps the Jacobian of the first solution after
// each event and, when a solve gives up, compares the Jacobian where that
// solve started with it. A direction along which the
// Jacobian's gain fell below a hundredth of the kept one's marks the fold,
// and names the unknowns. Both reports are pending messages, so that they
// are shown only when the run ends with the failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/equations/NonlinearSolver.h"
#include "runtime/equations/SolveMode.h"

struct SimulationData;
class NonlinearSystem;
class JacobianDirections;
class JacobianRegularity;

// The unknowns along which a Jacobian (column-major, the system's size) is
// singular to working precision (singular values at most n times the
// double's epsilon times the largest), named in a pending error message of
// the system; nothing when it is not.
void reportUndeterminedUnknowns(SimulationData* sim, const NonlinearSystem& system,
                                const double* jacobian);

// Whether the equations fail along the directions in which a Jacobian is
// singular (as reportUndeterminedUnknowns judges it): the residual f at the
// Jacobian's point has a component above `tolerance` along a direction of
// the residuals that no unknown moves, so that no values of the unknowns
// near the point solve them (a load on a part of a network that nothing
// supplies). Where they do, names the unknowns of those directions in a
// pending error message of the system and returns true.
bool reportUnsatisfiedEquations(SimulationData* sim, const NonlinearSystem& system,
                                const double* jacobian, const double* f, double tolerance);

// The watch of one system over the torn-system loop (solveTornSystem): the
// system's owner keeps it beside the system and hands it to every torn
// solve. Only full solves after the initialisation count, and only systems
// that keep their Jacobians (NonlinearSystem::set_jacobian_reuse) have one
// to compare with.
class SolutionLossWatch {
public:
    // A singular direction of the Jacobian where a failed solve started
    // along which its gain (the singular value) is below this share of the
    // reference Jacobian's gain along the same direction marks a fold
    // (docs/network-solves.md has the shares the network's failures show).
    static constexpr double COLLAPSE = 1e-2;

    // For a system of n unknowns.
    explicit SolutionLossWatch(size_t n);

    // At the start of a torn solve in the given mode: whether it counts.
    void solve_begins(const NonlinearSystem& system, const SolveMode& mode);
    // After a torn solve that ended normally: an event (discrete mode) or the
    // initialisation forgets the reference; the first solve after it with a
    // kept Jacobian takes that Jacobian as the reference, which the system
    // holds for it (NonlinearSystem::hold_kept_jacobian).
    void solve_ends(NonlinearSystem& system, const SimulationData* sim, const SolveMode& mode);
    // Before the loop gives up, once the system has kept the loop's start
    // (NonlinearSystem::keep_torn_start): with a reference, compares the
    // Jacobian at that start with it and, where it collapsed, appends the
    // error line naming the lost direction. The model keeps the values the
    // failure left it.
    void solve_fails(NonlinearSystem& system, SimulationData* sim,
                     NonlinearResidualFunction residual);

    ~SolutionLossWatch();
    SolutionLossWatch(const SolutionLossWatch&) = delete;
    SolutionLossWatch& operator=(const SolutionLossWatch&) = delete;

private:
    bool counts(const NonlinearSystem& system, const SolveMode& mode) const;

    size_t n_;
    bool started_ = false;    // the solve in progress counts
    bool reference_ = false;  // the system holds a Jacobian after the last event
    double referenceTime_ = 0;
    std::unique_ptr<JacobianRegularity> formed_;
    std::unique_ptr<JacobianDirections> now_;
};
