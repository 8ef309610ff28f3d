// A front end may change parameters, and ask for a new initialisation,
// while a server run waits for its start: every change wakes the run, which
// initialises again. A change that reaches the run before it goes on from its
// initialisation (at the exchange that ends it, or while the run is held
// there) is one before the start too. The run then starts from its last
// initialisation, and that must be the one that a single initialisation with
// the same parameters gives, bit for bit, as the run of a settings file that
// holds them: an initialisation that followed another started from what the
// first left (the homotopy parameter at its end, so no homotopy ran, and the
// solutions, relation sides and pre values of the first as the guesses), and
// a load step of 8 MW collapsed the network; a change at the exchange that
// ended the initialisation was taken after it, without it; the steady-state
// mode solved at the first change, without it.
//
// The program's own simulation main runs in the test process with a front
// end of the test in place of the server, which decides exactly where each
// change reaches the run; the change goes into the record as the server
// hands it over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/c_runtime/EventData.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "ModelVariables.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/ServerHooks.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

// The values of the record that the run goes on from, by array.
struct RecordValues {
    std::vector<std::pair<const char*, std::vector<double>>> arrays;
};

RecordValues recordValues(const SimulationData* sim) {
    RecordValues v;
    auto add = [&v](const char* name, const double* a, int n) {
        v.arrays.emplace_back(name, a != nullptr && n > 0 ? std::vector<double>(a, a + n)
                                                          : std::vector<double>());
    };
    const EventData* e = sim->eventData;
    add("states", sim->states, sim->nStates);
    add("derivatives", sim->statesDerivatives, sim->nStates);
    add("algebraics", sim->algebraics, sim->nAlgebraics);
    add("parameters", sim->parameters, sim->nParameters);
    add("pre states", sim->statesPre, sim->nStates);
    add("pre algebraics", sim->algebraicsPre, sim->nAlgebraics);
    add("relation sides", sim->zeroCrossingValues, sim->nZeroCrossings);
    add("zero crossings", e->zeroCrossingsNew, sim->nZeroCrossings);
    add("algebraics copy", e->algebraicsCopy, sim->nAlgebraics);
    add("homotopy", sim->homotopyValues, static_cast<int>(sim->nHomotopy));
    return v;
}

// The first value of `b` that is not `a`'s bit for bit, named; empty when
// there is none.
std::string firstDifference(const RecordValues& a, const RecordValues& b) {
    for (size_t k = 0; k < a.arrays.size(); ++k) {
        const std::vector<double>& x = a.arrays[k].second;
        const std::vector<double>& y = b.arrays[k].second;
        if (x.size() != y.size()) return std::string(a.arrays[k].first) + ": other size";
        for (size_t i = 0; i < x.size(); ++i) {
            if (std::memcmp(&x[i], &y[i], sizeof(double)) == 0) continue;
            std::ostringstream text;
            text.precision(17);
            text << a.arrays[k].first << "[" << i << "]: " << x[i] << " against " << y[i];
            return text.str();
        }
    }
    return "";
}

// Where a front end's change reaches the run, relative to the run's
// initialisations (numbered from 0).
enum class At {
    // It wakes the run that waits for its start, or comes with the wake:
    // the run initialises with it.
    Wake,
    // Made while the run initialised: the exchange that ends the
    // initialisation hands it over.
    Exchange,
    // Made while the run is held at that exchange (started and suspended at
    // once), before it goes on: it waits for the next exchange.
    Hold,
};

// One change: the parameter's new value, or the value it holds with its
// binding given up (the front end read it and set it back).
struct HandOver {
    const char* parameter;
    double value;
    At at;
    int initialisation;
    bool itsOwnValue = false;
};

// The initialisations a schedule brings about: one, then one after each
// that the front end asks for, or that a change at its exchange or while the
// run is held there follows.
int initialisationsOf(int asks, const std::vector<HandOver>& handOvers) {
    int last = asks;
    for (const HandOver& h : handOvers)
        if (h.at != At::Wake) last = std::max(last, h.initialisation + 1);
    return last + 1;
}

// A front end that asks for `asks` initialisations before the start (each
// wait for the start before the last ends with "again"), hands its changes
// over where they are due, and keeps the record's values at the exchange
// that ends the last initialisation. A run that waits for its start once
// more than its schedule brings about is abandoned there (it ends with the
// user stop), so that one that would initialise on and on ends at once.
class ScheduledFrontEnd : public SimulationServer {
public:
    ScheduledFrontEnd(int asks, std::vector<HandOver> handOvers)
        : asks_(asks), handOvers_(std::move(handOvers)),
          bound_(initialisationsOf(asks_, handOvers_)), saved_(currentServer) {
        currentServer = this;
    }
    ~ScheduledFrontEnd() override { currentServer = saved_; }

