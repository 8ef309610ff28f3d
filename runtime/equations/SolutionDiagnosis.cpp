/*
 * Turns the Jacobian of a failed or singular solve into pending error messages that name the
 * unknowns concerned. The two report functions work on a Jacobian handed to them: each decomposes
 * it, counts the directions that are singular to working precision and returns without a message
 * when there are none. The watch spans many solves instead: a normal end makes the system hold one
 * Jacobian as reference, and a failure measures the Jacobian at the failed solve's start against
 * it. For that, solve_begins must run before solve_fails in the same solve, and an earlier solve
 * must have left the reference.
 */
#include "runtime/equations/SolutionDiagnosis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelSnapshot.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/equations/JacobianDirections.h"
#include "runtime/equations/JacobianRegularity.h"
#include "runtime/equations/NonlinearSystem.h"

namespace {

// The text after the location that starts every fold report, by which a
// later report of the same system replaces an earlier one.
const char* const FOLD_REPORT =
    "The equations of this system have no solution beyond this point: their Jacobian loses "
    "its rank along ";

// Begins every report here, and together with FOLD_REPORT forms the prefix by which solve_fails
// finds its own earlier message. A change to this text must therefore reach both the search and
// the message, which it does as long as both call this function.
std::string location(const NonlinearSystem& system) {
    return std::string("[") + system.partition_name() + ":" + std::to_string(system.index()) +
           "] ";
}

// Drops the pending messages that begin with `prefix` (a later report of
// the same kind takes their place at the end of the list).
void dropPendingMessages(PendingMessageList* list, const std::string& prefix) {
    if (list == nullptr) return;
    // The walk starts at the list's head node, which carries no message to test, so the first real
    // node is unlinked in the same way as the others.
    PendingNode* before = &list->head;
    while (before->next != nullptr) {
        PendingNode* node = before->next;
        const char* text = node->message != nullptr ? node->message->text : nullptr;
        if (text == nullptr || std::strncmp(text, prefix.c_str(), prefix.size()) != 0) {
            before = node;
            continue;
        }
        before->next = node->next;
        // The list's tail and mark may point at the node about to be freed. Both move back to the
        // node before it, so that a later append or rollback does not follow a dangling pointer.
        if (list->tail == node) list->tail = before;
        if (list->mark == node) list->mark = before;
        freePendingNode(node);
    }
}

// The number of directions along which decomposed directions are singular
// to working precision: singular values at most n times the double's epsilon
// times the largest.
size_t singularCount(const JacobianDirections& directions) {
    // The bound scales with the matrix: for 10 unknowns and a largest singular value of 1000 it is
    // 10 * 2.2e-16 * 1000, about 2.2e-12.
    const double bound =
        static_cast<double>(directions.size()) * DBL_EPSILON * directions.largest();
    return directions.count_at_most(bound);
}

// The first `count` directions chosen, for JacobianDirections::unknowns.
std::vector<bool> firstDirections(size_t n, size_t count) {
    // Index k counts from the smallest singular value and stands for row n - 1 - k of the
    // decomposition, the same mapping that solve_fails uses for its collapsed directions. count
    // must not exceed n.
    std::vector<bool> chosen(n, false);
    std::fill(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(count), true);
    return chosen;
}

}  // namespace

void reportUndeterminedUnknowns(SimulationData* sim, const NonlinearSystem& system,
                                const double* jacobian) {
    const size_t n = system.size();
    if (n == 0) return;
    JacobianDirections directions(n);
    if (!directions.decompose(jacobian)) return;
    const size_t count = singularCount(directions);
    if (count == 0) return;
    appendPendingMessage(pendingMessageList(sim), LOG_ERROR, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                         sim->time,
                         "%sNo equation determines these unknowns: the Jacobian at the root is "
                         "singular along %s.",
                         location(system).c_str(),
                         directions.unknowns(firstDirections(n, count), system.names()).c_str());
}

bool reportUnsatisfiedEquations(SimulationData* sim, const NonlinearSystem& system,
                                const double* jacobian, const double* f, double tolerance) {
    const size_t n = system.size();
    if (n == 0) return false;
    JacobianDirections unknowns(n), residuals(n);
    if (!unknowns.decompose(jacobian)) return false;
    const size_t count = singularCount(unknowns);
    if (count == 0) return false;
    // The residuals' directions are the transpose's right singular vectors,
    // in the same order of the singular values.
    std::vector<double> transposed(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) transposed[j + i * n] = jacobian[i + j * n];
    if (!residuals.decompose(transposed.data())) return false;
    double failure = 0;
    for (size_t k = 0; k < count; ++k) {
        double along = 0;
        // The share of f that lies along a direction no unknown can change. With the Jacobian rows
        // (1, 1) and (1, 1), that direction is (1, -1) / sqrt(2): f = (1, -1) gives about 1.41, a
        // contradiction, while f = (1, 1) gives 0 and can still be solved.
        for (size_t i = 0; i < n; ++i) along += residuals.component(n - 1 - k, i) * f[i];
        failure = std::max(failure, std::fabs(along));
    }
    if (!(failure > tolerance)) return false;
    appendPendingMessage(pendingMessageList(sim), LOG_ERROR, LOG_NONLINEAR_SYSTEM, LOG_TIME,
                         sim->time,
                         "%sNo values of these unknowns solve the equations: the Jacobian is "
                         "singular along %s, and the equations that no unknown moves there fail "
                         "by %g.",
                         location(system).c_str(),
                         unknowns.unknowns(firstDirections(n, count), system.names()).c_str(),
                         failure);
    return true;
}

