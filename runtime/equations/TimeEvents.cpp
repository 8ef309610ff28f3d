/*
 * Keeps the instants at which the simulation must stop for an event in one process-wide queue, and
 * derives time relations, sample ticks, clock ticks and delayed values from the current time.
 * Relations, samples, clocks and delay lines put their next instant into that queue. Samples and
 * clocks recognise their turn by their own instant no longer waiting there, so due events have to
 * be taken out with pop_due before the model is evaluated for them. Results depend on the mode
 * flags of the simulation data: inEventHandling, eventPhase, discreteMode and initial.
 */
#include "runtime/equations/TimeEvents.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/ModelSnapshot.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"

namespace {

// The spacing of doubles just above 1, used while there are no numeric settings to give a
// tolerance.
constexpr double DEFAULT_COMPARISON_EPSILON = 0x1p-52;

const LoggerSink* currentSink() {
    SimulationData* sim = currentSimulationData;
    return sim != nullptr ? sim->sink : nullptr;
}

double currentTime() {
    SimulationData* sim = currentSimulationData;
    return sim != nullptr ? sim->time : 0.0;
}

bool near(double a, double b) {
    return almostEqual(a, b, currentComparisonEpsilon());
}

// Queues x on the process-wide queue when the current time is handled as an
// event and x lies ahead.
void queueWhenAhead(const SimulationData* sim, double x) {
    if (timeLiesAhead(sim, x)) timeEventQueue().add(x);
}

// Divides by one resolution after the other in floating point, so no integer product can overflow:
// counter 3 with resolutions {10, 2} gives 0.15. Without resolutions the counter itself is the
// interval.
double clockInterval(int64_t intervalCounter, size_t resolutionCount, const size_t* resolutions) {
    double d = static_cast<double>(intervalCounter);
    for (size_t i = 0; i < resolutionCount; ++i) d /= static_cast<double>(resolutions[i]);
    return d;
}

SimulationData* requireSimulationData() {
    SimulationData* sim = currentSimulationData;
    if (sim == nullptr)
        throw TerminateSimulationException("Time event services used without simulation data.",
                                           EXIT_INTERNAL_ERROR);
    return sim;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queue
// ---------------------------------------------------------------------------

double TimeEventQueue::add(double t) {
    // The sorted times give the two neighbours of t, and checking those is enough to find an entry
    // within tolerance. If there is one, its value is returned and nothing is added. Callers must
    // keep the returned value rather than t, since Sample::tick and tickRationalClock compare it
    // exactly with the head of the queue.
    auto after = times.upper_bound(t);
    if (after != times.end() && near(*after, t)) return *after;
    if (after != times.begin()) {
        auto notAfter = std::prev(after);
        if (near(*notAfter, t)) return *notAfter;
    }
    times.insert(t);
    heap.push_back(t);
    // With greater as the order the smallest time is at the front of the heap.
    std::push_heap(heap.begin(), heap.end(), std::greater<double>());
    logMessage(currentSink(), LOG_DEBUG, LOG_EVENT, LOG_TIME, currentTime(),
               "Adding Time Event: %.17e (queue length: %d).", t, static_cast<int>(heap.size()));
    if (getVerbosity(LOG_EVENT) == LOG_DEBUG) print();
    return t;
}

// Removes the earliest time from both containers, which must always hold the same times. The front
// is read first because pop_heap moves it to the back.
void TimeEventQueue::pop() {
    if (heap.empty()) return;
    double t = heap.front();
    std::pop_heap(heap.begin(), heap.end(), std::greater<double>());
    heap.pop_back();
    times.erase(t);
}

void TimeEventQueue::clear() {
    heap.clear();
    times.clear();
}

void TimeEventQueue::print() const {
    std::ostringstream text;
    text << "TimeEventQueue:";
    size_t position = 0;
    // Lists from the sorted times, not from the heap, whose order is only partial.
    for (double t : times) {
        text << '\n' << position++ << ": " << std::fixed << std::setprecision(17) << t;
    }
    logText(currentSink(), LOG_DEBUG, LOG_EVENT, LOG_TIME, currentTime(), text.str().c_str());
}

bool TimeEventQueue::pop_due(double t, double* first, double* last) {
    // Events slightly after t count as due too: at t = 100 with an epsilon of 1e-10 the limit lies
    // 4e-8 beyond t. Events that near would otherwise cause another stop at practically the same
    // time.
    const double limit = t + scaledTimeTolerance(t, currentComparisonEpsilon());
    bool removed = false;
    while (!heap.empty() && !(heap.front() > limit)) {
        double due = heap.front();
        // first receives the earliest removed time and last the latest. Either may be null, and
        // both stay unwritten when nothing is due.
        if (!removed && first != nullptr) *first = due;
        if (last != nullptr) *last = due;
        pop();
        removed = true;
    }
    return removed;
}

TimeEventQueue& timeEventQueue() {
    static TimeEventQueue queue;
    return queue;
}

double currentComparisonEpsilon() {
    SimulationData* sim = currentSimulationData;
    if (sim != nullptr && sim->numericSettings != nullptr)
        return sim->numericSettings->comparisonEpsilon;
    return DEFAULT_COMPARISON_EPSILON;
}

double scaledTimeTolerance(double t, double eps) {
    // Relative to the size of t, so it is zero at t = 0, where only exact comparison remains.
    return 4.0 * eps * std::fabs(t);
}

double noTimeEvent() {
    return DBL_MAX;
}

bool timeLiesAhead(const SimulationData* sim, double x) {
    if (sim == nullptr) return true;
    // The margin scales with x, not with the current time. Without simulation data any time counts
    // as ahead.
    return x > sim->time + scaledTimeTolerance(x, currentComparisonEpsilon());
}

double addTimeEventIfAhead(double t) {
    // The result -DBL_MAX tells the caller that nothing was queued; samples and clocks store the
    // same value as their next instant.
    if (!timeLiesAhead(currentSimulationData, t)) return -DBL_MAX;
    return timeEventQueue().add(t);
}

// ---------------------------------------------------------------------------
// Time relations
// ---------------------------------------------------------------------------

bool timeLess(double x) {
    SimulationData* sim = requireSimulationData();
    // Outside event handling the relation looks at preTime and queues nothing, so it does not flip
    // while sim->time moves on. In event handling it uses the current time, and a time within
    // tolerance of x no longer counts as less.
    if (!sim->inEventHandling) return sim->preTime < x && !near(sim->preTime, x);
    bool result = sim->time < x && !near(sim->time, x);
    queueWhenAhead(sim, x);
    return result;
}

bool timeGreaterOrEqual(double x) {
    SimulationData* sim = requireSimulationData();
    // The exact opposite of timeLess in both modes: a time within tolerance of x counts as
    // reached.
    if (!sim->inEventHandling) return sim->preTime > x || near(sim->preTime, x);
    bool result = sim->time > x || near(sim->time, x);
    queueWhenAhead(sim, x);
    return result;
}

bool timeLessPhased(double x) {
    SimulationData* sim = requireSimulationData();
    if (!sim->inEventHandling) return sim->preTime < x && !near(sim->preTime, x);
    // In a negative phase an event at x has not happened yet, so a time equal to x still counts as
    // less; from phase 0 on it does not. With time and x both 2, phase -1 gives true and phase 0
    // gives false.
    bool result = sim->eventPhase >= 0 ? (sim->time < x && !near(sim->time, x))
                                       : (sim->time < x || near(sim->time, x));
    queueWhenAhead(sim, x);
    return result;
}

bool timeGreaterOrEqualPhased(double x) {
    SimulationData* sim = requireSimulationData();
    if (!sim->inEventHandling) return sim->preTime > x || near(sim->preTime, x);
    bool result = sim->eventPhase >= 0 ? (sim->time > x || near(sim->time, x))
                                       : (sim->time > x && !near(sim->time, x));
    queueWhenAhead(sim, x);
    return result;
}

void deactivateTimeEvents() {
    SimulationData* sim = requireSimulationData();
    logMessage(sim->sink, LOG_DEBUG, LOG_EVENT, LOG_TIME, sim->time, "Deactivating time events.");
    // The evaluation below serves only its effect on the relations and samples, so states,
    // derivatives and algebraics are put back afterwards.
    ModelSnapshot kept(ModelSnapshot::STATES | ModelSnapshot::DERIVATIVES |
                       ModelSnapshot::ALGEBRAICS);
    kept.take(sim);
    const int savedInitial = sim->initial;
    // With initial off, samples and clocks evaluated here do not initialize themselves. With
    // inEventHandling off, relations fall back to preTime and a sample clears its fired flag.
    sim->initial = 0;
    sim->inEventHandling = 0;
    sim->eventPhase = 1;
    sim->discreteMode = 1;
    functionODE();
    // The mode is left at fixed values, event handling in phase -1, whatever it was on entry; only
    // initial gets its earlier value back.
    sim->discreteMode = 0;
    sim->eventPhase = -1;
    sim->inEventHandling = 1;
    kept.put_back(sim);
    sim->initial = savedInitial;
}

// ---------------------------------------------------------------------------
// Samples
// ---------------------------------------------------------------------------

Sample::Sample(const char* text, int32_t partition, size_t index)
    : text(text), partition(partition), index(index), start(0.0), interval(0.0), counter(-1.0),
      nextTime(-DBL_MAX), fired(false), lastTickTime(0.0) {}

// A counter of -1 marks a sample not yet initialized; tick relies on this.
Sample::Sample(double start, double interval, const char* text, int32_t partition, size_t index)
    : text(text), partition(partition), index(index), start(start), interval(interval),
      counter(-1.0), nextTime(-DBL_MAX), fired(false), lastTickTime(0.0) {}

void Sample::set_timing(double newStart, double newInterval) {
    start = newStart;
    interval = newInterval;
}

void Sample::initialize(double t) {
    // Written as a negation so that NaN is refused as well. A sample built without timing has
    // interval 0 and ends up here unless set_timing came first.
    if (!(interval > 0.0)) {
        std::ostringstream message;
        message << "Sample period must be positive: " << (text != nullptr ? text : "") << " = "
                << interval;
        throw TerminateSimulationException(partition, index, message.str(), EXIT_INVALID_DOMAIN);
    }
    // Takes the sample instant nearest to t, never one before start, and moves on by one if it has
    // passed. With start 0 and interval 0.1, t = 0.24 rounds to counter 2 at 0.2, which is over,
    // so counter 3 at 0.3 is used. The near test keeps an instant that misses t only by rounding.
    counter = std::max(0.0, std::round((t - start) / interval));
    nextTime = counter * interval + start;
    if (t > nextTime && !near(nextTime, t)) {
        counter += 1.0;
        nextTime = counter * interval + start;
    }
    logMessage(currentSink(), LOG_DEBUG, LOG_EVENT, LOG_TIME, t,
               "Adding time event for start of sample at %.17e.", nextTime);
    // An instant that is not ahead is due now: -DBL_MAX lies before any queued time, so the next
    // tick in phase 0 fires at once.
    nextTime =
        timeLiesAhead(currentSimulationData, nextTime) ? timeEventQueue().add(nextTime) : -DBL_MAX;
    fired = false;
}

bool Sample::tick(SimulationData* sim) {
    const double T = sim->time;
    if (sim->initial && !(counter >= 0.0)) initialize(T);
    // A sample is true only in phase 0 of event handling; any other evaluation also resets it.
    if (!sim->inEventHandling || sim->eventPhase != 0) {
        fired = false;
        return false;
    }
    if (!(counter >= 0.0))
        throw TerminateSimulationException("Failed to initialize non-clocked sample.",
                                           EXIT_INTERNAL_ERROR);
    if (fired) {
        // Another first evaluation at the same instant repeats the true result without counting a
        // further tick.
        if (sim->firstEvaluation && T == lastTickTime) return true;
        fired = false;
    }
    TimeEventQueue& queue = timeEventQueue();
    // While the sample's own instant still waits in the queue, nextTime is not below the head and
    // the sample stays silent. Once that instant has been popped, the head is later or the queue
    // is empty, and the sample fires.
    if (!queue.empty() && nextTime >= queue.next()) return false;
    if (nextTime > -DBL_MAX && T > nextTime + 1e-4 * interval) {
        logMessage(sim->sink, LOG_WARNING, LOG_EVENT, LOG_TIME, T,
                   "Delayed triggering of sample(%g, %g), scheduled for: %.17f", start, interval,
                   nextTime);
    }
    counter += 1.0;
    // Computed from the counter rather than by adding interval to the last instant, so rounding
    // errors do not pile up over many ticks.
    nextTime = counter * interval + start;
    nextTime = timeLiesAhead(sim, nextTime) ? queue.add(nextTime) : -DBL_MAX;
    fired = true;
    lastTickTime = T;
    return true;
}

// ---------------------------------------------------------------------------
// Rational interval clocks
// ---------------------------------------------------------------------------

namespace {

ClockedPartitionState& clockOf(SimulationData* sim, size_t partition) {
    if (sim->clocks == nullptr || partition >= sim->nClockedPartitions)
        throw TerminateSimulationException("Clocked base partition " + std::to_string(partition) +
                                               " does not exist.",
                                           EXIT_INTERNAL_ERROR);
    return sim->clocks[partition];
}

}  // namespace

bool tickRationalClock(SimulationData* sim, size_t partition, int64_t intervalCounter,
                       size_t resolutionCount, const size_t* resolutions) {
    ClockedPartitionState& r = clockOf(sim, partition);
    const double T = sim->time;
    bool first = false;
    // During initialization an unset clock is made due at the current time, which lets its first
    // tick pass the queue test below.
    if (sim->initial && r.nextTick == -DBL_MAX) {
        r.nextTick = T;
        first = true;
    }
    if (!sim->inEventHandling || sim->eventPhase != 0) return false;
    if (r.nextTick == -DBL_MAX)
        throw TerminateSimulationException("Failed to initialize rational interval clock.",
                                           EXIT_INTERNAL_ERROR);
    TimeEventQueue& queue = timeEventQueue();
    if (!queue.empty() && r.nextTick >= queue.next()) return false;
    const double d = clockInterval(intervalCounter, resolutionCount, resolutions);
    // The first tick has no predecessor, so it reports the nominal interval. Later ones report the
    // time since tickTime, which must be read before it moves. tickTime then advances by the
    // nominal d instead of jumping to T, so a late event does not shift the following ticks.
    if (first) {
        r.interval = d;
        r.tickTime = T;
    } else {
        r.interval = T - r.tickTime;
        r.tickTime = r.tickTime + d;
    }
    r.ticked = 1;
    r.tickCount += 1;
    return true;
}

void scheduleRationalClock(SimulationData* sim, size_t partition, int64_t intervalCounter,
                           size_t resolutionCount, const size_t* resolutions) {
    // A counter of zero or less would put the next tick at or before the last one.
    if (intervalCounter <= 0) {
        throw TerminateSimulationException(
            sim->time,
            "Rational interval clock's 'intervalCounter' turned non-positive: " +
                std::to_string(intervalCounter),
            EXIT_INVALID_DOMAIN);
    }
    ClockedPartitionState& r = clockOf(sim, partition);
    r.ticked = 0;
    // Counts from the tick time, not from the current time: tickTime 2 with counter 5 and
    // resolution {10} gives 2.5.
    const double next = r.tickTime + clockInterval(intervalCounter, resolutionCount, resolutions);
    r.nextTick = timeLiesAhead(sim, next) ? timeEventQueue().add(next) : -DBL_MAX;
}

void logClockedEventTrigger(SimulationData* sim, size_t partition, const char* name,
                            double oldValue, double newValue) {
    logMessage(sim->sink, LOG_NORMAL, LOG_EVENT, LOG_TIME, sim->time,
               "Event iteration in clocked base partition %zu triggered by: %s %g -> %g", partition,
               name, oldValue, newValue);
}

// ---------------------------------------------------------------------------
// Delay lines
// ---------------------------------------------------------------------------

void DelayLine::schedule(double now, double delay, double value) {
    // Without a delay the value holds immediately and the scheduled changes stay untouched.
    if (near(delay, 0.0)) {
        current = value;
        return;
    }
    const double t = now + delay;
    // The changes stay ordered by time, and entries that would repeat the value before them are
    // mostly left out. The search stops at the first change not earlier than t, within tolerance.
    if (changes.empty()) {
        if (value == current) return;
        changes.emplace_back(t, value);
    } else {
        auto c = changes.begin();
        while (c != changes.end() && !(c->first > t || near(c->first, t))) ++c;
        if (c == changes.end()) {
            if (!near(changes.back().second, value)) changes.emplace_back(t, value);
        } else if (near(c->first, t) && near(c->second, value)) {
            // Already scheduled.
        } else if (near(c->first, t)) {
            c->second = value;
        } else if (near(c->second, value)) {
            // The line was to reach this value later anyway, so that change is brought forward: a
            // pending 1 at time 5 and a new 1 at time 3 leave a single change at 3.
            c->first = t;
        } else if (c == changes.begin()) {
            changes.emplace(c, t, value);
        } else if (!near(std::prev(c)->second, value)) {
            changes.emplace(c, t, value);
        }
    }
    applyDue(now, true);
}

void DelayLine::applyDue(double now, bool apply) {
    // Several changes may be due together; they are taken in time order, so the last one decides
    // the value. With apply false they are dropped and the current value stays.
    while (!changes.empty() && (changes.front().first < now || near(changes.front().first, now))) {
        if (apply) current = changes.front().second;
        changes.pop_front();
    }
}

double DelayLine::advance(double now) {
    applyDue(now, true);
    return current;
}

void DelayLine::discard_due(double now) {
    applyDue(now, false);
}

DelayLineSet::DelayLineSet(TimeEventQueue* queue) : queue(queue), lines(1) {}

void DelayLineSet::schedule(size_t index, double now, double delay, double value) {
    DelayLine& l = line(index);
    l.schedule(now, delay, value);
    schedule_next_event(index);
}

double DelayLineSet::value(bool noAdvance, size_t index, double now) {
    DelayLine& l = line(index);
    // Without advancing, neither the line nor the queue is touched, so repeated evaluations see
    // the same value.
    if (noAdvance) return l.value();
    double v = l.advance(now);
    schedule_next_event(index);
    return v;
}

void DelayLineSet::init(size_t index, double value) {
    // Grows only, so lines set up earlier keep their contents whatever the order of the indices.
    if (lines.size() < index + 1) lines.resize(index + 1);
    lines[index].set_value(value);
}

void DelayLineSet::clear() {
    lines.clear();
}

void DelayLineSet::schedule_next_event(size_t index) {
    DelayLine& l = line(index);
    // Only the earliest change is queued; the next follows once that one has been applied.
    // Repeated calls are harmless, as the queue merges times within tolerance.
    if (!l.empty()) queue->add(l.next_time());
}

DelayLineSet& delayLines() {
    // Calling timeEventQueue here constructs the queue first, so it is also destroyed after the
    // set that points to it.
    static DelayLineSet set(&timeEventQueue());
    return set;
}

namespace {

void checkDelayIndex(size_t index) {
    if (index >= delayLines().size())
        throw TerminateSimulationException("Delayed value " + std::to_string(index) +
                                               " was used before it was initialized.",
                                           EXIT_INTERNAL_ERROR);
}

}  // namespace

void scheduleDelayedValue(size_t index, double value, double delayTime, double delayMax) {
    SimulationData* sim = requireSimulationData();
    // Outside discrete mode the call has no effect, so continuous evaluations cannot add changes.
    if (!sim->discreteMode) return;
    checkDelayIndex(index);
    // The delay is capped at delayMax: a delayTime of 3 with delayMax 2 takes effect 2 after the
    // current time.
    delayLines().schedule(index, sim->time, std::min(delayTime, delayMax), value);
}

double delayedValue(size_t index) {
    SimulationData* sim = requireSimulationData();
    checkDelayIndex(index);
    // The line advances only in discrete mode; in between, the delayed value stays constant even
    // if a change has come due.
    return delayLines().value(!sim->discreteMode, index, sim->time);
}

void initDelayedValue(size_t index, double value) {
    delayLines().init(index, value);
}
