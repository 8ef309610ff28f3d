// The network of the continuous equations: the torn nonlinear system 14
// (102 iteration variables, 149 torn variables) inside mixed block 13, whose
// 22 discrete values are the low-voltage switches of the constant loads.
//
// The mixed block hands its variables around in two vectors: the continuous
// vector (251 values: the torn variables in the order the residual function
// computes them, then the iteration variables; table ode_network_continuous)
// and the discrete vector ($cif0 to $cif21; table ode_network_switches, two
// per row). Between an entry and an exit transfer the simulation data is the
// working copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "InstanceTables.h"
#include "model/ieee14/src/setup/ModelAccess.h"

class NonlinearSystem;

namespace ieee14 {

// The residual function of system 14: stores x[k] (102 values) into the
// iteration variable of continuous position 149 + k, computes the 149 torn
// variables (positions 0-148, each written once) and writes f[0..101]. flag
// is neither read nor written. A recoverable failure leaves it stamped with
// partition ode and block 14; a termination passes unstamped.
void ode_block14_residuals(const double* x, double* f, int* flag);

// The solvers' residual callback: the residual function inside the trap that
// parks its failures (flag -1 recoverable, -2 termination). n is not read.
void ode_block14_trapped_residuals(int* n, const double* x, double* f, int* flag);

// The network solve: copies both vectors into the simulation data, solves
// system 14 (limit -1: the solvers' defaults with up to 20 retries, returns 0
// or raises; limit 1: one attempt of one iteration, returns 0, 1, or 3 when it
// failed and the failure was dropped), checks the eleven switched voltage
// magnitudes against their minimum 0 with min/max checking on, and copies the
// continuous vector back.
int ode_block14_solve(double* continuous, double* discrete, int64_t limit);

// The discrete update: copies the continuous vector into the simulation
// data, in event mode sets the 22 switches from their voltage magnitudes
// (below 0.7 and below 0.5, strictly), and copies the switches into the
// discrete vector.
void ode_block13_discrete_update(double* continuous, double* discrete);

namespace odenet {

inline constexpr std::size_t kTornCount = 149;
inline constexpr std::size_t kIterationCount = 102;
inline constexpr std::size_t kContinuousCount = kTornCount + kIterationCount;
inline constexpr std::size_t kSwitchedVoltageCount = 11;
inline constexpr std::size_t kDiscreteCount = 2 * kSwitchedVoltageCount;

// The blocks of the continuous-simulation partition: the mixed block with its
// flag word, around the torn system.
inline constexpr int kMixedBlock = 13;
inline constexpr int kMixedBlockFlag = 26;
inline constexpr int kTornSystemBlock = 14;
static_assert(tables::ode_network_continuous_count == kContinuousCount,
              "ode_network_continuous.csv");
static_assert(tables::ode_network_switches_count == kSwitchedVoltageCount,
              "ode_network_switches.csv");

// Whether the network, solved at every evaluation of the continuous equations
// from the last solution, first takes Newton steps with a kept Jacobian
// (NonlinearSystem::set_jacobian_reuse). Its solutions lie within the solve's
// tolerance of the solvers' own, but an adaptive integrator then takes other
// steps: over the default run with DASSL gridsim's bus voltages stay within
// 6.3e-6 of the run with the solvers' own solves, gridsim-base's within
// 1.07e-5. That is the size of DASSL's own error there: runs with either
// scheme lie about 1.2e-5 from one at tolerance 1e-10, the kept one no
// further than the other, so both programs take the kept steps.
inline constexpr bool kKeptJacobians = true;

// The variable of continuous position i.
inline double& continuousSlot(std::size_t i) {
    return var(tables::ode_network_continuous[i].variable);
}
// Iteration variable k (x[k] of the residual function).
inline double& iterationVariable(std::size_t k) {
    return continuousSlot(kTornCount + k);
}
// The variable of discrete position j: the kP switch (below 0.7) of voltage
// j / 2 for even j, its kI switch (below 0.5) for odd j.
inline double& discreteSlot(std::size_t j) {
    const tables::ode_network_switches_row& s = tables::ode_network_switches[j / 2];
    return var(j % 2 == 0 ? s.powerSwitch : s.currentSwitch);
}

// Transfers between the vectors and the simulation data, every position in
// ascending order.
void gatherContinuous(double* continuous);
void scatterContinuous(const double* continuous);
void gatherDiscrete(double* discrete);
void scatterDiscrete(const double* discrete);

// The names of the iteration variables, in iterate order.
const char* const* iterationVariableNames();

// The nonlinear system 14, built on first use with the simulation data of
// that moment and the Jacobian pattern of the residual function (its solvers
// form coloured difference Jacobians).
NonlinearSystem& networkSystem();

}  // namespace odenet
}  // namespace ieee14
