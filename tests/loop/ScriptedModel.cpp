/*
 * Implements the model functions that the simulation runtime calls, driven by one shared
 * configuration that a test edits. Creating an instance runs fill, which derives the runtime's
 * tables from that configuration and puts pointers to them in the record. After that the equation
 * functions forward to the configured callbacks and count calls for the tests to check. Sizes and
 * names therefore have to be set before the instance is created, while callbacks are looked up at
 * each call and may be swapped between runs.
 */
#include "tests/loop/ScriptedModel.h"

#include <cfloat>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "tests/models/common/TestModelCommon.h"

// The function-local static is built on first use, so callers need not care about initialisation
// order between source files. They get a reference and edit the one shared object.
ScriptedModel& scriptedModel() {
    static ScriptedModel configuration;
    return configuration;
}

// The record that functions without a record parameter work on. It is null until
// set_simulation_data is called, and functionODE dereferences it unchecked, so that call has to
// come first.
SimulationData* modelSimData = nullptr;

namespace {

// Tables built from the configuration when the instance is created.
struct Tables {
    std::vector<const char*> stateNames, derivativeNames, algebraicNames, parameterNames,
        inputNames, outputNames;
    std::vector<double> stateMin, stateMax, algebraicStart, algebraicMin, algebraicMax, inputStart;
    std::vector<unsigned char> stateFixed, algebraicFixed, stateUse, derivativeUse, algebraicUse;
    std::vector<int32_t> stateAttributes, stateFlags, derivativeFlags, algebraicFlags;
    std::vector<int64_t> aliasIndex;
    // Owns the characters that derivativeNames points to; the other name tables point into the
    // configuration's own strings.
    std::vector<std::string> derivativeNameTexts;
} tables;

// An empty vector's data() need not be null, so emptiness is turned into an explicit null here. An
// empty statesNominal thus reaches the runtime as a null table.
template <typename T>
T* dataOrNull(std::vector<T>& v) {
    return v.empty() ? nullptr : v.data();
}

// The record receives pointers into tables and the configuration, not copies made here. While an
// instance is in use, neither may be refilled, and the configured names and start values must not
// be resized.
void fill(SimulationData* sim) {
    const size_t n = scriptedModel().statesStart.size();
    const size_t na = scriptedModel().algebraicAttributes.size();
    // The loops below append, so entries from an earlier instance have to go first.
    tables = Tables{};
    for (const std::string& s : scriptedModel().stateNames) {
        tables.stateNames.push_back(s.c_str());
        tables.derivativeNameTexts.push_back("der(" + s + ")");
    }
    // This needs its own loop: appending to derivativeNameTexts can reallocate and move the
    // strings, so pointers are taken only once it has its final size. State "x" gives "der(x)".
    for (const std::string& s : tables.derivativeNameTexts)
        tables.derivativeNames.push_back(s.c_str());
    for (const std::string& s : scriptedModel().algebraicNames)
        tables.algebraicNames.push_back(s.c_str());
    // Limits of plus and minus DBL_MAX leave every finite value in range.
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

    for (const std::string& s : scriptedModel().inputNames) tables.inputNames.push_back(s.c_str());
    tables.inputStart.assign(tables.inputNames.size(), 0.0);
    sim->nInputs = static_cast<int>(tables.inputNames.size());
    sim->inputNames = dataOrNull(tables.inputNames);
    sim->inputDescriptions = dataOrNull(tables.inputNames);
    sim->inputsStart = dataOrNull(tables.inputStart);
    for (const std::string& s : scriptedModel().outputNames)
        tables.outputNames.push_back(s.c_str());
    sim->nOutputs = static_cast<int>(tables.outputNames.size());
    sim->outputNames = dataOrNull(tables.outputNames);
    sim->outputDescriptions = dataOrNull(tables.outputNames);
    sim->nImportedFmus = scriptedModel().importedFmuCapacity;

    // The count comes from the descriptions, so there must be one for each value the zeroCrossings
    // callback writes to out.
    sim->nZeroCrossings = static_cast<int>(scriptedModel().zeroCrossingDescriptions.size());
    sim->modelName = modelName;
    // The names serve as descriptions too.
    const char** stateNames = dataOrNull(tables.stateNames);
    const char** derivativeNames = dataOrNull(tables.derivativeNames);
    // n is the length of statesStart. The names, and the nominal values if given, need that many
    // entries too, since only the generated tables are sized from n.
    setStateTables(sim, static_cast<int>(n),
                   {{stateNames, derivativeNames, stateNames, derivativeNames},
                    dataOrNull(scriptedModel().statesStart),
                    dataOrNull(tables.stateMin),
                    dataOrNull(tables.stateMax),
                    dataOrNull(scriptedModel().statesNominal),
                    dataOrNull(tables.stateFixed),
                    dataOrNull(tables.stateAttributes),
                    dataOrNull(tables.stateUse),
                    dataOrNull(tables.derivativeUse),
                    dataOrNull(tables.stateFlags),
                    dataOrNull(tables.derivativeFlags)});
    const char** algebraicNames = dataOrNull(tables.algebraicNames);
    // Here the attributes set the count, so algebraicNames must have as many entries.
    setAlgebraicTables(sim, static_cast<int>(na),
                       {algebraicNames, algebraicNames, dataOrNull(tables.algebraicStart),
                        dataOrNull(tables.algebraicMin), dataOrNull(tables.algebraicMax),
                        dataOrNull(tables.algebraicFixed),
                        dataOrNull(scriptedModel().algebraicAttributes),
                        dataOrNull(tables.aliasIndex), dataOrNull(tables.algebraicUse),
                        dataOrNull(tables.algebraicFlags)});
}

}  // namespace

