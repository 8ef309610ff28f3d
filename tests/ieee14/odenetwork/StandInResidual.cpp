#include "tests/ieee14/odenetwork/StandInResidual.h"

NetworkResidual standInResidual;
long residualCalls = 0;

#define GRIDSIM_RESIDUAL_SYMBOL _ZN6ieee1421ode_block14_residualsEPKdPdPi
#define GRIDSIM_CONCAT2(a, b) a##b
// The extra level expands the symbol macro first; ## alone would paste the macro's name.
#define GRIDSIM_CONCAT(a, b) GRIDSIM_CONCAT2(a, b)

extern "C" void GRIDSIM_CONCAT(__real_, GRIDSIM_RESIDUAL_SYMBOL)(const double*, double*, int*);

extern "C" void GRIDSIM_CONCAT(__wrap_, GRIDSIM_RESIDUAL_SYMBOL)(const double* x, double* f,
                                                                 int* flag) {
    // Counted before forwarding, so a call that throws counts too.
    ++residualCalls;
    if (standInResidual) {
        standInResidual(x, f, flag);
    } else {
        GRIDSIM_CONCAT(__real_, GRIDSIM_RESIDUAL_SYMBOL)(x, f, flag);
    }
}
