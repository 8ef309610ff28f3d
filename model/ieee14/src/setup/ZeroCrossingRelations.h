// The model's zero-crossing relations.
#pragma once

struct SimulationData;

namespace ieee14 {

// The value of relation `index` (x < c, strict when `strict`) before its
// hysteresis offset is taken off; under the event evaluation it first records
// the relation's side.
double zero_crossing_relation(SimulationData* sim, int index, bool strict, double x, double c);

}  // namespace ieee14