SolutionLossWatch::SolutionLossWatch(size_t n) : n_(n) {}

SolutionLossWatch::~SolutionLossWatch() = default;

bool SolutionLossWatch::counts(const NonlinearSystem& system, const SolveMode& mode) const {
    return mode.kind == SolveKind::Full && n_ > 0 && system.jacobian_reuse() && !mode.initialising;
}

void SolutionLossWatch::solve_begins(const NonlinearSystem& system, const SolveMode& mode) {
    started_ = counts(system, mode);
}

void SolutionLossWatch::solve_ends(NonlinearSystem& system, const SimulationData* sim,
                                   const SolveMode& mode) {
    // A probe leaves the reference alone, whereas any other solve that does not count drops it
    // below.
    if (mode.kind == SolveKind::Probe) return;
    if (!counts(system, mode) || mode.event) {
        // Releases only what was held, so that each hold_kept_jacobian is paired with one release.
        if (reference_) system.release_kept_jacobian();
        reference_ = false;
        return;
    }
    // Later solves do not replace the reference. Were it renewed at each solve, a gain that
    // shrinks slowly towards a fold would be compared with one that is nearly as small, and would
    // not fall below the COLLAPSE share.
    if (reference_ || !system.kept_jacobian_state().kept) return;
    system.hold_kept_jacobian();
    referenceTime_ = sim->time;
    reference_ = true;
}

void SolutionLossWatch::solve_fails(NonlinearSystem& system, SimulationData* sim,
                                    NonlinearResidualFunction residual) {
    if (!started_ || !reference_ || sim->discreteMode) return;
    // Allocated at the first failure that gets this far and reused afterwards, so a run without
    // such failures does not pay for the matrices.
    if (!formed_) {
        formed_ = std::make_unique<JacobianRegularity>(n_);
        now_ = std::make_unique<JacobianDirections>(n_);
    }
    // The Jacobian where the solve started; the model's values are then
    // those the failure left.
    bool formed = false;
    {
        const ModelSnapshot kept(sim, ModelSnapshot::EVALUATION);
        formed = formed_->form(residual, system.jacobian_coloring(), system.torn_start());
    }
    started_ = false;
    if (!formed || !now_->decompose(formed_->jacobian())) return;
    // The reference's gain along each direction of the Jacobian here: a
    // direction it stretched far more than the Jacobian here does is one
    // the equations lost.
    const double* reference = system.held_kept_jacobian();
    std::vector<bool> collapsed(n_, false);
    size_t first = n_;
    double firstGain = 0;
    for (size_t k = 0; k < n_; ++k) {
        // Rows run from the largest singular value to the smallest, so k = 0 looks at the weakest
        // direction first.
        const size_t row = n_ - 1 - k;
        double gain = 0;
        for (size_t i = 0; i < n_; ++i) {
            double sum = 0;
            for (size_t j = 0; j < n_; ++j)
                sum += reference[i + j * n_] * now_->component(row, j);
            gain += sum * sum;
        }
        gain = std::sqrt(gain);
        // With a reference gain of 5, a singular value of 0.04 is below 0.05 and marks a collapse,
        // while 0.06 does not. A direction whose reference gain is 0 was already singular then and
        // has not been lost since.
        if (gain > 0 && now_->singular_value(row) < COLLAPSE * gain) {
            collapsed[k] = true;
            // Keeps the collapsed direction with the smallest singular value. The message names
            // the unknowns of all collapsed directions but gives the gains of this one.
            if (first == n_) {
                first = k;
                firstGain = gain;
            }
        }
    }
    if (first == n_) return;
    const std::string where = location(system);
    PendingMessageList* list = pendingMessageList(sim);
    // Must come before the append, since the new message starts with the same prefix and would be
    // dropped as well.
    dropPendingMessages(list, where + FOLD_REPORT);
    appendPendingMessage(list, LOG_ERROR, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                         "%s%s%s (its gain there fell from %g at time %g to %g).",
                         where.c_str(), FOLD_REPORT,
                         now_->unknowns(collapsed, system.names()).c_str(), firstGain,
                         referenceTime_, now_->singular_value(n_ - 1 - first));
}
