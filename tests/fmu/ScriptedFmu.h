// A test double behind the FMU import interface: it records every call,
// returns the status scripted for it (OK otherwise) and fills the
// out-arguments as a test sets them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/simulation/fmu/FmiImport.h"

// The overrides run no model. Except for expand_variable_references, each passes its name to
// record, which logs it and picks the status, and each writes its out-arguments whatever that
// status is, so a call scripted to fail still leaves them set. Both completed_integrator_step
// overloads advance the one steps counter.
class ScriptedFmu : public Fmi1ModelExchangeImport,
                    public Fmi2ModelExchangeImport,
                    public Fmi2CoSimulationImport {
public:
    std::vector<std::string> calls;
    // The key is the exact string in calls, so the variant without a prior needs its own entry,
    // "completed_integrator_step(no prior)".
    std::map<std::string, int> statuses;  // by call name

    // Arguments of the last calls.
    bool toleranceControlled = false;
    double tolerance = 0.0;
    double startTime = 0.0;
    bool stopTimeDefined = false;
    double stopTime = 0.0;
    // The next event time as the caller had set it on entry to initialize.
    double nextEventTimeSeen = 0.0;

    // What the calls report.
    bool terminateAtInitialize = false;
    // The default -1 matches no step, since steps counts up from 1. With 3, the third call asks
    // for an event and the fourth does not.
    int eventAtStep = -1;  // the completed step (from 1) that asks for an event
    bool terminateAtStep = false;
    int steps = 0;

    // Turns "#r1# < 0" into "x < 0". Returns false, with out untouched, when the text and its
    // terminator do not fit; the call is logged either way and statuses is not consulted.
    bool expand_variable_references(const char* message, char* out, size_t size) override {
        calls.push_back("expand");
        std::string text = message;
        // Searching from the start again still ends: each replacement shortens the text, and "x"
        // cannot form part of a new match.
        for (size_t at; (at = text.find("#r1#")) != std::string::npos;) text.replace(at, 4, "x");
        if (text.size() + 1 > size) return false;
        text.copy(out, text.size());
        // std::string::copy adds no terminator, so it is written here; the size check has reserved
        // the byte.
        out[text.size()] = '\0';
        return true;
    }

    int initialize(bool controlled, double relativeTolerance, Fmi1EventInfo* eventInfo) override {
        toleranceControlled = controlled;
        tolerance = relativeTolerance;
        nextEventTimeSeen = eventInfo->nextEventTime;
        eventInfo->terminateSimulation = terminateAtInitialize ? 1 : 0;
        return record("initialize");
    }
    int completed_integrator_step(bool* callEventUpdate) override {
        *callEventUpdate = ++steps == eventAtStep;
        return record("completed_integrator_step");
    }
    int completed_integrator_step(bool noSetPrior, bool* enterEventMode,
                                  bool* terminateSimulation) override {
        *enterEventMode = ++steps == eventAtStep;
        *terminateSimulation = terminateAtStep;
        return record(noSetPrior ? "completed_integrator_step"
                                 : "completed_integrator_step(no prior)");
    }
    int setup_experiment(bool toleranceDefined, double tol, double start, bool stopDefined,
                         double stop) override {
        toleranceControlled = toleranceDefined;
        tolerance = tol;
        startTime = start;
        stopTimeDefined = stopDefined;
        stopTime = stop;
        return record("setup_experiment");
    }
    int exit_initialization_mode() override { return record("exit_initialization_mode"); }
    int enter_continuous_time_mode() override { return record("enter_continuous_time_mode"); }
    int enter_event_mode() override { return record("enter_event_mode"); }
    int terminate() override { return record("terminate"); }

    // The number of calls of that name.
    size_t count(const std::string& name) const {
        size_t n = 0;
        // Adds 1 for an exact match only, so counting "completed_integrator_step" leaves out the
        // "(no prior)" calls.
        for (const std::string& c : calls) n += c == name;
        return n;
    }

private:
    int record(const std::string& name) {
        calls.push_back(name);
        // Uses find because operator[] would insert an entry for every name asked for.
        auto it = statuses.find(name);
        return it == statuses.end() ? FMI_STATUS_OK : it->second;
    }
};
