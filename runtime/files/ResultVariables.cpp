#include "runtime/files/ResultVariables.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/files/MatFile.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"

uint32_t globalSaveFlags = SAVE_FLAGS_DEFAULT;

namespace {

// Where a variable's values are stored: matrix 1 "data_1" or 2 "data_2" and
// the 1-based row in the stored layout (1 is time). Zero until assigned.
struct ResultStorage {
    int32_t matrix = 0;
    int32_t column = 0;
};

// A value source that is not a model variable.
class SpecialResult {
public:
    virtual ~SpecialResult() = default;
    virtual double value() const = 0;
};

class SpecialCounter : public SpecialResult {
public:
    explicit SpecialCounter(const int* counter) : counter_(counter) {}
    double value() const override { return static_cast<double>(*counter_); }

private:
    const int* counter_;
};

class SpecialRealTimeClock : public SpecialResult {
public:
    explicit SpecialRealTimeClock(double (*clock)()) : clock_(clock) {}
    double value() const override { return clock_ != nullptr ? clock_() : 0.0; }

private:
    double (*clock_)();
};

// One storage cell per model variable; an alias links to its target's cell.
struct ResultVariableIndex {
    std::vector<ResultStorage*> cells[4];  // by ResultVariableKind

    explicit ResultVariableIndex(const SimulationData* sim) {
        cells[RESULT_KIND_STATE].assign(static_cast<size_t>(sim->nStates), nullptr);
        cells[RESULT_KIND_DERIVATIVE].assign(static_cast<size_t>(sim->nStates), nullptr);
        cells[RESULT_KIND_ALGEBRAIC].assign(static_cast<size_t>(sim->nAlgebraics), nullptr);
        cells[RESULT_KIND_PARAMETER].assign(static_cast<size_t>(sim->nParameters), nullptr);
    }
};

// A candidate entry of the file. Listed variables get a name, a description
// and a dataInfo column; hidden ones only hold the storage of an alias target
// that is not listed itself.
struct ResultVariable {
    bool listed = true;
    std::string name;
    std::string description;
    ResultStorage** link = nullptr;  // the cell holding the storage in use
    bool negated = false;
    ResultStorage own;
    ResultStorage* ownCell = nullptr;
    bool alias = false;
    int aliasPartition = 0;
    int64_t aliasTarget = 0;
    const double* value = nullptr;
    std::unique_ptr<SpecialResult> special;
    // A state or derivative: a value of the integrator's.
    bool integrated = false;

    void use_own_storage() {
        ownCell = &own;
        link = &ownCell;
    }
    void resolve_alias(ResultVariableIndex& index) {
        link = &index.cells[aliasPartition][static_cast<size_t>(aliasTarget)];
    }
    ResultStorage* storage() const {
        if (!link)
            throw TerminateSimulationException(
                "Attempt to access undefined result variable storage.", EXIT_INTERNAL_ERROR);
        return *link;
    }
};

using VariableList = std::vector<std::unique_ptr<ResultVariable>>;

// Process-wide result-output state.
struct ResultOutputState {
    std::unique_ptr<ResultFile> file;
    bool headerAttempted = false;
    std::vector<const double*> parameterSources;
    std::vector<const double*> trajectorySources;
    std::vector<std::unique_ptr<SpecialResult>> specialSources;
    // Per value of a row after time (trajectory, then special sources): the
    // variable's name and whether it is a state or derivative.
    std::vector<std::string> columnNames;
    std::vector<bool> integratedColumns;
    std::vector<double> row;
    bool pending = false;
    double pendingTime = 0.0;
    double lastWrittenTime = 0.0;
    double lastBufferedTime = 0.0;
    int rowsWritten = 0;
    bool realTime = false;
    // The run's user interrupt and real-time clock, and the output points it
    // writes at the least (0: not known).
    bool (*takeInterrupt)(SimulationData* sim) = nullptr;
    double (*realTimeClock)() = nullptr;
    double outputPoints = 0.0;
    // The space free on the file system of the result file's directory: its
    // figure, the file's name and directory, the bytes of a stored value, the
    // bytes that rows may take before the figure is looked at again, and
    // whether the file takes no more rows (one did not fit, a write failed
    // or the rows reached their limit: its run has ended).
    double (*freeSpace)(const char* directory) = nullptr;
    std::string fileName;
    std::string directory;
    size_t valueBytes = sizeof(double);
    double spaceAllowance = 0.0;
    bool takesNoRows = false;

    // Forgets the values that rows are made of, with their columns' names.
    void clear_sources() {
        parameterSources.clear();
        trajectorySources.clear();
        specialSources.clear();
        columnNames.clear();
        integratedColumns.clear();
    }

