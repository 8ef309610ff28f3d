// The server's flat snapshot of every variable of the simulation data (the
// variable frame), a position in it (a variable reference) and the name maps
// over it (the variable directory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct SimulationData;

// The sections of a frame, in buffer order.
enum VariableKind : int {
    VARIABLE_STATE = 0,
    VARIABLE_DERIVATIVE = 1,
    VARIABLE_ALGEBRAIC = 2,
    VARIABLE_PARAMETER = 3,
    VARIABLE_INPUT = 4,
    VARIABLE_OUTPUT = 5
};

// The storage class an alias points into; its values name the first four
// sections.
enum VariableClass : int {
    CLASS_STATE = 0,
    CLASS_DERIVATIVE = 1,
    CLASS_ALGEBRAIC = 2,
    CLASS_PARAMETER = 3
};

constexpr size_t NO_VARIABLE = SIZE_MAX;

// A position in a frame (0 is the time) and whether the variable is the
// negated alias of the value stored there.
struct VariableRef {
    size_t index = NO_VARIABLE;
    bool negate = false;

    bool refers_to_variable() const { return index != NO_VARIABLE; }
};

class VariableFrame {
public:
    VariableFrame() = default;
    VariableFrame(const VariableFrame&) = delete;
    VariableFrame& operator=(const VariableFrame&) = delete;

    // Lays the frame out on first use from the record's counts, then copies
    // the time and the six arrays in.
    void update(const SimulationData* sim);
    // Allocates the buffer from the counts already stored.
    void allocate();
    // Takes the other frame's layout on first use, then copies its buffer.
    void copy_from(const VariableFrame& other);

    void set_inputs(const double* values);
    void get_inputs(double* values) const;
    void copy_inputs_to(VariableFrame* other) const;

    void set_parameters_changed(bool changed) { parameters_changed_flag = changed; }
    bool parameters_changed() const { return parameters_changed_flag; }

    bool laid_out() const { return buffer != nullptr; }
    size_t total() const { return total_count; }
    size_t count(VariableKind kind) const;
    double time() const { return buffer[0]; }
    double* data() { return buffer.get(); }
    const double* data() const { return buffer.get(); }

    double* section(int kind);
    const double* section(int kind) const;
    size_t frame_index(int kind, size_t i) const;
    VariableRef make_ref(int kind, size_t i, bool negate) const;

    double value(const VariableRef& ref) const;
    void set_value(const VariableRef& ref, double x);

private:
    // Counts: states, algebraics, parameters, inputs, outputs.
    size_t states = 0;
    size_t algebraics = 0;
    size_t parameters = 0;
    size_t inputs = 0;
    size_t outputs = 0;
    size_t total_count = 0;
    std::unique_ptr<double[]> buffer;
    bool parameters_changed_flag = false;

    void take_counts(const SimulationData* sim);
};

// "DATA:" and every value of the frame in buffer order on standard output.
void printDataLine(const VariableFrame& frame);

// Name maps over a frame: keys match exactly, byte by byte. Entries are
// inserted or replaced, never removed.
struct VariableDirectory {
    std::map<std::string, VariableRef> all;
    std::map<std::string, VariableRef> parameters;
    std::map<std::string, VariableRef> inputs;

    // Fills the maps from the record's name and attribute tables, aliases
    // resolved to the frame position of their target.
    void enter(const SimulationData* sim, const VariableFrame& frame);
};
