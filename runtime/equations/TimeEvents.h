// Time events: the process-wide queue of pending event times, the time
// relations of generated code, non-clocked samples, rational interval clocks
// of clocked base partitions and delay lines.
//
// Everything runs on the simulation thread and takes no locks. Times are
// compared with almostEqual and the comparison epsilon of the current
// simulation data (2^-52 while no simulation data is current).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <utility>
#include <vector>

struct SimulationData;

// Pending event times: a min-heap for the earliest time and an ordered set
// of the same times for the search of near neighbours.
class TimeEventQueue {
public:
    // Queues t unless a time almost equal to t is queued already; returns the
    // queued time (the existing one when a near time was found).
    double add(double t);
    bool empty() const { return heap.empty(); }
    // Earliest queued time; only when not empty.
    double next() const { return heap.front(); }
    size_t size() const { return heap.size(); }
    // Removes the earliest time.
    void pop();
    void clear();
    // Logs the queued times in increasing order (debug, event).
    void print() const;
    // Removes every time due at t (not after t + 4 eps |t|). The first removed
    // time goes to *first, the last to *last (each only when given). Returns
    // whether anything was removed.
    bool pop_due(double t, double* first = nullptr, double* last = nullptr);

private:
    std::vector<double> heap;  // binary min-heap
    std::set<double> times;
};

// The process-wide queue.
TimeEventQueue& timeEventQueue();

// Comparison epsilon in force: that of the current simulation data, or 2^-52.
double currentComparisonEpsilon();

// 4 * eps * |t|.
double scaledTimeTolerance(double t, double eps);

// DBL_MAX: stands for "no pending time event" in the output services.
double noTimeEvent();

// Whether x lies ahead of the current time T: x > T + 4 eps |x|.
bool timeLiesAhead(const SimulationData* sim, double x);

// Queues t on the process-wide queue when it lies ahead and returns the queued
// time; otherwise queues nothing and returns -DBL_MAX.
double addTimeEventIfAhead(double t);

// Time relations of generated code (see the table of their behaviour in and
// outside event handling). During event handling each queues x when it lies
// ahead.
bool timeLess(double x);
bool timeGreaterOrEqual(double x);
bool timeLessPhased(double x);
bool timeGreaterOrEqualPhased(double x);

// Evaluates the model with time events switched off and restores every value
// afterwards.
void deactivateTimeEvents();

// A non-clocked sample(start, interval) of generated code.
struct Sample {
    const char* text;
    int32_t partition;
    size_t index;
    double start;
    double interval;
    double counter;   // number of the next tick; -1: not initialized
    double nextTime;  // queued time of the next tick, -DBL_MAX when none
    bool fired;
    double lastTickTime;

    Sample(const char* text, int32_t partition, size_t index);
    Sample(double start, double interval, const char* text, int32_t partition, size_t index);
    void set_timing(double start, double interval);
    void initialize(double t);
    bool tick(SimulationData* sim);
};

// Rational interval clock of a clocked base partition.
bool tickRationalClock(SimulationData* sim, size_t partition, int64_t intervalCounter,
                       size_t resolutionCount, const size_t* resolutions);
void scheduleRationalClock(SimulationData* sim, size_t partition, int64_t intervalCounter,
                           size_t resolutionCount, const size_t* resolutions);
void logClockedEventTrigger(SimulationData* sim, size_t partition, const char* name,
                            double oldValue, double newValue);

// One delayed value with its pending changes, ordered by time.
class DelayLine {
public:
    void schedule(double now, double delay, double value);
    // Applies the changes due at now and returns the value.
    double advance(double now);
    // Removes the changes due at now without applying them.
    void discard_due(double now);
    bool empty() const { return changes.empty(); }
    // Time of the earliest pending change; only when not empty.
    double next_time() const { return changes.front().first; }
    double value() const { return current; }
    void set_value(double v) { current = v; }
    size_t pending() const { return changes.size(); }

private:
    void applyDue(double now, bool apply);
    double current = 0.0;
    std::list<std::pair<double, double>> changes;  // (time, value)
};

class DelayLineSet {
public:
    explicit DelayLineSet(TimeEventQueue* queue);
    void schedule(size_t index, double now, double delay, double value);
    double value(bool noAdvance, size_t index, double now);
    void init(size_t index, double value);
    void clear();
    void schedule_next_event(size_t index);
    size_t size() const { return lines.size(); }
    DelayLine& line(size_t index) { return lines.at(index); }

private:
    TimeEventQueue* queue;
    std::vector<DelayLine> lines;
};

// The process-wide delay lines (on the process-wide queue).
DelayLineSet& delayLines();
void scheduleDelayedValue(size_t index, double value, double delayTime, double delayMax);
double delayedValue(size_t index);
void initDelayedValue(size_t index, double value);