    // Back to the state of a process that has written nothing.
    void reset() {
        file.reset();
        headerAttempted = false;
        clear_sources();
        row.clear();
        row.shrink_to_fit();
        pending = false;
        pendingTime = 0.0;
        lastWrittenTime = 0.0;
        lastBufferedTime = 0.0;
        rowsWritten = 0;
        realTime = false;
        takeInterrupt = nullptr;
        realTimeClock = nullptr;
        outputPoints = 0.0;
        freeSpace = nullptr;
        fileName.clear();
        directory.clear();
        valueBytes = sizeof(double);
        spaceAllowance = 0.0;
        takesNoRows = false;
    }
};

ResultOutputState state;

const char* textOr(const char* const* table, int i) {
    return table && table[i] ? table[i] : "";
}

// A number of bytes as a decimal multiple ("73.2 TB").
std::string bytesText(double bytes) {
    const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    size_t unit = 0;
    while (bytes >= 1000.0 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3g %s", bytes, units[unit]);
    return text;
}

// The directory in which a file of that path is (or would be) created.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The bytes free to this process on the file system that holds a directory
// (the blocks available to unprivileged processes, so that a file system's
// reserve for its administrator stays free); -1 when that cannot be told.
double fileSystemFreeSpace(const char* directory) {
    struct statvfs volume {};
    if (::statvfs(directory, &volume) != 0) return -1.0;
    return static_cast<double>(volume.f_bavail) * static_cast<double>(volume.f_frsize);
}

// The space free where the result file is, by the run's own figure if it
// brought one.
double resultFileFreeSpace() {
    return (state.freeSpace != nullptr ? state.freeSpace
                                       : fileSystemFreeSpace)(state.directory.c_str());
}

// What a result file leaves free on its file system at the least, so that
// the run never fills it.
constexpr double kKeptFreeSpace = 1e6;

// Refuses, before the file is opened, a run whose result file could not fit
// on its file system: the rows of the output points the run writes at the
// least (events add theirs) and the header, against the space free to this
// process there, less what stays free. A size that cannot be told passes.
void checkResultFileSpace(const std::string& fileName, const SimulationData* sim, size_t rowValues,
                          size_t valueBytes, size_t headerBytes) {
    if (!(state.outputPoints > 0.0)) return;
    const double free = resultFileFreeSpace();
    if (!(free >= 0.0)) return;
    const double bytes =
        state.outputPoints * static_cast<double>(rowValues) * static_cast<double>(valueBytes) +
        static_cast<double>(headerBytes);
    if (bytes <= free - kKeptFreeSpace) return;
    char points[32];
    std::snprintf(points, sizeof points, "%.0f", state.outputPoints);
    throw TerminateSimulationException(
        sim->time,
        "The result file would take " + bytesText(bytes) + " (" + points + " output points of " +
            std::to_string(rowValues) + " values at the least), more than the " + bytesText(free) +
            " free on its file system (" + bytesText(kKeptFreeSpace) +
            " of which stays free): " + fileName,
        EXIT_INVALID_SETTINGS);
}

// How many bytes rows may take at the most before the free space is looked
// at again, however much of it there is.
constexpr double kSpaceLookInterval = 16.0 * 1024 * 1024;

// Holds the pending row to the space free on the result file's file system
// during the run, where events add rows that no count before it knows of. The
// free space is looked at again once the rows written since the last look
// have taken half of what they might take then (16 MiB at the most), so that
// rows cost a look each only when the file system is nearly full. A row that
// would leave less than kKeptFreeSpace free ends the run (12) with the file's
// size and the free space; the file keeps the rows before it, and takes no
// row after it. A free space that cannot be told lets the rows pass until the
// next look.
void holdRowToFreeSpace() {
    const double rowBytes = static_cast<double>(state.row.size() * state.valueBytes);
    if (rowBytes <= state.spaceAllowance) {
        state.spaceAllowance -= rowBytes;
        return;
    }
    const double free = resultFileFreeSpace();
    if (!(free >= 0.0)) {
        state.spaceAllowance = kSpaceLookInterval;
        return;
    }
    const double room = free - kKeptFreeSpace;
    if (rowBytes <= room) {
        state.spaceAllowance =
            std::max(std::min(room / 2.0, kSpaceLookInterval), rowBytes) - rowBytes;
        return;
    }
    state.takesNoRows = true;
    state.pending = false;
    std::string size = "an unknown size";
    try {
        size = bytesText(static_cast<double>(state.file->file_size()));
    } catch (const Exception&) {}
    throw TerminateSimulationException(
        state.pendingTime,
        "The result file takes " + size + " after " + std::to_string(state.rowsWritten) +
            " rows, and its next row of " + bytesText(rowBytes) + " would not fit in the " +
            bytesText(std::max(room, 0.0)) + " free on its file system beyond the " +
            bytesText(kKeptFreeSpace) + " that stay free: " + state.fileName,
        EXIT_INVALID_SETTINGS);
}

// ---------------------------------------------------------------------------
// Building the variable list

class ResultVariableBuilder {
public:
    ResultVariableBuilder(SimulationData* sim, const SimulationSettings& settings)
        : sim_(sim), settings_(settings), index_(sim) {}

    ResultFile* build(const std::string& fileName);

private:
    ResultVariable* listed(VariableList& list, const std::string& name,
                           const std::string& description, const double* value, int kind, int i) {
        list.emplace_back(new ResultVariable);
        ResultVariable* v = list.back().get();
        v->name = name;
        v->description = description;
        v->value = value;
        v->use_own_storage();
        v->integrated = kind == RESULT_KIND_STATE || kind == RESULT_KIND_DERIVATIVE;
        if (kind >= 0) index_.cells[kind][static_cast<size_t>(i)] = &v->own;
        return v;
    }
    // Storage of a variable that only aliases list; `name` is its own.
    void hidden(VariableList& list, const char* name, const double* value, int kind, int64_t i) {
        ResultVariable* v = listed(list, name, std::string(), value, kind, static_cast<int>(i));
        v->listed = false;
    }
    void special(const std::string& name, const std::string& description, SpecialResult* source) {
        ResultVariable* v = listed(s_, name, description, nullptr, -1, 0);
        v->special.reset(source);
    }
    void listedAlias(const std::string& name, const std::string& description, int32_t attributes,
                     int64_t target) {
        a_.emplace_back(new ResultVariable);
        ResultVariable* v = a_.back().get();
        v->name = name;
        v->description = description;
        set_alias(v, attributes, target);
    }
    void set_alias(ResultVariable* v, int32_t attributes, int64_t target) {
        v->alias = true;
        v->negated = (attributes & ATTR_NEGATED) != 0;
        v->aliasPartition = aliasPartitionIndex(attributes);
        v->aliasTarget = target;
        if (target < 0 || target >= count(v->aliasPartition))
            throw TerminateSimulationException(
                "Alias target out of range for result variable: " + v->name, EXIT_INTERNAL_ERROR);
    }
    int64_t count(int partition) const {
        return static_cast<int64_t>(index_.cells[partition].size());
    }
    void addStates();
    void addAlgebraicsAndParameters();
    void addSensitivities();
    void addConditionEstimates();
    void resolveAliases();

    SimulationData* sim_;
    const SimulationSettings& settings_;
    ResultVariableIndex index_;
    VariableList t_, s_, p_, c_, a_;
    std::vector<int> storedStates_;
    size_t storedDerivatives_ = 0;
    size_t storedAlgebraics_ = 0;
    size_t storedParameters_ = 0;
    size_t sensitivityCount_ = 0;
    size_t conditionCount_ = 0;
};

void ResultVariableBuilder::addStates() {
    for (int i = 0; i < sim_->nStates; ++i) {
        if (!isResultStored(sim_->statesResultFlags[i], sim_->statesAttributes[i],
                            RESULT_KIND_STATE))
            continue;
        storedStates_.push_back(i);
        listed(t_, textOr(sim_->statesNames, i), textOr(sim_->statesDescriptions, i),
               &sim_->states[i], RESULT_KIND_STATE, i);
    }
    for (int i = 0; i < sim_->nStates; ++i) {
        if (!isResultStored(sim_->statesDerivativesResultFlags[i], sim_->statesAttributes[i],
                            RESULT_KIND_DERIVATIVE))
            continue;
        ++storedDerivatives_;
        listed(t_, textOr(sim_->statesDerivativesNames, i),
               textOr(sim_->statesDerivativesDescriptions, i), &sim_->statesDerivatives[i],
               RESULT_KIND_DERIVATIVE, i);
    }
}

void ResultVariableBuilder::addAlgebraicsAndParameters() {
    for (int i = 0; i < sim_->nAlgebraics; ++i) {
        int32_t attr = sim_->algebraicsAttributes[i];
        if (!isResultStored(sim_->algebraicsResultFlags[i], attr, RESULT_KIND_ALGEBRAIC)) continue;
        ++storedAlgebraics_;
        std::string name = textOr(sim_->algebraicsNames, i);
        std::string description = textOr(sim_->algebraicsDescriptions, i);
        if (attr & ATTR_TIME_INVARIANT)
            listed(p_, name, description, &sim_->algebraics[i], RESULT_KIND_ALGEBRAIC, i);
        else if (attr & ATTR_ALIAS)
            listedAlias(name, description, attr, sim_->algebraicsAliasIndex[i]);
        else
            listed(t_, name, description, &sim_->algebraics[i], RESULT_KIND_ALGEBRAIC, i);
    }
    for (int i = 0; i < sim_->nParameters; ++i) {
        int32_t attr = sim_->parametersAttributes[i];
        if (!isResultStored(sim_->parametersResultFlags[i], attr, RESULT_KIND_PARAMETER)) continue;
        ++storedParameters_;
        std::string name = textOr(sim_->parametersNames, i);
        std::string description = textOr(sim_->parametersDescriptions, i);
        if (attr & ATTR_TIME_INVARIANT)
            listed(p_, name, description, &sim_->parameters[i], RESULT_KIND_PARAMETER, i);
        else if (attr & ATTR_ALIAS)
            listedAlias(name, description, attr, sim_->parametersAliasIndex[i]);
        else
            listed(state.realTime ? t_ : p_, name, description, &sim_->parameters[i],
                   RESULT_KIND_PARAMETER, i);
    }
}

void ResultVariableBuilder::addSensitivities() {
    if (sim_->nSensitivityParameters <= 0 || !sim_->stateSensitivities) return;
    for (int p = 0; p < sim_->nSensitivityParameters; ++p) {
        int parameter =
            sim_->sensitivityParameterIndices ? sim_->sensitivityParameterIndices[p] : -1;
        if (parameter < 0 || parameter >= sim_->nParameters)
            throw TerminateSimulationException("Sensitivity parameter index out of range.",
                                               EXIT_INTERNAL_ERROR);
        for (int s : storedStates_) {
            listed(t_,
                   std::string(textOr(sim_->statesNames, s)) + ".sens(" +
                       textOr(sim_->parametersNames, parameter) + ")",
                   std::string(), &sim_->stateSensitivities[p][s], -1, 0);
            ++sensitivityCount_;
        }
    }
}

void ResultVariableBuilder::addConditionEstimates() {
    if (!settings_.conditionEstimates) return;
    const EquationPartition& ode = sim_->odePartition;
    for (size_t i = 0; i < ode.blockCount; ++i) {
        if (!(ode.systems[i].flags & 1)) continue;
        listed(t_, "$rcond.ode[" + std::to_string(i) + "].right", std::string(),
               &ode.systems[i].right, -1, 0);
        ++conditionCount_;
    }
    for (size_t c = 0; c < sim_->nClockedPartitions; ++c) {
        const EquationPartition& part = sim_->clockedPartitions[c];
        for (size_t j = 0; j < part.blockCount; ++j) {
            if (!(part.systems[j].flags & 1)) continue;
            listed(t_, "$rcond.cbp[" + std::to_string(c) + "][" + std::to_string(j) + "].right",
                   std::string(), &part.systems[j].right, -1, 0);
            ++conditionCount_;
        }
    }
    const EquationPartition& init = sim_->initPartition;
    VariableList& target = state.realTime ? t_ : c_;
    for (size_t i = 0; i < init.blockCount; ++i) {
        if (!(init.systems[i].flags & 1)) continue;
        std::string base = "$rcond.init[" + std::to_string(i) + "]";
        listed(target, base + ".left", std::string(), &init.systems[i].left, -1, 0);
        listed(target, base + ".right", std::string(), &init.systems[i].right, -1, 0);
        conditionCount_ += 2;
    }
}

// Gives every alias the storage of its target; a target that is not stored
// itself gets hidden storage. An alias of an alias follows the chain to the
// variable that holds the values, composing the signs on the way.
void ResultVariableBuilder::resolveAliases() {
    const int64_t chainLimit = count(0) + count(1) + count(2) + count(3);
    for (std::unique_ptr<ResultVariable>& entry : a_) {
        ResultVariable* v = entry.get();
        for (int64_t steps = 0;; ++steps) {
            v->resolve_alias(index_);
            if (*v->link) break;
            int64_t t = v->aliasTarget;
            int32_t attr = 0;
            const int64_t* aliasIndex = nullptr;
            double* values = nullptr;
            const char* const* names = nullptr;
            switch (v->aliasPartition) {
                case RESULT_KIND_STATE:
                    hidden(t_, textOr(sim_->statesNames, static_cast<int>(t)), &sim_->states[t],
                           RESULT_KIND_STATE, t);
                    continue;
                case RESULT_KIND_DERIVATIVE:
                    hidden(t_, textOr(sim_->statesDerivativesNames, static_cast<int>(t)),
                           &sim_->statesDerivatives[t], RESULT_KIND_DERIVATIVE, t);
                    continue;
                case RESULT_KIND_ALGEBRAIC:
                    attr = sim_->algebraicsAttributes[t];
                    aliasIndex = sim_->algebraicsAliasIndex;
                    values = sim_->algebraics;
                    names = sim_->algebraicsNames;
                    break;
                default:
                    attr = sim_->parametersAttributes[t];
                    aliasIndex = sim_->parametersAliasIndex;
                    values = sim_->parameters;
                    names = sim_->parametersNames;
                    break;
            }
            const char* name = textOr(names, static_cast<int>(t));
            if (attr & ATTR_TIME_INVARIANT) {
                hidden(p_, name, &values[t], v->aliasPartition, t);
            } else if (attr & ATTR_ALIAS) {
                if (steps >= chainLimit)
                    throw TerminateSimulationException(
                        "Alias cycle for result variable: " + v->name, EXIT_INTERNAL_ERROR);
                bool negated = v->negated;
                set_alias(v, attr, aliasIndex[t]);
                v->negated = v->negated != negated;
            } else if (v->aliasPartition == RESULT_KIND_ALGEBRAIC || state.realTime) {
                hidden(t_, name, &values[t], v->aliasPartition, t);
            } else {
                hidden(p_, name, &values[t], v->aliasPartition, t);
            }
        }
    }
}

ResultFile* ResultVariableBuilder::build(const std::string& fileName) {
    std::unique_ptr<ResultFile> file(new ResultFile(
        fileName, settings_.storeInDoublePrecision ? ResultFile::kDouble : ResultFile::kFloat,
        (globalSaveFlags & SAVE_WITH_TIME_DIFFERENCES) != 0));
    addStates();
    addAlgebraicsAndParameters();
    addSensitivities();
    addConditionEstimates();
    if (globalSaveFlags & SAVE_SIMULATION_LOG) {
        special("$SimulationLog.realTime", "Real time.",
                new SpecialRealTimeClock(state.realTimeClock));
        special("$SimulationLog.nEvents", "Accumulated number of events.",
                new SpecialCounter(&sim_->nEvents));
        special("$SimulationLog.nFEval", "Accumulated number of RHS evaluations.",
                new SpecialCounter(&sim_->nFunctionEvaluations));
    }
    resolveAliases();

    // Columns, and the listed variables in file order.
    std::vector<ResultVariable*> listedVars;
    for (auto& v : t_) {
        state.trajectorySources.push_back(v->value);
        state.columnNames.push_back(v->name);
        state.integratedColumns.push_back(v->integrated);
        v->own = {2, static_cast<int32_t>(state.trajectorySources.size() + 1)};
    }
    for (auto& v : s_) {
        state.specialSources.push_back(std::move(v->special));
        state.columnNames.push_back(v->name);
        state.integratedColumns.push_back(false);
        v->own = {2, static_cast<int32_t>(state.trajectorySources.size() +
                                          state.specialSources.size() + 1)};
    }
    for (auto& v : p_) {
        state.parameterSources.push_back(v->value);
        v->own = {1, static_cast<int32_t>(state.parameterSources.size() + 1)};
    }
    size_t nCompare = state.parameterSources.size();
    for (auto& v : c_) {
        state.parameterSources.push_back(v->value);
        v->own = {1, static_cast<int32_t>(state.parameterSources.size() + 1)};
    }
    for (VariableList* list : {&t_, &s_, &p_, &c_, &a_})
        for (auto& v : *list)
            if (v->listed) listedVars.push_back(v.get());

    const LoggerSink* sink = sim_->sink;
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Number of saved variables: %zu",
               listedVars.size());
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Number of saved states: %zu",
               storedStates_.size());
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Number of saved derivatives: %zu",
               storedDerivatives_);
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Number of saved algvars: %zu",
               storedAlgebraics_);
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Number of saved param: %zu",
               storedParameters_);
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Number of saved sensitivities: %zu",
               sensitivityCount_);
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0,
               "Number of saved condition estimates: %zu", conditionCount_);

    state.fileName = fileName;
    state.directory = directoryOf(fileOpenPath(fileName));
    state.valueBytes = settings_.storeInDoublePrecision ? sizeof(double) : sizeof(float);
    checkResultFileSpace(
        fileName, sim_, state.trajectorySources.size() + state.specialSources.size() + 1,
        state.valueBytes, (listedVars.size() + 1) * 16 + (state.parameterSources.size() + 1) * 16);
    file->open(sim_->modelName ? sim_->modelName : "", listedVars.size() + 1,
               state.parameterSources.size() + 1,
               state.trajectorySources.size() + state.specialSources.size() + 1, nCompare,
               settings_.continueSimulation ? ResultFile::kAppend : ResultFile::kNew);
    logMessage(sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Getting info matrix.");
    matfile::Matrix<int>& info = file->data_info();
    std::string timeDescription = "Time [s";
    if (!displayTimeUnit.empty()) timeDescription += "|" + displayTimeUnit;
    file->add_variable("Time", timeDescription + "]");
    info.at(0, 0) = 0;
    info.at(0, 1) = 1;
    info.at(0, 2) = 0;
    info.at(0, 3) = 0;
    int32_t column = 1;
    for (ResultVariable* v : listedVars) {
        ResultStorage* s = v->storage();
        if (!s || s->matrix < 1 || s->column == 0)
            throw TerminateSimulationException(
                "Failed to set up result file storage for variable: " + v->name + " \"" +
                    v->description + "\"",
                EXIT_INTERNAL_ERROR);
        file->add_variable(v->name, v->description);
        info.at(column, 0) = s->matrix;
        info.at(column, 1) = v->negated ? -s->column : s->column;
        info.at(column, 2) = 0;
        info.at(column, 3) = -1;
        ++column;
    }
    return file.release();
}

