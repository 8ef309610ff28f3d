// Input-variable data files: trajectories of the model's inputs read before
// the run from a MAT file in the layout of the result file (".mat") or from a
// "#1" text file of numeric blocks (".txt"; see TextDataFile.h).
//
// The trajectories are process-wide, one per input variable in the order of
// the model's input names. Between points an input is interpolated
// linearly; outside the data the end values hold. Two equal consecutive
// times make a jump: a time event is queued there, the value before the jump
// holds until the event at that time is entered and the value after it from
// then on.
//
// The model reaches the data through the InputDataAccessor that
// readInputDataFile installs in the simulation data record.
//
// Simulation thread only; nothing is locked.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct SimulationData;
struct SimulationSettings;

// What the readers throw after they have logged why the file cannot be used;
// readInputDataFile turns it into exit code 11.
class InputDataFileError {};

// The time column of one MAT data matrix or one text block, shared by the
// inputs read from it.
struct InputTimeColumn {
    std::vector<double> times;
    bool nonIncreasing = false;  // the last time is not greater than the first
    bool ordered = false;        // sorted in the direction nonIncreasing gives
};

struct InputTrajectory {
    int pointCount = 0;  // 0: no trajectory
    std::shared_ptr<const InputTimeColumn> times;
    std::vector<double> values;
    int timeSource = -1;         // the input whose column this input uses
    double eventTime = -9999.0;  // time of the last event seen at a jump
};

// Reads the file named by the settings' input-variable data file, queues the
// time events of its jumps and installs the accessor. Does nothing for an
// empty name. A file that cannot be used is reported and ends the process
// with exit code 11.
void readInputDataFile(SimulationData* sim, const SimulationSettings& settings);

// readInputDataFile for a file name, throwing InputDataFileError instead of
// ending the process. An empty name reads nothing.
void readInputData(SimulationData* sim, const std::string& fileName);

// The two readers, on the bytes readInputData read of the file whose name it
// stored; both throw InputDataFileError after their message.
void readInputDataMatFile(SimulationData* sim, const std::string& bytes);
void readInputDataTextFile(SimulationData* sim, const std::string& bytes);

// Queues a time event at every jump of every trajectory that lies ahead.
void addInputTimeEvents();

// A new accessor with the two operations below (released by
// destroyModelInstance).
struct InputDataAccessor* createInputDataAccessor();

// True when a data file was read and input `index` has at least one point.
bool hasDataInputForInputVariable(SimulationData* sim, int index);

// The value of input `index` at `time`; 0.0 with an error message for an
// index without a trajectory or outside the inputs.
double get_input_variable_value(SimulationData* sim, int index, double time);

// The trajectory's value at a time, following the jump rule during event
// handling.
double interpolateInput(SimulationData* sim, int index, double time);

// The input for a name from a data file, or -1. A name ending in "[" finds
// the first input whose name begins with it and is longer (an array's first
// element).
int findInputVariableIndex(const SimulationData* sim, const std::string& name);

// Creates n empty trajectories, dropping those of an earlier file.
void resetInputTrajectories(int n);

// The trajectories and the name of the file they came from ("" before any).
const std::vector<InputTrajectory>& inputTrajectories();
const std::string& inputDataFileName();
