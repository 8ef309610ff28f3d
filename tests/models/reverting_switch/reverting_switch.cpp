// A model with a mixed block (SwitchBlockModel.h) whose switch moves its own
// operand back across the threshold it tests:
//   y = u - c * s, s = if y > 0.5 then 1 else 0
// with the parameter c. While s = 1, y = u - c falls to 0.5 at u = 0.5 + c;
// there s = 0 gives y = u = 0.5 + c > 0.5 and s = 1 gives y = 0.5: no value
// of s agrees with the y it leads to until u has fallen to 0.5, a time c
// later, from where s = 0 and y = u agree. With c = 1e-6 that band lasts a
// microsecond (y = 1 - c - t before t = 0.5 - c, y = 1 - t after t = 0.5);
// with c = 0.1 it lasts a tenth of the run, over which the model has no
// consistent state.
#include "tests/models/common/SwitchBlockModel.h"

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "tests/models/common/TestModelCommon.h"

namespace {

// Parameter 0: c, the step of y that the switch makes.
const char* const parameterNames[] = {"c"};
const char* const parameterDescriptions[] = {"step of y when s switches"};
const double parameterStart[] = {1e-6};
const unsigned char parameterFixed[] = {1};
PlainTables<1> parameterPlain;

}  // namespace

const char* const modelName = "reverting_switch";

const SwitchBlockModel switchBlockModel{
    1.0 - 1e-6, [](const SimulationData* sim) { return -sim->parameters[0]; },
    [](SimulationData* sim) {
        setParameterTables(sim, 1,
                           plainVariableTables(parameterNames, parameterDescriptions,
                                               parameterStart, parameterFixed, parameterPlain));
    }};