// ---------------------------------------------------------------------------
// Rows

// Values that are no numbers. Column k of a row (after time) is the value of
// columnNames[k].

[[noreturn]] void failNonFiniteColumn(const SimulationData* sim, size_t column, double value) {
    char text[96];
    std::snprintf(text, sizeof text, " is not finite at time %.17g: %g", sim->time, value);
    throw TerminateSimulationException(
        sim->time, "Result variable " + state.columnNames[column] + text, EXIT_SYSTEM_FAILURE);
}

// A row that is no number is never written: the run ends there (code 100)
// and the file keeps the rows before it. The first row of a run is buffered
// before the integrator starts; states and derivatives that are no numbers
// there are the integrator's to refuse (it names every one), so a first row
// that is no number only in those is withheld instead. True for a row to
// write.
bool admitBufferedRow(const SimulationData* sim) {
    const double* values = state.row.data() + 1;
    const size_t n = state.row.size() - 1;
    size_t bad = 0;
    while (bad < n && std::isfinite(values[bad])) ++bad;
    if (bad == n) return true;
    if (state.rowsWritten == 0) {
        size_t k = bad;
        while (k < n && (std::isfinite(values[k]) || state.integratedColumns[k])) ++k;
        if (k == n) return false;
    }
    failNonFiniteColumn(sim, bad, values[bad]);
}

