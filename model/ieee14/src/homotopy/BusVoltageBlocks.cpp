// Block routines of the homotopy equations for the bus voltage magnitudes
// from the network solution.
#include "InstanceTables.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

void busMagnitudeBlock(std::size_t i) {
    const homotopy_bus_magnitudes_row& r = homotopy_bus_magnitudes[i];
    var(r.v) = phasorMagnitude(var(r.vi), var(r.vr), r.text);  // the square of vi first
}

}  // namespace ieee14::homotopy
