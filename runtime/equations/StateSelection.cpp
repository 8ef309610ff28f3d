/*
 * Picks which candidates of a state set act as states and hands the choice over in two steps. The
 * two select functions work out candidate indices and park a differing choice in newSelected with
 * selectionChanged set; applyStateSelection later copies it to selected, clears the flag and
 * builds the selection matrix. Until that call selected still holds the old choice, and
 * stateSelectionRow and stateSelectionText, which read it, show the old one too. The sets live in
 * the simulation data and are addressed by number.
 */
#include "runtime/equations/StateSelection.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "Kernel/c_runtime/BaseArray.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

// Turns the null of stateSetOf into an exception, so callers can use the reference unchecked. An
// empty slot in the array is reported like a number out of range.
StateSet& requireStateSet(SimulationData* sim, size_t set) {
    StateSet* s = stateSetOf(sim, set);
    if (s == nullptr)
        throw TerminateSimulationException("Dynamic state set no. " + std::to_string(set) +
                                               " does not exist.",
                                           EXIT_INTERNAL_ERROR);
    return *s;
}

// Stores a chosen selection as the pending change unless it equals the
// current one.
bool storeSelection(StateSet& s, std::vector<int64_t> chosen) {
    // Both lists are sorted before the comparison because only the set of indices counts: a
    // current {2, 0} equals a chosen {0, 2}. Sorting also gives newSelected its increasing order.
    std::sort(chosen.begin(), chosen.end());
    std::vector<int64_t> current(s.selected, s.selected + s.selectedCount);
    std::sort(current.begin(), current.end());
    if (chosen == current) return false;
    s.selectionChanged = 1;
    // Places without a chosen candidate get -1, which the readers of a selection treat as no
    // candidate: with selectedCount 2 and chosen {1}, newSelected becomes {1, -1}.
    for (size_t i = 0; i < s.selectedCount; ++i)
        s.newSelected[i] = i < chosen.size() ? chosen[i] : -1;
    return true;
}

}  // namespace

StateSet* stateSetOf(SimulationData* sim, size_t set) {
    if (sim == nullptr || sim->stateSets == nullptr || set >= static_cast<size_t>(sim->nStateSets))
        return nullptr;
    return static_cast<StateSet**>(sim->stateSets)[set];
}

void selectDynamicStatesAtStart(SimulationData* sim) {
    for (int i = 0; i < sim->nStateSets; ++i) {
        StateSet* s = stateSetOf(sim, static_cast<size_t>(i));
        if (s == nullptr) continue;
        logMessage(sim->sink, LOG_VERBOSE, LOG_DYNAMIC_STATE_SELECTION, LOG_TIME, sim->time,
                   "Dynamic state set no. %d selection at start %s.", i,
                   stateSelectionText(s).c_str());
    }
}

bool selectStatesByPivoting(SimulationData* sim, size_t set, double* A, size_t rows, size_t cols,
                            const int64_t* candidates, size_t candidateCount) {
    StateSet& s = requireStateSet(sim, set);
    std::vector<int64_t> rowIndex(rows);
    std::vector<int64_t> colIndex(cols);
    std::iota(rowIndex.begin(), rowIndex.end(), 0);
    std::iota(colIndex.begin(), colIndex.end(), 0);
    // colIndex starts as the identity, so after the pivoting it tells which original column stands
    // at each position. A is worked on in place, so the caller must not expect its entries back.
    if (pivotFull(A, static_cast<int64_t>(rows), static_cast<int64_t>(cols),
                  static_cast<int64_t>(candidateCount), rowIndex.data(), colIndex.data()) == -1) {
        const double start =
            sim->numericSettings != nullptr ? sim->numericSettings->startTime : 0.0;
        // The failure is logged only away from initialization and the start time; in either case
        // the current selection stays as it is.
        if (!sim->initial && sim->time != start)
            logMessage(sim->sink, LOG_ERROR, LOG_DYNAMIC_STATE_SELECTION, LOG_TIME, sim->time,
                       "Failed to pivot system for dynamic state selection.");
        return false;
    }
    std::vector<int64_t> chosen;
    // Walks the pivoted columns from the last position back and keeps those that are candidates,
    // until selectedCount are found. With colIndex {2, 0, 1}, candidates {1, 2} and one state to
    // select, position 2 holds column 1, which is candidate 0, so chosen is {0}.
    for (size_t pos = cols; pos-- > 0 && chosen.size() < s.selectedCount;) {
        const int64_t column = colIndex[pos];
        const int64_t* found = std::find(candidates, candidates + candidateCount, column);
        if (found != candidates + candidateCount) {
            // Stores the position within candidates, not the column number, since selected and
            // newSelected index the candidates.
            chosen.push_back(found - candidates);
        } else if (pos == 0) {
            std::fputs("Internal error, failed to find column for dynamic state selection.\n",
                       stderr);
            return false;
        }
    }
    return storeSelection(s, chosen);
}

