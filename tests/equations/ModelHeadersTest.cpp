// The runtime headers that generated model code includes must not bring the
// numerical libraries behind them along: the model compiles against the
// runtime's interfaces only. (This file includes nothing else first.)
#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/CheckedMath.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/Homotopy.h"
#include "runtime/equations/LinearSystem.h"
#include "runtime/equations/MixedSystem.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/equations/TornSystem.h"
#include "runtime/equations/ZeroCrossings.h"

#if defined(SUNDIALS_VERSION_MAJOR) || defined(_KINSOL_H) || defined(_NVECTOR_SERIAL_H)
#error "a model-facing runtime header includes SUNDIALS"
#endif
#if defined(__SUPERLU_dSP_DEFS)
#error "a model-facing runtime header includes SuperLU"
#endif

#include <gtest/gtest.h>

TEST(EquationsModelHeaders, ANonlinearSystemIsDeclaredWithoutTheSolverLibraries) {
    EXPECT_GT(sizeof(NonlinearSystem), sizeof(KinsolSolver));
}
