// Dynamic state selection: among the candidates of a state set, the
// variables that currently act as states, chosen by Gaussian elimination with
// full pivoting or by an ordering of candidate values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SimulationData;
struct BaseArray;

struct StateSet {
    size_t selectedCount;  // m
    size_t nCandidates;    // n
    int selectionChanged;  // 1 when the latest selection differs from the current one
    const char* const* candidateNames;
    double* candidateValues;  // n values for selectStatesByOrder
    int64_t* selected;        // m candidate indices, the current states
    int64_t* newSelected;     // m candidate indices, increasing
};

// The state set of the given number (null when there is none).
StateSet* stateSetOf(SimulationData* sim, size_t set);

// Logs the selection of every state set at the start of a run.
void selectDynamicStatesAtStart(SimulationData* sim);

// A is rows x cols, column-major; its last candidateCount columns are the
// candidates whose identifiers candidates holds. Returns whether the
// selection changed.
bool selectStatesByPivoting(SimulationData* sim, size_t set, double* A, size_t rows, size_t cols,
                            const int64_t* candidates, size_t candidateCount);

// Sorts a copy of the candidate values with order and takes the candidates
// of table row (last sorted value) for the selection. Returns whether the
// selection changed.
bool selectStatesByOrder(SimulationData* sim, size_t set, bool (*order)(double, double),
                         const BaseArray* table);

// Makes a changed selection current and builds the selectedCount x
// nCandidates selection matrix in A; false when the set has no change.
bool applyStateSelection(SimulationData* sim, size_t set, BaseArray* A);

// Copies a pending change of set `from` to set `to`.
void copyStateSelection(SimulationData* sim, size_t from, size_t to);

// out := nCandidates zeros with 1 at the candidate selected in row (1-based);
// returns its data.
double* stateSelectionRow(BaseArray* out, size_t set, size_t row);

// "{name, name, ...}" of the selected candidates.
std::string stateSelectionText(const StateSet* stateSet);

// Position of p among pointers, -1 when absent.
int64_t indexOfPointer(const void* p, const void* const* pointers, size_t count);
