#include "tests/loop/ScriptedModel.h"

#include <cfloat>
#include <cstdlib>

#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

ScriptedModel& scriptedModel() {
    static ScriptedModel configuration;
    return configuration;
}

namespace {

SimulationData* modelSimData = nullptr;

// Tables built from the configuration when the instance is created.
struct Tables {
    std::vector<const char*> stateNames, derivativeNames, algebraicNames, parameterNames;
    std::vector<double> stateMin, stateMax, algebraicStart, algebraicMin, algebraicMax;
    std::vector<unsigned char> stateFixed, algebraicFixed, stateUse, derivativeUse, algebraicUse;
    std::vector<int32_t> stateAttributes, stateFlags, derivativeFlags, algebraicFlags;
    std::vector<int64_t> aliasIndex;
    std::vector<std::string> derivativeNameTexts;
} tables;

template <typename T>
T* dataOrNull(std::vector<T>& v) {
    return v.empty() ? nullptr : v.data();
}

void fill(SimulationData* sim) {
    const size_t n = scriptedModel().statesStart.size();
    const size_t na = scriptedModel().algebraicAttributes.size();
    tables = Tables{};
    for (const std::string& s : scriptedModel().stateNames) {
        tables.stateNames.push_back(s.c_str());
        tables.derivativeNameTexts.push_back("der(" + s + ")");
    }
    for (const std::string& s : tables.derivativeNameTexts) tables.derivativeNames.push_back(s.c_str());
    for (const std::string& s : scriptedModel().algebraicNames) tables.algebraicNames.push_back(s.c_str());
    tables.stateMin.assign(n, -DBL_MAX);
    tables.stateMax.assign(n, DBL_MAX);
    tables.stateFixed.assign(n, 1);
    tables.stateUse.assign(n, 0);
    tables.derivativeUse.assign(n, 0);
    tables.stateAttributes.assign(n, 0);
    tables.stateFlags.assign(n, 1);
    tables.derivativeFlags.assign(n, 1);
    tables.algebraicStart.assign(na, 0.0);
    tables.algebraicMin.assign(na, -DBL_MAX);
    tables.algebraicMax.assign(na, DBL_MAX);
    tables.algebraicFixed.assign(na, 0);
    tables.algebraicUse.assign(na, 1);
    tables.algebraicFlags.assign(na, 1);
    tables.aliasIndex.assign(na, 0);

    sim->nStates = static_cast<int>(n);
    sim->nAlgebraics = static_cast<int>(na);
    sim->nZeroCrossings = static_cast<int>(scriptedModel().zeroCrossingDescriptions.size());
    sim->modelName = modelName;
    sim->statesNames = dataOrNull(tables.stateNames);
    sim->statesDerivativesNames = dataOrNull(tables.derivativeNames);
    sim->statesDescriptions = dataOrNull(tables.stateNames);
    sim->statesDerivativesDescriptions = dataOrNull(tables.derivativeNames);
    sim->statesStart = dataOrNull(scriptedModel().statesStart);
    sim->statesMin = dataOrNull(tables.stateMin);
    sim->statesMax = dataOrNull(tables.stateMax);
    sim->statesNominal = dataOrNull(scriptedModel().statesNominal);
    sim->statesFixed = dataOrNull(tables.stateFixed);
    sim->statesAttributes = dataOrNull(tables.stateAttributes);
    sim->statesUseEquation = dataOrNull(tables.stateUse);
    sim->statesDerivativesUseEquation = dataOrNull(tables.derivativeUse);
    sim->statesResultFlags = dataOrNull(tables.stateFlags);
    sim->statesDerivativesResultFlags = dataOrNull(tables.derivativeFlags);
    sim->algebraicsNames = dataOrNull(tables.algebraicNames);
    sim->algebraicsDescriptions = dataOrNull(tables.algebraicNames);
    sim->algebraicsStart = dataOrNull(tables.algebraicStart);
    sim->algebraicsMin = dataOrNull(tables.algebraicMin);
    sim->algebraicsMax = dataOrNull(tables.algebraicMax);
    sim->algebraicsFixed = dataOrNull(tables.algebraicFixed);
    sim->algebraicsAttributes = dataOrNull(scriptedModel().algebraicAttributes);
    sim->algebraicsAliasIndex = dataOrNull(tables.aliasIndex);
    sim->algebraicsUseEquation = dataOrNull(tables.algebraicUse);
    sim->algebraicsResultFlags = dataOrNull(tables.algebraicFlags);
}

}  // namespace

