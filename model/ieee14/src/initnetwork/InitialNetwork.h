// The initial network: the torn nonlinear system 166 of the initialisation
// partition (110 iteration variables, 176 torn variables) inside the mixed
// block 165, whose 22 discrete values are the low-voltage switches of the
// constant loads.
//
// The mixed block hands its variables around in two vectors: the continuous
// vector (286 values: the torn variables in the order the residual function
// computes them, then the iteration variables) and the discrete vector (the
// switches $cif21 down to $cif0). Between an entry and an exit transfer the
// simulation data is the working copy.
#pragma once

#include <cstdint>

class NonlinearSystem;

namespace ieee14 {

// The residual function of system 166: stores x (110 values) in the
// iteration variables, computes the torn variables and writes the 110
// residuals. flag is neither read nor written. A recoverable failure leaves
// it stamped with partition init and block 166.
void init_block166_residuals(const double* x, double* res, int* flag);

// The solvers' residual callback: the residual function inside the trap that
// parks its failures (status -1 recoverable, -2 termination).
void init_block166_trapped_residuals(int* n, const double* x, double* res, int* flag);

// The network solve: copies both vectors into the simulation data, solves
// system 166 (mode -1: full solve with up to 20 retries, returns 0 or raises;
// mode 1: one probing attempt, returns 0, 1 or 3), checks the bus voltage
// magnitudes with min/max checking on and copies the continuous vector back.
int init_block166_solve(double* continuous, double* discrete, int64_t mode);

// The discrete update: copies the continuous vector into the simulation data,
// in event mode sets the 22 switches from their relations, and copies the
// switches into the discrete vector.
void init_block165_discrete_update(double* continuous, double* discrete);

namespace initnet {

// Transfers between the vectors and the simulation data, every position in
// ascending order.
void gatherContinuous(double* continuous);
void scatterContinuous(const double* continuous);
void gatherDiscrete(double* discrete);
void scatterDiscrete(const double* discrete);

// The names of the iteration variables, in iteration order.
const char* const* iterationVariableNames();

// The nonlinear system 166, built on first use with the simulation data of
// that moment and the Jacobian pattern of the residual function (its solvers
// form coloured difference Jacobians).
NonlinearSystem& networkSystem();

// The held values of the transformers' nominal-voltage tests, one per place
// that evaluates one (kHeldRelationCount); false at program start, never reset
// by the model.
bool* heldRelations();

// The bus-voltage check of a network solution: throws the min/max violations
// of the bounded voltage magnitudes among the continuous vector's variables
// (only with min/max checking on).
void checkBusVoltages();

// One torn step or one residual of the residual function, by its position
// (tests run them one at a time).
void evaluateTornStep(int position);
double evaluateResidual(int index);

}  // namespace initnet
}  // namespace ieee14