    bool wait_for_start(SimulationData* sim, const SimulationSettings*) override {
        if (waits_ >= bound_) {
            abandoned_ = true;
            return false;
        }
        handPending(sim);
        initialisation_ = waits_++;
        initialising_ = true;
        handOver(sim, At::Wake);
        return initialisation_ < asks_;
    }
    bool exchange_data(SimulationData* sim) override {
        bool changed = handPending(sim);
        if (!initialising_) return changed;
        initialising_ = false;
        values = recordValues(sim);
        changed = handOver(sim, At::Exchange) || changed;
        for (const HandOver& h : handOvers_)
            if (h.at == At::Hold && h.initialisation == initialisation_) pending_.push_back(h);
        return changed;
    }
    bool changes_pending() override { return !pending_.empty(); }
    void end_run() override {}
    void run_without_server(const char*) override {}
    bool run_abandoned() override { return abandoned_; }

    // The initialisations the run made, and whether it waited for its start
    // once more than its schedule allows.
    int initialisations() const { return waits_; }
    int bound() const { return bound_; }
    bool abandoned() const { return abandoned_; }

    RecordValues values;
    size_t handed = 0;  // changes that reached the record

private:
    // As the server hands a parameter over: the value, and the binding
    // equation given up.
    void apply(SimulationData* sim, const HandOver& h) {
        for (int i = 0; i < sim->nParameters; ++i) {
            if (std::strcmp(sim->parametersNames[i], h.parameter) != 0) continue;
            if (!h.itsOwnValue) sim->parameters[i] = h.value;
            sim->parametersUseEquation[i] = 0;
            ++handed;
        }
    }
    bool handOver(SimulationData* sim, At at) {
        bool any = false;
        for (const HandOver& h : handOvers_) {
            if (h.at != at || h.initialisation != initialisation_) continue;
            apply(sim, h);
            any = true;
        }
        return any;
    }
    bool handPending(SimulationData* sim) {
        for (const HandOver& h : pending_) apply(sim, h);
        const bool any = !pending_.empty();
        pending_.clear();
        return any;
    }