bool selectStatesByOrder(SimulationData* sim, size_t set, bool (*order)(double, double),
                         const BaseArray* table) {
    StateSet& s = requireStateSet(sim, set);
    if (s.nCandidates == 0) return false;
    std::vector<double> values(s.candidateValues, s.candidateValues + s.nCandidates);
    std::sort(values.begin(), values.end(), order);
    // The value that order puts last is itself the table row; its fraction is cut off by the
    // conversion.
    const size_t row = static_cast<size_t>(values.back());
    std::vector<int64_t> chosen;
    for (size_t i = 0; i < s.selectedCount; ++i) chosen.push_back(integerArrayGet2(table, row, i));
    return storeSelection(s, chosen);
}

bool applyStateSelection(SimulationData* sim, size_t set, BaseArray* A) {
    StateSet& s = requireStateSet(sim, set);
    if (s.selectionChanged == 0) return false;
    // Clearing the flag makes a change apply once: a second call returns false and leaves A alone
    // until another change is stored.
    s.selectionChanged = 0;
    allocRealMatrix(A, s.selectedCount, s.nCandidates);
    fillRealArray(A, 0.0);
    for (size_t i = 0; i < s.selectedCount; ++i) {
        // Row i of A gets its single 1 in the column of the i-th selected candidate: selected {0,
        // 2} of three candidates gives the rows 1 0 0 and 0 0 1. An index of -1 leaves its row all
        // zero.
        s.selected[i] = s.newSelected[i];
        if (s.selected[i] >= 0 && static_cast<size_t>(s.selected[i]) < s.nCandidates)
            realArraySet2(A, i, static_cast<size_t>(s.selected[i]), 1.0);
    }
    logMessage(sim->sink, LOG_VERBOSE, LOG_DYNAMIC_STATE_SELECTION, LOG_TIME, sim->time,
               "Dynamic state set no. %d changed to %s.", static_cast<int>(set),
               stateSelectionText(&s).c_str());
    return true;
}

void copyStateSelection(SimulationData* sim, size_t from, size_t to) {
    StateSet& a = requireStateSet(sim, from);
    StateSet& b = requireStateSet(sim, to);
    // Without a change in the source set, the target keeps whatever it has pending. Otherwise its
    // flag is set and the shorter of the two selections bounds the copy.
    if (a.selectionChanged == 0) return;
    b.selectionChanged = a.selectionChanged;
    const size_t n = std::min(a.selectedCount, b.selectedCount);
    std::copy(a.newSelected, a.newSelected + n, b.newSelected);
}

double* stateSelectionRow(BaseArray* out, size_t set, size_t row) {
    StateSet& s = requireStateSet(currentSimulationData, set);
    allocRealVector(out, s.nCandidates);
    fillRealArray(out, 0.0);
    // A row outside 1 to selectedCount is no error; the vector then stays all zero. Row 1 reads
    // selected[0].
    if (row >= 1 && row <= s.selectedCount) {
        const int64_t c = s.selected[row - 1];
        if (c >= 0 && static_cast<size_t>(c) < s.nCandidates) realArrayData(out)[c] = 1.0;
    }
    return realArrayData(out);
}

std::string stateSelectionText(const StateSet* stateSet) {
    std::string text = "{";
    for (size_t i = 0; i < stateSet->selectedCount; ++i) {
        if (i > 0) text += ", ";
        const int64_t c = stateSet->selected[i];
        // Without names, or for an index that is no candidate such as -1, the entry is shown as a
        // question mark, so the text keeps one entry per selected place.
        if (stateSet->candidateNames != nullptr && c >= 0 &&
            static_cast<size_t>(c) < stateSet->nCandidates)
            text += stateSet->candidateNames[c];
        else
            text += "?";
    }
    return text + "}";
}

// Compares addresses, not what they point to; with duplicates the first position wins.
int64_t indexOfPointer(const void* p, const void* const* pointers, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (pointers[i] == p) return static_cast<int64_t>(i);
    return -1;
}
