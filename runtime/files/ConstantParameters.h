// Values a settings file gives for parameters that no equation reads. The
// model marks such a parameter (SimulationData::parametersUnread): its value
// is a constant of the equations, so a value set for it changes nothing in
// the run but the result file's record of it.
#pragma once

struct SimModel;
struct SimulationData;

// Warns once for every such parameter whose value in the file (as applied)
// differs from the model's own (its start value), naming it and both values.
void warnOfConstantParameterValues(const SimModel& model, const SimulationData* sim);
