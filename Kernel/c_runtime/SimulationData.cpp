#include "Kernel/c_runtime/SimulationData.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Kernel/c_runtime/EventData.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

SimulationData* currentSimulationData = nullptr;

void setCurrentSimulationData(SimulationData* sim) {
    currentSimulationData = sim;
}

namespace {

[[noreturn]] void outOfMemory() {
    std::exit(EXIT_OUT_OF_MEMORY);
}

// n elements of T, zeroed; null for n == 0. Out of memory ends the process.
template <typename T>
T* allocateZeroed(size_t n) {
    if (n == 0) {
        return nullptr;
    }
    T* p = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (p == nullptr) {
        outOfMemory();
    }
    return p;
}

template <typename T>
T* allocateZeroed(int n) {
    return n > 0 ? allocateZeroed<T>(static_cast<size_t>(n)) : nullptr;
}

// A copy of n start values; zeroed when the model gives no table.
double* allocateCopy(const double* start, int n) {
    double* p = allocateZeroed<double>(n);
    if (p != nullptr && start != nullptr) {
        std::memcpy(p, start, static_cast<size_t>(n) * sizeof(double));
    }
    return p;
}

template <typename T>
void freeAndClear(T*& p) {
    std::free(p);
    p = nullptr;
}

// One STRING_VARIABLE_SIZE buffer per string variable, filled from its start
// text. A start text that does not fit ends the process with 99.
char** allocateStrings(const SimulationData* sim, int n, const char* const* start) {
    char** strings = allocateZeroed<char*>(n);
    for (int i = 0; i < n; ++i) {
        strings[i] = static_cast<char*>(std::malloc(STRING_VARIABLE_SIZE));
        if (strings[i] == nullptr) {
            outOfMemory();
        }
        strings[i][0] = '\0';
        const char* text = start != nullptr ? start[i] : nullptr;
        if (text == nullptr) {
            continue;
        }
        size_t length = std::strlen(text);
        if (length >= STRING_VARIABLE_SIZE) {
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "String parameter value exceeds maximum string length (%zu): %s",
                       STRING_VARIABLE_SIZE, text);
            std::exit(EXIT_STRING_TOO_LONG);
        }
        std::memcpy(strings[i], text, length + 1);
    }
    return strings;
}

void freeStrings(char**& strings, int n) {
    if (strings == nullptr) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        std::free(strings[i]);
    }
    freeAndClear(strings);
}

void allocatePartition(EquationPartition* partition, size_t flagCount, size_t blockCount) {
    if (!allocateEquationPartition(partition, flagCount, blockCount)) {
        outOfMemory();
    }
}

ImportedFmuList allocateFmuList(int n) {
    void** begin = allocateZeroed<void*>(n);
    return ImportedFmuList{begin, begin};
}

void freeFmuList(ImportedFmuList& list) {
    std::free(list.begin);
    list.begin = nullptr;
    list.end = nullptr;
}

}  // namespace