void resetScriptedModel() { scriptedModel() = ScriptedModel{}; }

const char* const modelName = "scripted";
const char* const modelDirectory = ".";

SimulationData* create_simulation_data(int flags) {
    PartitionSizes sizes = {1, scriptedModel().odeFlagCount, nullptr, 1, 1, nullptr};
    SimulationData* sim = static_cast<SimulationData*>(std::calloc(1, sizeof(SimulationData)));
    if (sim == nullptr) std::exit(102);
    fill(sim);
    allocateSimulationData(sim, &sizes, flags);
    set_simulation_data(sim);
    return sim;
}

void free_simulation_data(SimulationData* sim, int flags) { freeSimulationData(sim, flags); }

void set_simulation_data(SimulationData* sim) { modelSimData = sim; }

int functionODE() {
    SimulationData* sim = modelSimData;
    ++sim->nFunctionEvaluations;
    ++scriptedModel().odeCalls;
    if (scriptedModel().ode) scriptedModel().ode(sim);
    return 0;
}

int functionDAE_output() {
    if (scriptedModel().output) scriptedModel().output(modelSimData);
    return 0;
}

int functionDAE_output2() {
    const int saved = modelSimData->discreteMode;
    modelSimData->discreteMode = 1;
    modelSimData->discreteMode = saved;
    return 0;
}

int initial_function() {
    if (scriptedModel().initial) scriptedModel().initial(modelSimData);
    return 0;
}

int bound_parameters(int) { return 0; }

void zero_crossing_function(const double* t, const double* x, double* out) {
    SimulationData* sim = modelSimData;
    const double savedTime = sim->time;
    double* savedStates = sim->states;
    sim->time = *t;
    sim->states = const_cast<double*>(x);
    ++scriptedModel().zeroCrossingCalls;
    try {
        if (!sim->zeroCrossingEvaluation) functionODE();
        if (scriptedModel().zeroCrossings) scriptedModel().zeroCrossings(sim, out);
    } catch (...) {
        sim->time = savedTime;
        sim->states = savedStates;
        throw;
    }
    sim->time = savedTime;
    sim->states = savedStates;
}

const char* zero_crossing_description(int i) {
    if (i < 0 || static_cast<size_t>(i) >= scriptedModel().zeroCrossingDescriptions.size())
        return "Unknown zero crossing";
    return scriptedModel().zeroCrossingDescriptions[static_cast<size_t>(i)].c_str();
}

int bound_variables() { return 0; }

void overdetermined_initial_residuals() {
    throw TerminateSimulationException(
        "Illegal attempt to initialize simulation as if it was overdetermined.", 101);
}

int step_event_check(SimulationData* sim) { return scriptedModel().stepEventCheck ? scriptedModel().stepEventCheck(sim) : 0; }

int step_event_handler(SimulationData*) {
    ++scriptedModel().stepEvents;
    return 0;
}

void colored_jacobian(double*, double*, double*, double*, double*, double*) {}
void analytic_jacobian(void*, JacobianSetter, int) {}

const char* load_resource(const char*) {
    throw TerminateSimulationException("No resources in the scripted scriptedModel().", 101);
}

void event_iteration_hook() {}
void input_hook() {}
void output_hook() {}
void init_block_states_a(SimulationData*) {}
void init_block_states_b(SimulationData*) {}
void init_block_states_c(SimulationData*) {}
void after_bound_parameters_hook() {}
void fmu_release_hook() {}
bool enter_sandbox() { return true; }

const int analytic_jacobian_available = 0;
const int colored_jacobian_available = 0;
const int optimize_initial_values = 0;
const int initial_values_mode_available = 0;
const unsigned char* const parameterFlags = nullptr;
const int nSensitivityParameters = 0;
const int nClockSolvers = 0;