// The first trajectory column whose current value is not a finite number;
// the number of columns when there is none. (The special sources after them
// are counters and a clock.)
size_t firstNonFiniteSource() {
    const size_t n = state.trajectorySources.size();
    size_t k = 0;
    while (k < n && std::isfinite(*state.trajectorySources[k])) ++k;
    return k;
}

// Ends the run after a failed write of the result file, with the failure
// and its cause (a full disk, say: the system's error `cause`, 0 for none)
// in a line of its own before the run's last message.
[[noreturn]] void failResultWrite(double time, const Exception& e, int cause) {
    std::string text = e.what();
    if (cause != 0) {
        const std::string because = std::strerror(cause);
        if (text.size() < because.size() ||
            text.compare(text.size() - because.size(), because.size(), because) != 0)
            text += ": " + because;
    }
    printLog(LOG_ERROR, LOG_GENERAL, LOG_TIME, time, "%s", text.c_str());
    throw TerminateSimulationException(time, "Internal error writing to result file.",
                                       EXIT_FILE_ERROR);
}

void bufferOutputPoint(SimulationData* sim, const SimulationSettings& settings) {
    if (state.file) {
        size_t n = 1 + state.trajectorySources.size() + state.specialSources.size();
        if (state.row.size() != n) state.row.assign(n, 0.0);
        double* row = state.row.data();
        bool differences =
            (globalSaveFlags & SAVE_WITH_TIME_DIFFERENCES) != 0 && state.rowsWritten > 0;
        row[0] = differences ? sim->time - state.lastWrittenTime : sim->time;
        size_t k = 1;
        for (const double* source : state.trajectorySources) row[k++] = *source;
        try {
            for (const auto& source : state.specialSources) row[k++] = source->value();
        } catch (const Exception& e) {
            failResultWrite(sim->time, e, 0);
        }
        if (admitBufferedRow(sim)) {
            state.pending = true;
            state.pendingTime = sim->time;
        }
    }
    resetLeftConditionEstimates(sim, settings);
    state.lastBufferedTime = sim->time;
}

}  // namespace

