// Block routines of the homotopy equations for the polar form of the bus
// voltages: magnitudes from the network solution and the angles in degrees
// for display.
#include "InstanceTables.h"
#include "model/ieee14/src/components/NetworkQuantities.h"
#include "model/ieee14/src/homotopy/HomotopyStages.h"
#include "model/ieee14/src/setup/ModelAccess.h"

namespace ieee14::homotopy {

using namespace tables;

namespace {

// Degrees per radian: the double nearest to 180 / pi, applied as one
// multiplication (dividing 180 * angle by pi would round differently).
constexpr double kDegreesPerRadian = 57.29577951308232;

}  // namespace

void busMagnitudeBlock(std::size_t i) {
    const homotopy_bus_magnitudes_row& r = homotopy_bus_magnitudes[i];
    var(r.v) = phasorMagnitude(var(r.vi), var(r.vr), r.text);  // the square of vi first
}

void displayAngleBlock(std::size_t i) {
    const homotopy_display_angles_row& r = homotopy_display_angles[i];
    var(r.display) = kDegreesPerRadian * var(r.angle);
}

}  // namespace ieee14::homotopy
