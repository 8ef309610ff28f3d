// Zero crossings with hysteresis, change detection of discrete and input
// variables, the relational and edge functions of generated code, the copies
// of the model values that event handling compares and restores, and the
// re-evaluation of the model after an external parameter change.
//
// evaluateZeroCrossings, savePreValues and saveall live with the reset of the
// model instance (runtime/equations/ModelReset.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/equations/ModelReset.h"

struct SimulationData;

// Root information of one zero crossing after a step (the integrators'
// get_root_info) and its crossing direction.
constexpr int ROOT_NONE = 1;
constexpr int ROOT_UPWARD = 2;
constexpr int ROOT_DOWNWARD = 3;
constexpr int ROOT_UNKNOWN_DIRECTION = 4;

// Attribute bits of algebraic variables.
constexpr int32_t ATTRIBUTE_DISCRETE = 0x08;
constexpr int32_t ATTRIBUTE_INPUT = 0x20;

// Zeroes the eight event-data arrays, empties the time-event queue and
// removes every delay line.
void resetEventData(SimulationData* sim);

// The continuous function of the relation a > b (and its relatives).
double relationZeroCrossing(SimulationData* sim, double a, double b);
// Records the side of relation index from x = a - b.
void setBooleanZeroCrossing(SimulationData* sim, size_t index, bool strict, double x);

// Finds the sign changes between zeroCrossingsOld and freshly evaluated
// values for the zero crossings whose root information is ROOT_NONE;
// directions, when given, receives ROOT_NONE, ROOT_UPWARD or ROOT_DOWNWARD
// per zero crossing.
bool detectZeroCrossingEvents(SimulationData* sim, const std::vector<int32_t>* rootInfo,
                              std::vector<int32_t>* directions);

// Compares the input (or discrete and input) variables with their copies.
bool detectInputChangeEvents(SimulationData* sim);
bool detectDiscreteOrInputChangeEvents(SimulationData* sim);
// The discrete-change step of event iteration: counts the changes of every
// discrete or input variable in counters (one byte per algebraic variable);
// a variable that changed in more than DISCRETE_CHANGE_LIMIT passes
// exhausts the iteration.
constexpr uint8_t DISCRETE_CHANGE_LIMIT = 5;
bool detectDiscreteChanges(SimulationData* sim, uint8_t** counters, bool* exhausted);

// Relations of generated code with the comparison epsilon of the current
// simulation data.
bool toleranceEqual(double a, double b);
bool toleranceGreater(double a, double b);
bool toleranceLess(double a, double b);
bool toleranceGreaterOrEqual(double a, double b);
bool toleranceLessOrEqual(double a, double b);
bool isRisingEdge(double pre, double value);
bool hasChanged(double value, double pre);
double selectEventValue(SimulationData* sim, size_t index, double a, double b);

// Copies of the model values.
void copyToEventData(SimulationData* sim);
void storeEventCopies(SimulationData* sim);
void saveStatesAndDerivatives(SimulationData* sim);
void saveAllValues(SimulationData* sim);
void saveDiscreteValues(SimulationData* sim);
void saveContinuousValues(SimulationData* sim);
void restoreContinuousValues(SimulationData* sim);
bool eventCopiesDiffer(SimulationData* sim);
bool savedValuesDiffer(SimulationData* sim);
bool reportStateChanges(SimulationData* sim);

// Recomputes the model after an external parameter change while keeping
// the continuous values: the bound parameters, then the continuous and
// output equations at the current point (not the initial equations).
void reevaluateModel(SimulationData* sim);