// ---------------------------------------------------------------------------

int aliasPartitionIndex(int32_t attributes) {
    switch (attributes & ATTR_ALIAS_PARTITION) {
        case 0x000: return RESULT_KIND_STATE;
        case 0x200: return RESULT_KIND_DERIVATIVE;
        case 0x400: return RESULT_KIND_ALGEBRAIC;
        default: return RESULT_KIND_PARAMETER;
    }
}

bool isResultStored(int32_t resultFlags, int32_t attributes, int kind) {
    const uint32_t flags = globalSaveFlags;
    if (resultFlags & RESULT_STORE) return true;
    if (resultFlags & RESULT_DROP) return false;
    if ((flags & SAVE_CLOCKS) && (attributes & ATTR_KIND_MASK) == ATTR_KIND_CLOCK) return true;
    if ((resultFlags & RESULT_HIDE_TRUE) && (flags & SAVE_APPLY_HIDE_RESULT_TRUE)) return false;
    if ((resultFlags & RESULT_HIDE_FALSE) && (flags & SAVE_APPLY_HIDE_RESULT_FALSE)) return true;
    if (!(flags & SAVE_PROTECTED) && (attributes & ATTR_PROTECTED)) return false;
    if (!(flags & SAVE_DERIVATIVES) && kind == RESULT_KIND_DERIVATIVE) return false;
    if (!(flags & SAVE_STATES) && kind == RESULT_KIND_STATE) return false;
    if (!(flags & SAVE_PARAMETERS) && kind == RESULT_KIND_PARAMETER) return false;
    return !(kind == RESULT_KIND_ALGEBRAIC && !(flags & SAVE_ALGEBRAICS));
}

