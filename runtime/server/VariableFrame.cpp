/*
 * Packs the time and six arrays of the simulation record into one contiguous array of doubles, so
 * that a single index can address a value of any kind. The counts read at the first update fix the
 * layout, and frame_index turns a kind and an element number into a position that the copying,
 * reading and writing code shares. The directory maps names to such positions, and therefore needs
 * a frame already laid out from the same record. Positions stay usable for later updates because
 * the layout is never recomputed.
 */
#include "runtime/server/VariableFrame.h"

#include <cstring>
#include <iostream>

#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/ResultVariables.h"

namespace {

constexpr int32_t ATTRIBUTE_ALIAS = 0x80;
// Consulted only when the alias bit is set too; on its own it has no effect.
constexpr int32_t ATTRIBUTE_NEGATED_ALIAS = 0x100;

size_t countOf(int n) {
    // The counts are signed in the record; a negative one lays out nothing.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void copyDoubles(double* to, const double* from, size_t n) {
    // A null source leaves the destination as it was, so an array absent from the record does not
    // disturb its section.
    if (n > 0 && from != nullptr) std::memcpy(to, from, n * sizeof(double));
}

}  // namespace

void VariableFrame::take_counts(const SimulationData* sim) {
    states = countOf(sim->nStates);
    algebraics = countOf(sim->nAlgebraics);
    parameters = countOf(sim->nParameters);
    inputs = countOf(sim->nInputs);
    outputs = countOf(sim->nOutputs);
}

void VariableFrame::allocate() {
    // States count twice, for values and derivatives, and the 1 is the time. With 2 states, 3
    // algebraics and one each of parameter, input and output this gives 11, so the last index is
    // 10.
    total_count = algebraics + outputs + 2 * states + inputs + parameters + 1;
    buffer.reset(new double[total_count]);
}

void VariableFrame::update(const SimulationData* sim) {
    if (!buffer) {
        take_counts(sim);
        allocate();
    }
    buffer[0] = sim->time;
    copyDoubles(section(VARIABLE_STATE), sim->states, states);
    copyDoubles(section(VARIABLE_DERIVATIVE), sim->statesDerivatives, states);
    copyDoubles(section(VARIABLE_ALGEBRAIC), sim->algebraics, algebraics);
    copyDoubles(section(VARIABLE_PARAMETER), sim->parameters, parameters);
    copyDoubles(section(VARIABLE_INPUT), sim->inputVars, inputs);
    copyDoubles(section(VARIABLE_OUTPUT), sim->outputVars, outputs);
}

// Values only: the flag for changed parameters is not carried over.
void VariableFrame::copy_from(const VariableFrame& other) {
    if (!buffer) {
        states = other.states;
        algebraics = other.algebraics;
        parameters = other.parameters;
        inputs = other.inputs;
        outputs = other.outputs;
        allocate();
    }
    // Every frame of a process has the model's counts; a frame laid out for
    // other counts takes only what both hold.
    const size_t n = total_count < other.total_count ? total_count : other.total_count;
    copyDoubles(buffer.get(), other.buffer.get(), n);
}

void VariableFrame::set_inputs(const double* values) {
    copyDoubles(section(VARIABLE_INPUT), values, inputs);
}

void VariableFrame::get_inputs(double* values) const {
    copyDoubles(values, section(VARIABLE_INPUT), inputs);
}

void VariableFrame::copy_inputs_to(VariableFrame* other) const {
    const size_t n = inputs < other->inputs ? inputs : other->inputs;
    if (n == 0) return;  // a frame not laid out has no sections
    // Each frame works out its own section start, since the inputs may begin at different
    // positions in the two.
    copyDoubles(other->section(VARIABLE_INPUT), section(VARIABLE_INPUT), n);
}

size_t VariableFrame::count(VariableKind kind) const {
    switch (kind) {
        case VARIABLE_STATE:
        case VARIABLE_DERIVATIVE: return states;
        case VARIABLE_ALGEBRAIC: return algebraics;
        case VARIABLE_PARAMETER: return parameters;
        case VARIABLE_INPUT: return inputs;
        case VARIABLE_OUTPUT: return outputs;
    }
    // For a kind outside the enum; the zero makes the range check on alias targets reject every
    // index.
    return 0;
}

double* VariableFrame::section(int kind) {
    return buffer.get() + frame_index(kind, 0);
}

const double* VariableFrame::section(int kind) const {
    return buffer.get() + frame_index(kind, 0);
}

