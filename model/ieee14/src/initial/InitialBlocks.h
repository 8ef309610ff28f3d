// The blocks of the initialisation partition outside the network system and
// the homotopy part: the generators' operating points and initial field
// voltages, and the single assignments that give machines, exciters, buses and
// loads their first values.
#pragma once

#include "InstanceTables.h"

namespace ieee14 {

// Runs the initialisation blocks first..last (the variant's own numbers) in
// ascending order, each in its own block frame; a generator's operating point
// runs unguarded just before its field-voltage block, outside every block.
void runInitialBlocks(int first, int last);

// What runInitialBlocks is made of.
void runInitialAssignment(const tables::init_assignments_row& row);

// Reduced generator (machine and exciter): the common subexpressions of its
// operating point, then its exciter's initial field voltage (event mode only).
void reducedGeneratorOperatingPoint(const tables::init_reduced_generators_row& g);
void reducedGeneratorFieldVoltage(const tables::init_reduced_generators_row& g);

// Full generator (also governor and stabiliser): the same with the machine's
// quadratic saturation.
void fullGeneratorOperatingPoint(const tables::init_full_generators_row& g);
void fullGeneratorFieldVoltage(const tables::init_full_generators_row& g);

}  // namespace ieee14