ResultFile* setupResultVariables(const std::string& fileName, SimulationData* sim,
                                 const SimulationSettings& settings) {
    try {
        ResultVariableBuilder builder(sim, settings);
        return builder.build(fileName);
    } catch (const Exception& e) {
        std::cerr << e.what() << std::endl;
        state.clear_sources();
        return nullptr;
    }
}

int initializeResultFile(SimulationData* sim, const SimulationSettings& settings,
                         const ResultFileRun& run) {
    // Without a result file the output times start from their initial value
    // in every run, so that a restarted run in the same process does not take
    // up the grid where the previous run stopped.
    state.reset();
    state.takeInterrupt = run.takeInterrupt;
    state.realTimeClock = run.realTimeClock;
    state.outputPoints = run.outputPoints;
    state.freeSpace = run.freeSpace;
    if (run.fileName.empty()) return 0;
    state.lastWrittenTime = -DBL_MAX;
    state.lastBufferedTime = -DBL_MAX;
    state.realTime = settings.syncWithRealTime != 0;
    logMessage(sim->sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Initializing result file.");
    try {
        state.file.reset(setupResultVariables(run.fileName, sim, settings));
    } catch (const Exception& e) {
        std::cerr << e.what() << std::endl;
        state.file.reset();
    } catch (...) {
        // A termination from the set-up passes through without a file left.
        state.reset();
        state.lastWrittenTime = -DBL_MAX;
        state.lastBufferedTime = -DBL_MAX;
        throw;
    }
    if (!state.file) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                   "Failed to initialize result file.");
        state.clear_sources();
        return EXIT_FILE_ERROR;
    }
    return 0;
}