// Enters the switch at the requested kind and falls through, adding the size of every section
// before it. With 2 states, 3 algebraics and 1 parameter, input 0 is at 1 + 1 + 3 + 2 + 2 = 9. The
// element number is not checked against the section's size.
size_t VariableFrame::frame_index(int kind, size_t i) const {
    size_t start = 1;
    switch (kind) {
        case VARIABLE_OUTPUT: start += inputs; [[fallthrough]];
        case VARIABLE_INPUT: start += parameters; [[fallthrough]];
        case VARIABLE_PARAMETER: start += algebraics; [[fallthrough]];
        case VARIABLE_ALGEBRAIC: start += states; [[fallthrough]];
        case VARIABLE_DERIVATIVE: start += states; [[fallthrough]];
        case VARIABLE_STATE: break;
        default: return NO_VARIABLE;
    }
    return start + i;
}

VariableRef VariableFrame::make_ref(int kind, size_t i, bool negate) const {
    VariableRef ref;
    ref.index = frame_index(kind, i);
    ref.negate = negate;
    return ref;
}

// The reference must refer to a variable; the index is used unchecked.
double VariableFrame::value(const VariableRef& ref) const {
    const double x = buffer[ref.index];
    return ref.negate ? -x : x;
}

void VariableFrame::set_value(const VariableRef& ref, double x) {
    // Negated on the way in as well, so value returns what was set: 3 written through a negated
    // reference is stored as -3 and read back as 3.
    buffer[ref.index] = ref.negate ? -x : x;
}

void printDataLine(const VariableFrame& frame) {
    std::cout << "DATA:";
    for (size_t i = 0; i < frame.total(); ++i) std::cout << ' ' << frame.data()[i];
    // endl also flushes, so the line does not wait in the buffer.
    std::cout << std::endl;
}

// Names entered later replace equal ones in the same map, so in the map of all names an output
// wins over an input.
void VariableDirectory::enter(const SimulationData* sim, const VariableFrame& frame) {
    const size_t nStates = countOf(sim->nStates);
    for (size_t i = 0; i < nStates; ++i) {
        all[sim->statesNames[i]] = frame.make_ref(VARIABLE_STATE, i, false);
        all[sim->statesDerivativesNames[i]] = frame.make_ref(VARIABLE_DERIVATIVE, i, false);
    }
    // An alias points at the frame position of the variable it aliases.
    auto resolve = [&frame](int kind, size_t i, const int32_t* attributes,
                            const int64_t* aliasIndex) {
        const int32_t word = attributes != nullptr ? attributes[i] : 0;
        // Without the alias bit or an index table the variable has its own position, not negated.
        if ((word & ATTRIBUTE_ALIAS) == 0 || aliasIndex == nullptr)
            return frame.make_ref(kind, i, false);
        const int targetClass = aliasPartitionIndex(word & 0x600);
        const int64_t target = aliasIndex[i];
        // A target outside its table refers to no variable.
        if (target < 0 ||
            static_cast<uint64_t>(target) >= frame.count(static_cast<VariableKind>(targetClass)))
            return VariableRef();
        // Follows one step only: a target that is itself an alias is not resolved further.
        return frame.make_ref(targetClass, static_cast<size_t>(target),
                              (word & ATTRIBUTE_NEGATED_ALIAS) != 0);
    };
    const size_t nAlgebraics = countOf(sim->nAlgebraics);
    for (size_t i = 0; i < nAlgebraics; ++i)
        all[sim->algebraicsNames[i]] =
            resolve(VARIABLE_ALGEBRAIC, i, sim->algebraicsAttributes, sim->algebraicsAliasIndex);
    const size_t nParameters = countOf(sim->nParameters);
    for (size_t i = 0; i < nParameters; ++i) {
        const VariableRef ref =
            resolve(VARIABLE_PARAMETER, i, sim->parametersAttributes, sim->parametersAliasIndex);
        all[sim->parametersNames[i]] = ref;
        parameters[sim->parametersNames[i]] = ref;
    }
    const size_t nInputs = countOf(sim->nInputs);
    for (size_t i = 0; i < nInputs; ++i) {
        const VariableRef ref = frame.make_ref(VARIABLE_INPUT, i, false);
        inputs[sim->inputNames[i]] = ref;
        all[sim->inputNames[i]] = ref;
    }
    const size_t nOutputs = countOf(sim->nOutputs);
    for (size_t i = 0; i < nOutputs; ++i)
        all[sim->outputNames[i]] = frame.make_ref(VARIABLE_OUTPUT, i, false);
}