    const int asks_;
    const std::vector<HandOver> handOvers_;
    std::vector<HandOver> pending_;
    const int bound_;
    int waits_ = 0;
    int initialisation_ = -1;
    bool initialising_ = false;
    bool abandoned_ = false;
    SimulationServer* saved_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A parameter's value in a settings file, used as given.
struct Value {
    const char* parameter;
    double value;
};

// Replaces the first match of `pattern` in `text` by `by`; whether there was
// one.
bool replaceFirst(std::string* text, const std::string& pattern, const std::string& by) {
    std::smatch match;
    if (!std::regex_search(*text, match, std::regex(pattern))) return false;
    *text = match.prefix().str() + by + match.suffix().str();
    return true;
}

// Gives a parameter of the settings file a value used as given (its binding
// not applied); whether the file has the parameter.
bool setValue(std::string* text, const Value& v) {
    const std::string name = std::regex_replace(v.parameter, std::regex(R"([.\[\]()])"), R"(\$&)");
    std::smatch match;
    if (!std::regex_search(*text, match,
                           std::regex("(<variable  name=\"" + name +
                                      "\"  value=\")[^\"]*(\"[^>]*useEquation=\")[a-z]*\"")))
        return false;
    std::ostringstream value;
    value.precision(17);
    value << v.value;
    *text = match.prefix().str() + match[1].str() + value.str() + match[2].str() + "false\"" +
            match.suffix().str();
    return true;
}

// One case: the front end's schedule, the values that a settings file gives
// the run that it must end as, and that run's result code.
struct Case {
    const char* what;
    int asks;
    std::vector<HandOver> handOvers;
    std::vector<Value> reference;
    int code = 0;
};

class RepeatedInitialisation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(directory.path().empty());
        defaults = readFile(GRIDSIM_BINARY_DIR "/model/ieee14/" +
                            std::string(ieee14::kVariantName) + ".sim");
        ASSERT_FALSE(defaults.empty());
        // The program's default settings to 0.1 s, through the first
        // integration steps.
        ASSERT_TRUE(replaceFirst(&defaults, R"( end="[^"]*")", R"( end="0.1")"));
        ASSERT_TRUE(replaceFirst(&defaults, R"( outputSteps="[^"]*")", R"( outputSteps="5")"));
    }

    // The settings with the given values and the fixture's attributes of
    // the simulation element and values.
    std::string settingsWith(std::vector<Value> values) {
        values.insert(values.begin(), baseValues.begin(), baseValues.end());
        std::string text = defaults;
        for (const auto& a : attributes) {
            EXPECT_TRUE(replaceFirst(&text, std::string(" ") + a.first + R"(="[^"]*")",
                                     std::string(" ") + a.first + "=\"" + a.second + "\""))
                << a.first;
        }
        for (const Value& v : values) EXPECT_TRUE(setValue(&text, v)) << v.parameter;
        const std::string path = directory.path() + "/run" + std::to_string(files++) + ".sim";
        std::ofstream(path) << text;
        return path;
    }

    // The program's simulation main on the settings; its result code.
    int run(const std::string& settings, const std::string& result) {
        std::vector<std::string> words{ieee14::kVariantName, "-f", settings, "-r", result};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        resultFileName.clear();
        const int code = runSimulationMain(static_cast<int>(words.size()), argv.data());
        resultFileName.clear();
        return code;
    }

    // Each case's run against the run of the settings file that holds its
    // values, served by a front end that changes nothing: the same result
    // code, the same record at the start, the same result file. A run of
    // the settings file without any front end writes that file too.
    void expectReferenceRuns(const std::vector<Case>& cases) {
        const std::string plainFile = directory.path() + "/plain.mat";
        const std::string settings = settingsWith({});
        const int plainCode = run(settings, plainFile);
        for (size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE("case " + std::to_string(k) + ": " + c.what);
            const std::string referenceFile = directory.path() + "/reference.mat";
            int referenceCode = 0;
            RecordValues reference;
            {
                ScheduledFrontEnd silent(0, {});
                referenceCode = run(settingsWith(c.reference), referenceFile);
                reference = silent.values;
                ASSERT_FALSE(silent.abandoned()) << "a run without changes initialises again";
            }
            EXPECT_EQ(referenceCode, c.code);
            // (A run reaches its start through an exchange, served.)
            EXPECT_FALSE(reference.arrays.empty());
            if (c.reference.empty()) {
                EXPECT_EQ(referenceCode, plainCode);
                EXPECT_TRUE(readFile(referenceFile) == readFile(plainFile))
                    << "a served run without changes writes another file";
            }
            const std::string servedFile = directory.path() + "/served.mat";
            ScheduledFrontEnd frontEnd(c.asks, c.handOvers);
            EXPECT_EQ(run(settings, servedFile), referenceCode);
            ASSERT_FALSE(frontEnd.abandoned())
                << "the run initialises again after the " << frontEnd.bound()
                << " initialisations its schedule brings about";
            EXPECT_EQ(frontEnd.initialisations(), frontEnd.bound());
            EXPECT_EQ(frontEnd.handed, c.handOvers.size());
            EXPECT_EQ(firstDifference(reference, frontEnd.values), "");
            EXPECT_TRUE(readFile(referenceFile) == readFile(servedFile))
                << "the result files differ";
        }
    }

    TemporaryDirectory directory{"ieee14_repeated_"};
    std::string defaults;
    // Attributes of the simulation element (name, value) and values that
    // every run's settings file holds.
    std::vector<std::pair<const char*, const char*>> attributes;
    std::vector<Value> baseValues;
    int files = 0;
};

constexpr const char* kLoad2 = "pf.powerflow.loads.PCL2_1_257c";  // 21.7 MW
constexpr const char* kLoad9 = "pf.powerflow.loads.PCL9_1_259f";  // 29.5 MW
// Computed from kLoad2 by its binding.
constexpr const char* kLoad2Power = "CL2_1_257c.P_0";

TEST_F(RepeatedInitialisation, EndsWhereOneInitialisationWithTheSameParametersEnds) {
    std::vector<Case> cases;
    // A change wakes the run that waits for its start (the first wake), or
    // comes with a later wake, after a new initialisation that the front end
    // asked for; or the front end only asks for one.
    const Value changes[] = {
        {kLoad2, 30e6}, {kLoad2, 21.7e6} /* the value it has */, {kLoad9, 38e6}};
    for (const Value& v : changes)
        for (int wake : {0, 1})
            cases.push_back({"a change with wake 1 or 2",
                             wake + 1,
                             {{v.parameter, v.value, At::Wake, wake}},
                             {v}});
    cases.push_back({"initialisations asked for", 2, {}, {}});
    // A computed parameter read and set back to the value it holds after a
    // change it follows: the binding is given up, the value kept.
    cases.push_back({"a computed parameter set to its value",
                     2,
                     {{kLoad2, 30e6, At::Wake, 0}, {kLoad2Power, 0.0, At::Wake, 1, true}},
                     {{kLoad2, 30e6}}});
    // A change made while the run initialised, handed over at the exchange
    // that ends it: before the start (a later wake starts the run), or after
    // it (the start came first).
    cases.push_back({"a change at the exchange before a wake",
                     1,
                     {{kLoad9, 38e6, At::Exchange, 0}},
                     {{kLoad9, 38e6}}});
    cases.push_back({"a change at the exchange after the start",
                     0,
                     {{kLoad9, 38e6, At::Exchange, 0}},
                     {{kLoad9, 38e6}}});
    // Started and suspended at once, the change made while the run is held
    // at the end of its initialisation; then two such changes, one in the
    // initialisation that the first brings about.
    cases.push_back(
        {"a change while held at the start", 0, {{kLoad2, 30e6, At::Hold, 0}}, {{kLoad2, 30e6}}});
    cases.push_back({"changes at the exchange and while held",
                     0,
                     {{kLoad2, 30e6, At::Exchange, 0}, {kLoad9, 38e6, At::Hold, 1}},
                     {{kLoad2, 30e6}, {kLoad9, 38e6}}});
    expectReferenceRuns(cases);
}

// The steady-state mode waits for its start as a simulation does and solves
// with every change made before it: the change that woke it was not used once
// (it solved at once, with the bound parameters of the settings file).
// Without the three-phase load and at a tolerance of 1e-4 the model has a
// steady state, which a load of 30 MW at bus 2 does not keep (KINSOL fails).
TEST_F(RepeatedInitialisation, TheSteadyStateModeSolvesWithTheChangesBeforeItsStart) {
    attributes = {{"method", "kinsol"}, {"tolerance", "1e-4"}};
    baseValues = {{"wyeLoad_3Ph1.P_a", 0.0}, {"wyeLoad_3Ph1.P_b", 0.0}, {"wyeLoad_3Ph1.P_c", 0.0}};
    const int failed = 100;
    const std::vector<Case> cases = {
        {"a change that wakes the run", 1, {{kLoad2, 30e6, At::Wake, 0}}, {{kLoad2, 30e6}}, failed},
        {"a change after an initialisation asked for",
         2,
         {{kLoad2, 30e6, At::Wake, 1}},
         {{kLoad2, 30e6}},
         failed},
        {"an initialisation asked for", 1, {}, {}},
        {"a change at the exchange after the start",
         0,
         {{kLoad2, 30e6, At::Exchange, 0}},
         {{kLoad2, 30e6}},
         failed},
        {"a change while held at the start",
         0,
         {{kLoad2, 30e6, At::Hold, 0}},
         {{kLoad2, 30e6}},
         failed},
    };
    expectReferenceRuns(cases);
}

// The server runs one run after another in its process: each must end as
// the process's first run would. A run of the default settings through the
// fault (1 s to 1.2 s: events whose roots the event record settles), then
// one with 200 MW and -80 Mvar at bus 14 (whose first solve of the initial
// network fails with one solver and succeeds with the other), then the
// default settings again: the last writes the first one's file. The
// networks' systems kept what the runs before left: the solver that
// succeeded last, with which a run after the heavy one started its first
// solve (a file differing in 8216 values of its data, by rounding), and the
// first run's simulation data, freed with it, which the event record's
// solve from its kept start read at the next run's clearing of the fault
// (a crash).
TEST_F(RepeatedInitialisation, ARunEndsAsTheProcesssFirstRunWould) {
    attributes = {{"end", "1.21"}};
    const std::string settings = settingsWith({});
    const std::string first = directory.path() + "/first.mat";
    const std::string again = directory.path() + "/again.mat";
    const int code = run(settings, first);
    attributes = {};
    EXPECT_EQ(run(settingsWith({{"pf.powerflow.loads.PCL14_1_25c2", 200e6},
                                {"pf.powerflow.loads.QCL14_1_25c2", -80e6}}),
                  directory.path() + "/heavy.mat"),
              0);
    EXPECT_EQ(run(settings, again), code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(readFile(first) == readFile(again)) << "the result files differ";
}

}  // namespace