void writeResultParameters(SimulationData* sim) {
    if (!state.file || state.file->sequential_write_active() || state.headerAttempted) return;
    state.headerAttempted = true;
    errno = 0;
    try {
        matfile::DoubleMatrix& params = state.file->parameters();
        params.at(0, 0) = params.at(1, 0) = sim->time;
        for (size_t k = 0; k < state.parameterSources.size(); ++k)
            params.at(0, static_cast<int32_t>(k + 1)) = params.at(1, static_cast<int32_t>(k + 1)) =
                *state.parameterSources[k];
        state.file->write_header();
    } catch (const Exception& e) {
        const int cause = errno;
        // A file whose header could not be written is given up at once: no
        // row goes to it, and closing does not write the parameter matrix
        // over the one of an earlier run that a refused append left alone.
        state.file.reset();
        state.clear_sources();
        state.pending = false;
        failResultWrite(sim->time, e, cause);
    }
}

namespace {

// The rows reached the output-point limit: the run ends at the last row kept.
bool rowLimitReached(const SimulationSettings& settings) {
    return settings.stopAtMaxNoOutputPoints > 0 &&
           state.rowsWritten > settings.stopAtMaxNoOutputPoints;
}

}  // namespace

void writeOutputPoint(const SimulationSettings& settings) {
    if (!state.pending) return;
    // A file that ran out of space, failed a write or holds as many rows as
    // the limit allows takes no more rows: its run has ended.
    if (state.takesNoRows) {
        state.pending = false;
        return;
    }
    if (rowLimitReached(settings)) {
        // The run ends at its last row; this row and every later one are
        // dropped, so that the end point and closing the file write none.
        state.pending = false;
        state.takesNoRows = true;
        throw TerminateSimulationException(state.lastWrittenTime,
                                           "Maximum number of output points (" +
                                               std::to_string(settings.stopAtMaxNoOutputPoints) +
                                               ") exceeded.",
                                           EXIT_OUTPUT_POINT_LIMIT);
    }
    holdRowToFreeSpace();
    state.lastWrittenTime = state.pendingTime;
    state.pending = false;
    errno = 0;
    try {
        state.file->append_row(state.row.data());
    } catch (const Exception& e) {
        const int cause = errno;
        state.takesNoRows = true;
        failResultWrite(state.pendingTime, e, cause);
    }
    ++state.rowsWritten;
}

