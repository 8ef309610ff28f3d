// Writes the default settings file of one model variant from its variable
// tables: the experiment from 0 to 10 s with the default method, and every
// state, derivative, algebraic variable and parameter with its start value.
//
// Usage: <writer> PROGRAM OUTPUT.sim
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Kernel/c_runtime/ModelicaTypes.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "VariableTables.h"
#include "runtime/files/SettingsFile.h"

namespace {

namespace vt = ieee14::variable_tables;

// A start value as the settings reader reads it back unchanged.
std::string valueText(const ModelicaPrimitiveType& type, double value) {
    // Large enough for both formats: the longest %.17g text of a finite double takes 24
    // characters, such as -1.7976931348623157e+308, and a 64-bit integer at most 20.
    char buffer[64];
    switch (type.type_id()) {
        case MODELICA_TYPE_BOOLEAN: return value != 0.0 ? "true" : "false";
        case MODELICA_TYPE_INTEGER:
        case MODELICA_TYPE_ENUM:
            // The cast drops the fraction, so 2.7 becomes 2. The value must fit into 64 bits, as
            // the conversion is undefined otherwise.
            std::snprintf(buffer, sizeof buffer, "%" PRId64, static_cast<int64_t>(value));
            return buffer;
        // Seventeen significant digits are enough to give back the same double: 0.1 is written as
        // 0.10000000000000001.
        default: std::snprintf(buffer, sizeof buffer, "%.17g", value); return buffer;
    }
}

// One group of variables as parallel arrays: element i of each array describes variable i, so each
// needs at least count elements. The pointers are borrowed and nothing here frees them.
struct Class {
    int count;
    int32_t partition;
    int32_t kind;
    const char* const* names;
    const char* const* descriptions;
    const char* const* types;
    const char* const* units;
    const double* start;  // null: 0
    bool perSecond;       // the unit of a derivative: the state's per second
};

// Appends one SimVariable per element in index order. An unknown type stops it with false, and the
// variables added before that stay in the model; main then gives up without writing.
bool addVariables(SimModel& model, const Class& c) {
    for (int i = 0; i < c.count; ++i) {
        const ModelicaPrimitiveType* type = modelicaTypeRegistry.find_type(c.types[i]);
        if (type == nullptr) {
            std::fprintf(stderr, "Unknown type of %s: %s\n", c.names[i], c.types[i]);
            return false;
        }
        auto v = std::make_unique<SimVariable>();
        v->name.set(c.names[i]);
        v->value.set(valueText(*type, c.start != nullptr ? c.start[i] : 0.0).c_str());
        v->direction = VariableDirection::BIDIR;
        std::string unit = c.units[i];
        // For a derivative, the unit rad becomes rad/s. An empty unit stays empty rather than
        // turning into a bare /s.
        if (c.perSecond && !unit.empty()) {
            unit += "/s";
        }
        v->unit.set(unit.c_str());
        v->description.set(c.descriptions[i]);
        v->partition = c.partition;
        v->type = type;
        v->kind = c.kind;
        // The position within the class, not within the whole list: it starts again at 0 for each
        // class and matches the index into the record's arrays.
        v->index = i;
        v->useEquation = true;
        model.variables.push_back(std::move(v));
    }
    return true;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 for any other failure and 0 once the file is written and
// closed.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s PROGRAM OUTPUT.sim\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const char* output = argv[2];
    const char* slash = std::strrchr(output, '/');
    // Only the last path component goes into the settings: out/base/grid.sim gives grid.sim, and a
    // path without a slash is taken whole.
    const std::string fileName = slash != nullptr ? slash + 1 : output;

    SimulationData* sim = createModelInstance(ALLOC_ALL, nullptr);
    if (sim == nullptr) {
        std::fprintf(stderr, "Could not create the model instance.\n");
        return 1;
    }
    SimFileData data;
    data.version.set("1.0");
    data.name.set(sim->modelName);
    data.start.set("0");
    data.end.set("10");
    data.displayTimeUnit.set("s");
    data.stepSize.set("0.02");
    // Agrees with the step size above: 10 s divided by 500 steps is 0.02 s.
    data.outputSteps.set("500");
    data.tolerance.set("1e-06");
    data.method.set("dassl");
    data.filePath.set(fileName.c_str());
    data.resultFilePath.set((program + "_res.mat").c_str());
    // The model has to exist before its name, description and variables are filled in through the
    // pointer below.
    data.model.reset(new SimModel());
    data.model->name.set(sim->modelName);
    data.model->description.set("IEEE 14-bus network");

    // The order of the rows is the order in which variables are added. Derivatives have no tables
    // of their own for type and unit, so their row uses the states' tables, with a null start for
    // 0 and perSecond to adapt the unit.
    const Class classes[] = {
        {sim->nStates, VariablePartition::STATE, VariableKind::STATE, sim->statesNames,
         sim->statesDescriptions, vt::statesTypes, vt::statesUnits, sim->statesStart, false},
        {sim->nStates, VariablePartition::DER, VariableKind::DERIVATIVE,
         sim->statesDerivativesNames, sim->statesDerivativesDescriptions, vt::statesTypes,
         vt::statesUnits, nullptr, true},
        {sim->nAlgebraics, VariablePartition::ALG_NUM, VariableKind::VARIABLE, sim->algebraicsNames,
         sim->algebraicsDescriptions, vt::algebraicsTypes, vt::algebraicsUnits,
         sim->algebraicsStart, false},
        {sim->nParameters, VariablePartition::PAR_NUM, VariableKind::PARAM, sim->parametersNames,
         sim->parametersDescriptions, vt::parametersTypes, vt::parametersUnits,
         sim->parametersStart, false},
    };
    bool ok = true;
    for (const Class& c : classes) {
        // The short circuit skips the remaining classes after a failure, so only the first unknown
        // type is reported.
        ok = ok && addVariables(*data.model, c);
    }
    // Released before the result is checked, so each return below leaves no instance behind.
    destroyModelInstance(sim, ALLOC_ALL);
    // The output has not been opened yet, so an existing file stays untouched on this path.
    if (!ok) {
        return 1;
    }

    FILE* out = std::fopen(output, "w");
    if (out == nullptr) {
        std::perror(output);
        return 1;
    }
    const int written = writeSimFile(out, data);
    // fclose stands first so that the file is closed even when writing failed. Its own result
    // counts too, since buffered data may reach the disk only at this point.
    if (std::fclose(out) != 0 || written != 0) {
        std::fprintf(stderr, "Could not write %s\n", output);
        // A partial file is removed so that it cannot be mistaken for complete settings.
        std::remove(output);
        return 1;
    }
    return 0;
}
