// A front end may change parameters, and ask for a new initialisation,
// while a server run waits for its start: every change wakes the run, which
// initialises again. The run then starts from its last initialisation, and
// that must be the one that a single initialisation with the same parameters
// gives, bit for bit: an initialisation that followed another started from
// what the first left (the homotopy parameter at its end, so no homotopy ran,
// and the solutions, relation sides and pre values of the first as the
// guesses), and a load step of 8 MW collapsed the network.
//
// The program's own simulation main runs in the test process with a front
// end of the test in place of the server; the change goes into the record as
// the server hands it over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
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

// A front end that wakes the run `initialisations - 1` times before its
// start, hands it a parameter's new value at the wake `changeAt` (0 the
// first), and keeps the record's values at the exchange that ends the last
// initialisation.
class WakingFrontEnd : public SimulationServer {
public:
    WakingFrontEnd(int initialisations, int changeAt, const char* name, double value)
        : initialisations_(initialisations), changeAt_(changeAt), name_(name), value_(value),
          saved_(currentServer) {
        currentServer = this;
    }
    ~WakingFrontEnd() override { currentServer = saved_; }

    bool wait_for_start(SimulationData* sim, const SimulationSettings*) override {
        if (waits_ == changeAt_ && name_ != nullptr) handOver(sim);
        ++waits_;
        return waits_ < initialisations_;
    }
    bool exchange_data(SimulationData* sim) override {
        if (++exchanges_ == initialisations_) values = recordValues(sim);
        return false;
    }
    void end_run() override {}
    void run_without_server(const char*) override {}
    bool run_abandoned() override { return false; }

    RecordValues values;
    bool changed = false;

private:
    // As the server hands a parameter over: the value, and the binding
    // equation given up.
    void handOver(SimulationData* sim) {
        for (int i = 0; i < sim->nParameters; ++i) {
            if (std::strcmp(sim->parametersNames[i], name_) != 0) continue;
            sim->parameters[i] = value_;
            sim->parametersUseEquation[i] = 0;
            changed = true;
        }
    }

    const int initialisations_;
    const int changeAt_;
    const char* name_;
    const double value_;
    int waits_ = 0;
    int exchanges_ = 0;
    SimulationServer* saved_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RepeatedInitialisation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(directory.path().empty());
        // The program's default settings to 0.1 s, through the first
        // integration steps.
        std::string text = readFile(GRIDSIM_BINARY_DIR "/model/ieee14/" +
                                    std::string(ieee14::kVariantName) + ".sim");
        ASSERT_FALSE(text.empty());
        text = std::regex_replace(text, std::regex(" end=\"[^\"]*\""), " end=\"0.1\"",
                                  std::regex_constants::format_first_only);
        text = std::regex_replace(text, std::regex(" outputSteps=\"[^\"]*\""),
                                  " outputSteps=\"5\"", std::regex_constants::format_first_only);
        settings = directory.path() + "/run.sim";
        std::ofstream(settings) << text;
    }

    // The program's simulation main on the settings; its result code.
    int run(const std::string& result) {
        std::vector<std::string> words{ieee14::kVariantName, "-f", settings, "-r", result};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        resultFileName.clear();
        const int code = runSimulationMain(static_cast<int>(words.size()), argv.data());
        resultFileName.clear();
        return code;
    }

    TemporaryDirectory directory{"ieee14_repeated_"};
    std::string settings;
};

TEST_F(RepeatedInitialisation, EndsWhereOneInitialisationWithTheSameParametersEnds) {
    const struct {
        const char* parameter;  // null: a new initialisation without a change
        double value;
    } changes[] = {
        {"pf.powerflow.loads.PCL2_1_257c", 30e6},  // 21.7 MW before
        {"pf.powerflow.loads.PCL2_1_257c", 21.7e6},  // the value it has
        {"pf.powerflow.loads.PCL9_1_259f", 38e6},  // 29.5 MW before
        {nullptr, 0.0},
    };
    // The change wakes the run that waits for its start (at the first
    // wake), or comes with a later wake, after a new initialisation that the
    // front end asked for.
    const struct {
        int initialisations;
        int changeAt;
    } wakes[] = {{2, 0}, {3, 1}};
    for (const auto& c : changes) {
        const std::string single = directory.path() + "/single.mat";
        RecordValues once;
        {
            WakingFrontEnd frontEnd(1, 0, c.parameter, c.value);
            ASSERT_EQ(run(single), 0);
            ASSERT_EQ(frontEnd.changed, c.parameter != nullptr);
            once = frontEnd.values;
        }
        ASSERT_FALSE(once.arrays.empty());
        for (const auto& w : wakes) {
            SCOPED_TRACE(std::string(c.parameter != nullptr ? c.parameter : "no change") + " = " +
                         std::to_string(c.value) + ", initialisations " +
                         std::to_string(w.initialisations));
            const std::string repeated = directory.path() + "/repeated.mat";
            WakingFrontEnd frontEnd(w.initialisations, w.changeAt, c.parameter, c.value);
            ASSERT_EQ(run(repeated), 0);
            EXPECT_EQ(firstDifference(once, frontEnd.values), "");
            EXPECT_TRUE(readFile(single) == readFile(repeated))
                << "the result files differ";
        }
    }
}

}  // namespace