// Also drops the callbacks, with whatever they captured, and zeroes the call counters.
void resetScriptedModel() {
    scriptedModel() = ScriptedModel{};
}

const char* const modelName = "scripted";
const char* const modelDirectory = ".";

SimulationData* create_simulation_data(int flags) {
    const PartitionSizes sizes = {1, scriptedModel().odeFlagCount, nullptr, 1, 1, nullptr};
    return createTestModelData(flags, fill, sizes);
}

void free_simulation_data(SimulationData* sim, int flags) {
    freeSimulationData(sim, flags);
}

void set_simulation_data(SimulationData* sim) {
    modelSimData = sim;
}

// Both counters rise before the callback runs, so an evaluation that throws is counted too. The
// test on the callback matters because calling an empty std::function throws.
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

int bound_parameters(int setStartValues) {
    if (scriptedModel().boundParameters)
        scriptedModel().boundParameters(modelSimData, setStartValues);
    return 0;
}

void zero_crossing_function(const double* t, double* x, double* out) {
    ++scriptedModel().zeroCrossingCalls;
    evaluateZeroCrossingsAt(t, x, [out](SimulationData* sim) {
        // Outside a zero-crossing evaluation the equations run first, so the callback sees
        // derivatives and variables that match the current time and states. These calls add to
        // odeCalls as well.
        if (!sim->zeroCrossingEvaluation) functionODE();
        if (scriptedModel().zeroCrossings) scriptedModel().zeroCrossings(sim, out);
    });
}

const char* zero_crossing_description(int i) {
    // With one description, index 0 is valid, while -1 and 1 both get the fallback text.
    if (i < 0 || static_cast<size_t>(i) >= scriptedModel().zeroCrossingDescriptions.size())
        return "Unknown zero crossing";
    return scriptedModel().zeroCrossingDescriptions[static_cast<size_t>(i)].c_str();
}

int bound_variables() {
    return 0;
}

void overdetermined_initial_residuals() {
    throw TerminateSimulationException(
        "Illegal attempt to initialize simulation as if it was overdetermined.", 101);
}

int step_event_check(SimulationData* sim) {
    return scriptedModel().stepEventCheck ? scriptedModel().stepEventCheck(sim) : 0;
}

// Only counts the event. A stepEventCheck callback has to stop reporting it by itself, for example
// by testing nStepEvents.
int step_event_handler(SimulationData*) {
    ++scriptedModel().stepEvents;
    return 0;
}

#ifdef SCRIPTED_MODEL_COLOURED_JACOBIAN
// Forward differences with one state per colour, as the generated code forms
// them: column j of pd = df/dx - cj I from the residual f(y) - y' at
// y + rpar[j] e_j against the residual rpar[nStates + i] at y.
void colored_jacobian(double* y, double* f, const double* yprime, double* pd, const double* cj,
                      const double* rpar) {
    SimulationData* sim = modelSimData;
    const int n = sim->nStates;
    ++scriptedModel().colouredJacobians;
    double* savedStates = sim->states;
    double* savedDerivatives = sim->statesDerivatives;
    // functionODE works on the record, so its state and derivative pointers are redirected: it
    // reads the perturbed y and writes its result straight into f.
    sim->states = y;
    sim->statesDerivatives = f;
    for (int j = 0; j < n; ++j) {
        const double yj = y[j];
        y[j] = yj + rpar[j];
        functionODE();
        // Restoring the saved value, rather than subtracting the increment, leaves no rounding
        // error, and the next column then perturbs its own state alone.
        y[j] = yj;
        // Fills column j, stored column by column. For x' = -2x at y = 1 with yprime = -2, the
        // base residual is 0; an increment of 0.01 gives f = -2.02, a residual of -0.02 and a
        // quotient of -2. With cj = 10 the diagonal entry ends as -12. The increment must not be
        // zero.
        for (int i = 0; i < n; ++i)
            pd[i + j * n] = ((f[i] - yprime[i]) - rpar[n + i]) / rpar[j];
        // yprime stays fixed during the perturbation, so the quotient lacks the cj term and it is
        // subtracted here, on the diagonal only.
        pd[j + j * n] -= *cj;
    }
    // The record gets its own arrays back; f still holds the derivatives from the last perturbed
    // column.
    sim->states = savedStates;
    sim->statesDerivatives = savedDerivatives;
}
const int colored_jacobian_available = 1;
#else
// Keeps the symbol defined in the variant without a coloured Jacobian, where the flag below is 0
// and pd would be left untouched.
void colored_jacobian(double*, double*, const double*, double*, const double*, const double*) {}
const int colored_jacobian_available = 0;
#endif
void analytic_jacobian(void*, JacobianSetter, int) {}

const char* load_resource(const char*) {
    throw TerminateSimulationException("No resources in the scripted model.", 101);
}

void event_iteration_hook() {}
void input_hook() {}
void output_hook() {}
void init_block_states_a(SimulationData*) {}
void init_block_states_b(SimulationData*) {}
void init_block_states_c(SimulationData*) {}
void after_bound_parameters_hook() {}
void fmu_release_hook() {}
bool enter_sandbox() {
    return true;
}

// Matches the empty analytic_jacobian above, which sets no entries.
const int analytic_jacobian_available = 0;
const int optimize_initial_values = 0;
const int initial_values_mode_available = 0;
