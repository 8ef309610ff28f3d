// Custom initialisation: values of states, state derivatives, parameters,
// inputs and outputs prescribed in an XML file, each fixed or free; the free
// ones are adjusted (NEWUOA) so that the fixed ones are met as closely as
// possible in the least-squares sense.
//
// File format:
//   <data size="N">
//     <elem variable="name" value="1.5" fixed="true"/>   (N of them)
//   </data>
// "fixed" is "true" exactly for a fixed entry; other attributes are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/simulation/RealTime.h"

struct SimulationData;
struct LoggerSink;

enum CustomInitializationKind : int {
    CUSTOM_INIT_STATE = 0,
    CUSTOM_INIT_DERIVATIVE = 1,
    CUSTOM_INIT_PARAMETER = 2,
    CUSTOM_INIT_INPUT = 3,
    CUSTOM_INIT_OUTPUT = 4,
};

struct CustomInitializationEntry {
    std::string variable;
    double value = 0.0;  // the target value
    bool fixed = false;
    int kind = CUSTOM_INIT_STATE;
    int64_t index = 0;

    // Writes or reads the entry's variable; a kind outside 0..4 does nothing
    // (set) or gives 0 (get).
    void set(SimulationData* sim, double x) const;
    double get(const SimulationData* sim) const;
    // Current value minus target value.
    double deviation(const SimulationData* sim) const;
};

class CustomInitialization {
public:
    // Reads the file and resolves every entry, writing its value into the
    // model. Throws TerminateSimulationException: 101 for a name that is no
    // state, derivative, parameter, input or output ("Custom initialization
    // variable not found: "), 103 for a file that cannot be opened or read
    // or is no regular file, 11 for a file above 16 MiB, malformed XML, a
    // missing attribute, a bad or out-of-range size or more "elem" elements
    // than declared, 102 when no parser can be made.
    // Except for the unknown name, the message is logged before the throw and
    // the exception carries none.
    CustomInitialization(const std::string& fileName, SimulationData* sim);
    ~CustomInitialization();
    CustomInitialization(const CustomInitialization&) = delete;
    CustomInitialization& operator=(const CustomInitialization&) = delete;

    // The minimisation over the free entries; leaves the model at the result
    // and logs every entry's value and the residual. A user interrupt ends it
    // within one model evaluation (TerminateSimulationException, code 22);
    // at the verbose level of the init subsystem it logs its progress about
    // once a second.
    void run(SimulationData* sim);

    // The objective at x (one value per free entry, in entry order).
    double residual(const double* x);

    const std::vector<CustomInitializationEntry>& entries() const { return entries_; }
    int64_t declaredSize() const { return declaredSize_; }
    int64_t freeCount() const { return freeCount_; }

    // For the XML reader.
    struct Reader;

private:
    void read(const std::string& fileName);
    void resolve(SimulationData* sim);
    // Counts an evaluation with its value and logs the progress when due;
    // returns the value.
    double progress(double value);

    int64_t declaredSize_ = 0;
    std::vector<CustomInitializationEntry> entries_;
    int64_t freeCount_ = 0;
    const LoggerSink* sink_;
    SimulationData* sim_ = nullptr;  // while a minimisation runs
    bool interrupted_ = false;       // a user interrupt was seen
    int64_t evaluations_ = 0;
    double leastResidual_ = 0.0;
    WallClockSample lastProgress_{};
};

// The objective of the running minimisation in NEWUOA's closure form.
double customInitializationObjective(void* data, long n, const double* x);

// Writes the default file (every state and non-fixed parameter free, every
// derivative and input fixed at 0, every output free) to fileName; the free
// entries hold the variables' current values. False after logging when the
// file cannot be created.
bool writeDefaultCustomInitializationFile(SimulationData* sim, const std::string& fileName);