void emitOutputPoint(int kind, SimulationData* sim, const SimulationSettings& settings) {
    if (state.takeInterrupt != nullptr && state.takeInterrupt(sim))
        throw TerminateSimulationException(std::string(), EXIT_USER_STOP);
    if (!(state.lastWrittenTime < sim->time)) return;
    writeOutputPoint(settings);
    bool buffer = kind == OUTPUT_POINT ||
                  (kind == OUTPUT_EVENT_POINT && (globalSaveFlags & SAVE_EVENT_POINTS)) ||
                  (kind == OUTPUT_INTERNAL_STEP && settings.outputAllSteps);
    if (!buffer) return;
    bufferOutputPoint(sim, settings);
    writeOutputPoint(settings);
}

void emitRightSidePoint(int kind, SimulationData* sim, const SimulationSettings& settings) {
    if (kind == OUTPUT_INTERNAL_STEP)
        throw TerminateSimulationException("Unexpected right side emit at internal step.",
                                           EXIT_INTERNAL_ERROR);
    if (kind == OUTPUT_EVENT_POINT && !(globalSaveFlags & SAVE_EVENT_POINTS)) return;
    bufferOutputPoint(sim, settings);
}

int closeResultFile(SimulationData* sim, const SimulationSettings& settings) {
    if (!state.file) return 0;
    // Whatever happens below, the file is closed and the state reset, so a
    // restarted run starts clean.
    struct ResetOnExit {
        ~ResetOnExit() { state.reset(); }
    } resetOnExit;
    logMessage(sim->sink, LOG_DEBUG, LOG_GENERAL, LOG_NO_TIME, 0.0, "Closing result file.");
    std::optional<TerminateSimulationException> termination;
    try {
        writeOutputPoint(settings);
    } catch (const TerminateSimulationException& e) {
        termination = e;
    }
    int result = 0;
    try {
        // The parameter matrix records the time at which the run ended.
        state.file->parameters().at(1, 0) =
            rowLimitReached(settings) ? state.lastWrittenTime : sim->time;
        state.file->rewrite_parameters();
        state.file->close();
    } catch (const Exception& e) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_TIME, sim->time,
                   "Failed to close result file: %s", e.what());
        result = EXIT_FILE_ERROR;
    }
    if (termination) throw *termination;
    return result;
}

bool resultValuesFinite() {
    return !state.file || firstNonFiniteSource() == state.trajectorySources.size();
}

void requireFiniteResultValues(const SimulationData* sim) {
    if (!state.file) return;
    const size_t bad = firstNonFiniteSource();
    if (bad < state.trajectorySources.size())
        failNonFiniteColumn(sim, bad, *state.trajectorySources[bad]);
}

double lastOutputTime() {
    return state.lastBufferedTime;
}

int writtenOutputPointCount() {
    return state.rowsWritten;
}

void resetPartitionLeftEstimates(EquationPartition* partition) {
    for (size_t i = 0; i < partition->blockCount; ++i) partition->systems[i].left = -1.0;
}

void resetLeftConditionEstimates(SimulationData* sim, const SimulationSettings& settings) {
    if (!settings.conditionEstimates) return;
    resetPartitionLeftEstimates(&sim->odePartition);
    for (size_t c = 0; c < sim->nClockedPartitions; ++c)
        resetPartitionLeftEstimates(&sim->clockedPartitions[c]);
}

int checkResultFilePath(const SimulationData* sim, const std::string& fileName) {
    if (fileName.empty()) return 0;
    const std::string path = fileOpenPath(fileName);
    struct stat status {};
    if (!path.empty() && ::stat(path.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode)) return 0;
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                   "Result file is not a regular file: %s", fileName.c_str());
        return EXIT_FILE_ERROR;
    }
    int error = path.empty() ? ENOENT : errno;
    if (!path.empty() && error == ENOENT) {
        const std::string directory = directoryOf(path);
        struct stat parent {};
        if (::stat(directory.c_str(), &parent) != 0)
            error = errno;
        else if (!S_ISDIR(parent.st_mode))
            error = ENOTDIR;
        else if (::access(directory.c_str(), W_OK | X_OK) != 0)
            error = errno;
        else
            return 0;
    }
    logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
               "Result file cannot be created: %s (%s)", fileName.c_str(), std::strerror(error));
    return EXIT_FILE_ERROR;
}

bool getResultFileSize(int64_t* out) {
    if (!state.file) return false;
    try {
        *out = state.file->file_size();
    } catch (const Exception&) {
        return false;
    }
    return true;
}
