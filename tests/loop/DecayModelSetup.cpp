// Configures the scripted model as x' = -20 x, x(0) = 1, for the loop runner:
// its derivative dies away, so the run reaches a steady state.
#include "tests/loop/ScriptedModel.h"

namespace {

struct DecaySetup {
    DecaySetup() {
        ScriptedModel& m = scriptedModel();
        m.stateNames = {"x"};
        m.statesStart = {1.0};
        m.ode = [](SimulationData* s) { s->statesDerivatives[0] = -20.0 * s->states[0]; };
    }
} decaySetup;

}  // namespace