void allocateSimulationData(SimulationData* sim, const PartitionSizes* sizes, int flags) {
    // 1. States and derivatives.
    sim->states = nullptr;
    sim->statesPre = nullptr;
    sim->statesDerivatives = nullptr;
    sim->statesDerivativesPre = nullptr;
    if ((flags & ALLOC_STATES) && sim->nStates > 0) {
        sim->states = allocateCopy(sim->statesStart, sim->nStates);
        sim->statesPre = allocateZeroed<double>(sim->nStates);
    }
    if ((flags & ALLOC_DERIVATIVES) && sim->nStates > 0) {
        sim->statesDerivatives = allocateZeroed<double>(sim->nStates);
        sim->statesDerivativesPre = allocateZeroed<double>(sim->nStates);
    }

    // 2. Homotopy values.
    sim->homotopyValues = allocateZeroed<double>(sim->nHomotopy);

    // 3. Partitions and clocks.
    size_t initFlags = sizes != nullptr ? sizes->initFlagCount : 0;
    size_t initBlocks = sizes != nullptr ? sizes->initBlockCount : 0;
    size_t odeFlags = sizes != nullptr ? sizes->odeFlagCount : 0;
    size_t odeBlocks = sizes != nullptr ? sizes->odeBlockCount : 0;
    sim->clocks = allocateZeroed<ClockedPartitionState>(sim->nClockedPartitions);
    sim->clockedPartitions = allocateZeroed<EquationPartition>(sim->nClockedPartitions);
    for (size_t i = 0; i < sim->nClockedPartitions; ++i) {
        ClockedPartitionState& clock = sim->clocks[i];
        clock.ticked = 0;
        clock.reserved = 2;
        clock.tickTime = 0.0;
        clock.interval = 0.0;
        clock.nextTick = -DBL_MAX;
        clock.tickCount = 0;
        clock.reserved2 = 0;
        clock.ticks = nullptr;
    }
    allocatePartition(&sim->initPartition, initFlags, initBlocks);
    allocatePartition(&sim->odePartition, odeFlags, odeBlocks);
    for (size_t i = 0; i < sim->nClockedPartitions; ++i) {
        size_t flagCount = (sizes != nullptr && sizes->clockedFlagCounts != nullptr)
                               ? sizes->clockedFlagCounts[i]
                               : 0;
        size_t blockCount = (sizes != nullptr && sizes->clockedBlockCounts != nullptr)
                                ? sizes->clockedBlockCounts[i]
                                : 0;
        allocatePartition(&sim->clockedPartitions[i], flagCount, blockCount);
    }

    // 4. Solver method per synchronous clock.
    sim->clockSolverMethods = allocateZeroed<int>(sim->nClockSolvers);

    // 5. Algebraic variables and string algebraics.
    sim->algebraics = nullptr;
    sim->algebraicsPre = nullptr;
    sim->stringAlgebraics = nullptr;
    if (flags & ALLOC_ALGEBRAICS) {
        if (sim->nAlgebraics > 0) {
            sim->algebraics = allocateCopy(sim->algebraicsStart, sim->nAlgebraics);
            sim->algebraicsPre = allocateZeroed<double>(sim->nAlgebraics);
        }
        sim->stringAlgebraics =
            allocateStrings(sim, sim->nStringAlgebraics, sim->stringAlgebraicsStart);
    }

    // 6. Auxiliary values.
    sim->auxiliaryVars = allocateZeroed<double>(sim->nAuxiliary);

    // 7. Parameters and string parameters.
    sim->parameters = nullptr;
    sim->stringParameters = nullptr;
    if (flags & ALLOC_PARAMETERS) {
        sim->parameters = allocateCopy(sim->parametersStart, sim->nParameters);
        sim->stringParameters =
            allocateStrings(sim, sim->nStringParameters, sim->stringParametersStart);
    }

    // 8. The remaining arrays.
    sim->outputVars = (flags & ALLOC_OUTPUTS) ? allocateZeroed<double>(sim->nOutputs) : nullptr;
    sim->cseValues = allocateZeroed<double>(sim->nCse);
    sim->inputVars =
        (flags & ALLOC_INPUTS) ? allocateCopy(sim->inputsStart, sim->nInputs) : nullptr;
    sim->extraValues =
        (flags & ALLOC_EXTRA_VALUES) ? allocateZeroed<double>(sim->nExtraValues) : nullptr;
    sim->extraPointers = nullptr;
    sim->extraPointersPre = nullptr;
    if (flags & ALLOC_EXTRA_POINTERS) {
        sim->extraPointers = allocateZeroed<void*>(sim->nExtraPointers);
        sim->extraPointersPre = allocateZeroed<void*>(sim->nExtraPointers);
    }
    sim->parameterFlags =
        (flags & ALLOC_PARAMETER_FLAGS) ? allocateZeroed<unsigned char>(sim->nParameters) : nullptr;
    sim->zeroCrossingValues =
        (flags & ALLOC_ZERO_CROSSINGS) ? allocateZeroed<double>(sim->nZeroCrossings) : nullptr;
    sim->fmuSlots = nullptr;
    if (flags & ALLOC_FMUS) {
        sim->fmuSlots = allocateZeroed<int64_t>(sim->nImportedFmus);
        sim->fmi1Instances = allocateFmuList(sim->nImportedFmus);
        sim->fmi2MeInstances = allocateFmuList(sim->nImportedFmus);
        sim->fmi2CsInstances = allocateFmuList(sim->nImportedFmus);
    }

    // 9. Statistics and flags.
    sim->minStepSize = 1e99;
    sim->firstStepSize = 0.001;
    sim->maxStepSize = 0.0;
    sim->nFunctionEvaluations = 0;
    sim->nEvents = 0;
    sim->nStepEvents = 0;
    sim->initial = 0;
    sim->reserved5[0] = 0;
    sim->reserved5[1] = 0;
    sim->inputDataAccessor = nullptr;
}

