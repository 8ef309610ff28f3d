// Event iteration: repeats the evaluation of the continuous-time equations
// until no discrete variable changes and no new zero crossing occurs, within
// fixed limits, then evaluates all equations once more and stores the
// discrete pre values.
#pragma once

#include <cstdint>
#include <vector>

struct SimulationData;
struct EquationPartition;

// One bit per flag word of a partition.
using BlockFlagBits = std::vector<bool>;

// Runs the event iteration at the current time. rootInfo marks the zero
// crossings that take part in the search for new events (entry 1); mode 0
// iterates, mode 1 evaluates one pass only. *statesChanged (when given) tells
// whether the states changed. Returns whether the iteration converged: no
// discrete variable or zero crossing past its limit, and no mixed block that
// gave up in the last pass.
bool runEventIteration(SimulationData* sim, const std::vector<int32_t>* rootInfo, int mode,
                       bool* statesChanged);

// Sets bit i for every flag word i with a bit of mask; returns whether any
// bit of the vector is set.
bool accumulateBlockFlagBits(BlockFlagBits& bits, const EquationPartition* partition, int mask);
// Flips bit i for every flag word i with a bit of mask; returns whether any
// bit of the vector is set.
bool toggleBlockFlagBits(BlockFlagBits& bits, const EquationPartition* partition, int mask);
// The same for every clocked base partition, one vector each.
bool accumulateClockedBlockFlagBits(std::vector<BlockFlagBits>& bits, SimulationData* sim,
                                    int mask);
bool toggleClockedBlockFlagBits(std::vector<BlockFlagBits>& bits, SimulationData* sim, int mask);