void freeSimulationData(SimulationData* sim, int flags) {
    if (sim == nullptr) {
        return;
    }
    if ((flags & ALLOC_STATES) && sim->nStates > 0) {
        freeAndClear(sim->states);
        freeAndClear(sim->statesPre);
    }
    if ((flags & ALLOC_DERIVATIVES) && sim->nStates > 0) {
        freeAndClear(sim->statesDerivatives);
        freeAndClear(sim->statesDerivativesPre);
    }
    if (flags & ALLOC_ALGEBRAICS) {
        if (sim->nAlgebraics > 0) {
            freeAndClear(sim->algebraics);
            freeAndClear(sim->algebraicsPre);
        }
        freeStrings(sim->stringAlgebraics, sim->nStringAlgebraics);
    }
    if (flags & ALLOC_PARAMETERS) {
        freeAndClear(sim->parameters);
        freeStrings(sim->stringParameters, sim->nStringParameters);
    }
    if (flags & ALLOC_OUTPUTS) {
        freeAndClear(sim->outputVars);
    }
    if (flags & ALLOC_INPUTS) {
        freeAndClear(sim->inputVars);
    }
    if (flags & ALLOC_EXTRA_VALUES) {
        freeAndClear(sim->extraValues);
    }
    if (flags & ALLOC_EXTRA_POINTERS) {
        freeAndClear(sim->extraPointers);
        freeAndClear(sim->extraPointersPre);
    }
    if (flags & ALLOC_PARAMETER_FLAGS) {
        freeAndClear(sim->parameterFlags);
    }
    if (flags & ALLOC_ZERO_CROSSINGS) {
        freeAndClear(sim->zeroCrossingValues);
    }
    if (flags & ALLOC_FMUS) {
        if (sim->fmuSlots != nullptr) {
            try {
                fmu_release_hook();
            } catch (...) {
                // Releasing imported FMUs must not stop the rest of the clean-up.
            }
            freeAndClear(sim->fmuSlots);
        }
        freeFmuList(sim->fmi1Instances);
        freeFmuList(sim->fmi2MeInstances);
        freeFmuList(sim->fmi2CsInstances);
    }

    // Arrays without a flag bit.
    freeAndClear(sim->auxiliaryVars);
    freeAndClear(sim->cseValues);
    freeAndClear(sim->homotopyValues);
    if (sim->clocks != nullptr) {
        for (size_t i = 0; i < sim->nClockedPartitions; ++i) {
            freeAndClear(sim->clocks[i].ticks);
        }
        freeAndClear(sim->clocks);
    }
    freeEquationPartition(&sim->initPartition);
    freeEquationPartition(&sim->odePartition);
    if (sim->clockedPartitions != nullptr) {
        for (size_t i = 0; i < sim->nClockedPartitions; ++i) {
            freeEquationPartition(&sim->clockedPartitions[i]);
        }
        freeAndClear(sim->clockedPartitions);
    }
    freeAndClear(sim->clockSolverMethods);
}

namespace {

// Releases what createModelInstance added to the record, then the arrays and
// the record itself.
void releaseInstance(SimulationData* sim, int flags) {
    freeEventData(sim);
    delete sim->numericSettings;
    sim->numericSettings = nullptr;
    delete sim->inputDataAccessor;
    sim->inputDataAccessor = nullptr;
    if (sim->pendingMessages != nullptr) {
        freePendingMessageList(*sim->pendingMessages);
        delete sim->pendingMessages;
        sim->pendingMessages = nullptr;
    }
    free_simulation_data(sim, flags);
    if (currentSimulationData == sim) {
        setCurrentSimulationData(nullptr);
    }
    std::free(sim);
}

}  // namespace

SimulationData* createModelInstance(int flags, LoggerSink* sink) {
    SimulationData* sim = create_simulation_data(flags);
    if (sim == nullptr) {
        return nullptr;
    }
    sim->sink = sink;
    sim->eventData = nullptr;
    sim->numericSettings = nullptr;
    sim->pendingMessages = nullptr;
    if (allocateEventData(sim) != 0) {
        releaseInstance(sim, flags);
        return nullptr;
    }
    sim->pendingMessages = new (std::nothrow) PendingMessageList*(nullptr);
    if (sim->pendingMessages != nullptr) {
        *sim->pendingMessages = createPendingMessageList();
    }
    sim->numericSettings = new (std::nothrow) NumericSettings();
    if (sim->pendingMessages == nullptr || *sim->pendingMessages == nullptr ||
        sim->numericSettings == nullptr) {
        releaseInstance(sim, flags);
        return nullptr;
    }
    sim->terminateRequested = 0;
    sim->terminateMessage = nullptr;
    sim->reevaluating = 0;
    sim->evaluatingOutputs = 0;
    sim->inEventHandling = 0;
    return sim;
}

void destroyModelInstance(SimulationData* sim, int flags) {
    if (sim == nullptr) {
        return;
    }
    releaseInstance(sim, flags);
}

void allocateClockTicks(SimulationData* sim, size_t clock, size_t count) {
    if (sim->clocks == nullptr || clock >= sim->nClockedPartitions) {
        throw TerminateSimulationException("Attempt to allocate ticks of an unknown clock.",
                                           EXIT_INTERNAL_ERROR);
    }
    ClockedPartitionState& state = sim->clocks[clock];
    if (state.ticks == nullptr) {
        state.ticks = allocateZeroed<ClockTick>(count);
    }
}

namespace {

void printPendingText(void*, int level, int subsystem, int timeKind, double time,
                      const char* text) {
    printLogText(level, subsystem, timeKind, time, text);
}

}  // namespace

void flushPendingMessagesToSink(SimulationData* sim) {
    PendingMessageList* list = pendingMessageList(sim);
    if (list == nullptr) return;
    if (sim->sink != nullptr && sim->sink->textCallback != nullptr)
        flushPendingMessages(list, sim->sink->user, sim->sink->textCallback);
    else
        flushPendingMessages(list, nullptr, printPendingText);
}

void clearPendingMessagesOf(SimulationData* sim) {
    PendingMessageList* list = pendingMessageList(sim);
    if (list != nullptr) clearPendingMessages(list);
}
