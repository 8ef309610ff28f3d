// The root a run starts from: the initial network's solution on the branch
// of the stored power flow's operating point (the root its equations reach
// from the stored power flow as the settings' values move from the stored
// ones) that determines every unknown, or an error that says why there is
// none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ieee14/runs/ModelRunSupport.h"

namespace ieee14runs {
namespace {

// The time of a run's last stored row; 0 for a run that stored none.
double lastStoredTime(const ProgramRun& run) {
    const std::vector<double> time = trajectory(run.result, "Time");
    return time.empty() ? 0.0 : time.back();
}

// A run that ends with 40 at t = 0, before it stores a row past the start,
// and logs each of the lines given.
void expectEndAtTheStart(const ProgramRun& run, std::initializer_list<const char*> lines) {
    EXPECT_EQ(run.process.exitCode, 40) << run.log();
    for (const char* line : lines) EXPECT_TRUE(run.logged(line)) << line << "\n" << run.log();
    EXPECT_EQ(lastStoredTime(run), 0.0);
}

// Runs to 0.9 s, before the fault: what the initialisation decides.
Settings beforeTheFault(Settings s = {}) {
    return runTo(0.9, 0.02, s);
}

std::string otherProgram(const std::string& program) {
    return program == "gridsim" ? "gridsim-base" : "gridsim";
}

// The largest difference of the bus voltage magnitudes of two runs at t = 0.
double startDifference(const ProgramRun& a, const ProgramRun& b) {
    double worst = 0.0;
    for (const std::string& bus : buses()) {
        const Series va = busVoltage(a.result, bus), vb = busVoltage(b.result, bus);
        if (va.value.empty() || vb.value.empty()) return NAN;
        worst = std::max(worst, std::fabs(va.value.front() - vb.value.front()));
    }
    return worst;
}

// A branch opened by a large reactance: the runs at 1e3 and 1e6 and at 1e4
// start from one operating point, whatever the solvers meet on their way.
// Their starts agree within 1e-4 pu (the bounds: 0.01, and 0.05 with the
// other program), every bus above 0.94 pu (the bound: 0.9). A root of
// another branch of these networks, which the solvers can reach from the
// stored values, lies 0.65 pu and more from the run at 1e4 (bus 1 at
// 0.665 pu and bus 4 at 0.551 with line 1-2 at 1e6).
TEST_F(ModelRuns, AnOpenedBranchStartsFromTheStoredOperatingPointsBranch) {
    const struct Case {
        const char* program;
        const char* branch;
        const char* reactance;
    } cases[] = {{"gridsim-base", "line1_2_125f8", "1e6"}, {"gridsim", "line9_14_12670", "1e3"}};
    RunSet set(directory);
    for (const Case& c : cases) {
        const std::string x = std::string(c.branch) + ".X";
        Settings opened = beforeTheFault(), reference = beforeTheFault();
        opened.values[x] = c.reactance;
        reference.values[x] = "1e4";
        const std::string tag = std::string(c.branch) + "_";
        set.start(c.program, tag + c.program, opened);
        set.start(c.program, tag + c.program + "_1e4", reference);
        set.start(otherProgram(c.program), tag + otherProgram(c.program), opened);
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(std::string(cases[k].program) + " " + cases[k].branch +
                     ".X = " + cases[k].reactance);
        const ProgramRun &opened = runs[3 * k], &reference = runs[3 * k + 1],
                         &other = runs[3 * k + 2];
        for (const ProgramRun* run : {&opened, &reference, &other})
            ASSERT_EQ(run->process.exitCode, 0) << run->log();
        EXPECT_LT(startDifference(opened, reference), 0.01);
        EXPECT_LT(startDifference(opened, other), 0.05);
        for (const std::string& bus : buses())
            EXPECT_GT(busVoltage(opened.result, bus).value.front(), 0.9) << bus;
    }
}

// The constant loads, by the tag of their power-flow parameters.
const char* const kLoads[] = {"2_1_257c",  "3_1_2583",  "4_1_258a",  "5_1_2591",
                              "6_1_2598",  "9_1_259f",  "10_1_25a6", "11_1_25ad",
                              "12_1_25b4", "13_1_25bb", "14_1_25c2"};

// The value a program's default settings file holds for `name`.
double storedValue(const std::string& program, const std::string& name) {
    const std::string text = settingsText(program, {});
    const std::string key = "name=\"" + name + "\"  value=\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << name << " in the settings of " << program;
        return NAN;
    }
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

std::string valueText(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

// The loads given, their P and Q together, at `factor` times the stored ones.
Settings loadsScaled(const std::string& program, const std::vector<std::string>& loads,
                     double factor, Settings s = beforeTheFault()) {
    for (const std::string& load : loads) {
        for (const char* part : {"PCL", "QCL"}) {
            const std::string name = std::string("pf.powerflow.loads.") + part + load;
            s.values[name] = valueText(storedValue(program, name) * factor);
        }
    }
    return s;
}

// The bus voltage magnitudes of a run at t = 0.
std::vector<double> startMagnitudes(const ProgramRun& run) {
    std::vector<double> start;
    for (const std::string& bus : buses()) {
        const Series v = busVoltage(run.result, bus);
        start.push_back(v.value.empty() ? NAN : v.value.front());
    }
    return start;
}

// A load raised step by step starts every run on the stored operating
// point's branch, well past 0.4 pu from the stored power flow: the starts of
// three neighbouring steps lie on one smooth curve (their second difference
// at every bus within 2e-3 pu, where a root of another branch lies 0.5 pu
// and more off it). Bus 3's load x3.1 and x3.15 start 0.405 and 0.419 pu
// from the stored power flow, bus 4's x3.45 and x3.5 0.410 and 0.426, every
// load x1.48 and x1.49 0.411 and 0.425 (bus 14 at 0.579 and 0.565 pu).
TEST_F(ModelRuns, ARaisedLoadStartsOnTheStoredOperatingPointsBranch) {
    const std::vector<std::string> every(std::begin(kLoads), std::end(kLoads));
    const struct Case {
        const char* program;
        std::vector<std::string> loads;
        double factors[3];
    } cases[] = {{"gridsim", {"3_1_2583"}, {3.05, 3.1, 3.15}},
                 {"gridsim-base", {"4_1_258a"}, {3.4, 3.45, 3.5}},
                 {"gridsim", every, {1.47, 1.48, 1.49}},
                 {"gridsim-base", every, {1.47, 1.48, 1.49}}};
    RunSet set(directory);
    for (const Case& c : cases) {
        for (double factor : c.factors) {
            const std::string tag = std::string(c.program) + "_" + c.loads.front() + "_" +
                                    std::to_string(c.loads.size()) + "_" + valueText(factor);
            set.start(c.program, tag, loadsScaled(c.program, c.loads, factor));
        }
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.loads.size()) +
                     " load(s) from " + c.loads.front());
        std::vector<double> starts[3];
        for (int step = 0; step < 3; ++step) {
            const ProgramRun& run = runs[3 * k + static_cast<size_t>(step)];
            ASSERT_EQ(run.process.exitCode, 0) << run.log();
            EXPECT_EQ(lastStoredTime(run), 0.9);
            starts[step] = startMagnitudes(run);
        }
        for (size_t b = 0; b < buses().size(); ++b) {
            SCOPED_TRACE(buses()[b]);
            EXPECT_GT(starts[1][b], 0.5);
            EXPECT_LT(std::fabs(starts[0][b] - 2 * starts[1][b] + starts[2][b]), 2e-3);
        }
    }
}

// Loads raised until the buses near them fall below the voltages at which
// the loads switch to their low-voltage characteristics (0.7 and 0.5 pu)
// still start on the stored operating point's branch: bus 14's load at 196,
// 200 and 204 MW with 40 % of it as compensation (bus 14 at 0.193, 0.187
// and 0.181 pu), every load x2.04, x2.05 and x2.06 (bus 14 at 0.186, 0.183
// and 0.180 pu). The starts of neighbouring steps lie on one smooth curve
// (second difference within 2e-3 pu at every bus) and the two programs
// start within 1e-6 pu of each other, where a root of another branch, which
// a block that starts with the switches of its start values reaches, lies
// 0.05 to 0.07 pu off (bus 14 at 0.121 to 0.128 pu).
TEST_F(ModelRuns, ALoadRaisedBelowTheSwitchingVoltagesStartsOnTheStoredOperatingPointsBranch) {
    const std::vector<std::string> every(std::begin(kLoads), std::end(kLoads));
    // The start alone: so far from its power flow the run does not stay
    // near it (bus 14's load at 200 MW collapses at 0.41 s).
    const Settings start = runTo(0.04, 0.02);
    const auto bus14 = [&start](double megawatts) {
        Settings s = start;
        s.values["pf.powerflow.loads.PCL14_1_25c2"] = valueText(megawatts * 1e6);
        s.values["pf.powerflow.loads.QCL14_1_25c2"] = valueText(-0.4 * megawatts * 1e6);
        return s;
    };
    const struct Case {
        const char* what;
        Settings steps[2][3];  // by program, then step
    } cases[] = {
        {"bus 14's load from 196 MW",
         {{bus14(196), bus14(200), bus14(204)}, {bus14(196), bus14(200), bus14(204)}}},
        {"every load from x2.04",
         {{loadsScaled("gridsim", every, 2.04, start), loadsScaled("gridsim", every, 2.05, start),
           loadsScaled("gridsim", every, 2.06, start)},
          {loadsScaled("gridsim-base", every, 2.04, start),
           loadsScaled("gridsim-base", every, 2.05, start),
           loadsScaled("gridsim-base", every, 2.06, start)}}},
    };
    RunSet set(directory);
    for (size_t k = 0; k < std::size(cases); ++k)
        for (size_t p = 0; p < 2; ++p)
            for (int step = 0; step < 3; ++step)
                set.start(programs()[p],
                          std::to_string(k) + "_" + programs()[p] + "_" + std::to_string(step),
                          cases[k].steps[p][step]);
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        std::vector<double> starts[2][3];
        for (size_t p = 0; p < 2; ++p) {
            for (int step = 0; step < 3; ++step) {
                const ProgramRun& run = runs[6 * k + 3 * p + static_cast<size_t>(step)];
                ASSERT_EQ(run.process.exitCode, 0) << run.log();
                starts[p][step] = startMagnitudes(run);
            }
        }
        EXPECT_LT(*std::min_element(starts[0][1].begin(), starts[0][1].end()), 0.5);
        for (size_t b = 0; b < buses().size(); ++b) {
            SCOPED_TRACE(buses()[b]);
            for (size_t p = 0; p < 2; ++p) {
                const std::vector<double>* s = starts[p];
                EXPECT_LT(std::fabs(s[0][b] - 2 * s[1][b] + s[2][b]), 2e-3) << programs()[p];
            }
            for (int step = 0; step < 3; ++step)
                EXPECT_LT(std::fabs(starts[0][step][b] - starts[1][step][b]), 1e-6) << step;
        }
    }
}

// A bound parameter that the settings file gives its own value (its
// useEquation false) moves from its binding's stored value: bus 3's load's
// P_0 and Q_0 at 155 MW and 77.5 Mvar start where its power-flow parameters
// x3.1 do, bit for bit.
TEST_F(ModelRuns, ABoundLoadGivenItsOwnValueStartsOnTheStoredOperatingPointsBranch) {
    Settings unbound = beforeTheFault();
    unbound.values["CL3_1_2583.P_0"] = "155000000";
    unbound.values["CL3_1_2583.Q_0"] = "77500000";
    unbound.unbound = {"CL3_1_2583.P_0", "CL3_1_2583.Q_0"};
    RunSet set(directory);
    set.start("gridsim", "unbound", unbound);
    set.start("gridsim", "scaled", loadsScaled("gridsim", {"3_1_2583"}, 3.1));
    const std::vector<ProgramRun> runs = set.finish();
    for (const ProgramRun& run : runs) ASSERT_EQ(run.process.exitCode, 0) << run.log();
    const std::vector<double> start = startMagnitudes(runs[0]);
    EXPECT_EQ(start, startMagnitudes(runs[1]));
    EXPECT_LT(*std::min_element(start.begin(), start.end()), 0.6);
}

// Where a run states that the stored operating point's branch ends: the
// number after `name = ` (a value) or after "the branch ends at " (a factor
// of the stored values, with name empty), and the factor that follows a
// value in parentheses; NaN for what it does not state.
struct StatedEnd {
    double value = NAN, factor = NAN;
};
StatedEnd statedEnd(const ProgramRun& run, const std::string& name) {
    const std::string log = run.process.err + run.process.out;
    const std::string key = name.empty() ? "the branch ends at " : name + " = ";
    const size_t at = log.find(key);
    StatedEnd stated;
    if (at == std::string::npos) return stated;
    char* next = nullptr;
    stated.value = std::strtod(log.c_str() + at + key.size(), &next);
    if (std::strncmp(next, " (", 2) == 0) stated.factor = std::strtod(next + 2, nullptr);
    return stated;
}

// Loads raised past the end of the stored operating point's branch: each run
// ends with 40 at t = 0, says that the loadability limit is passed and where
// the branch ends in the settings' terms. Loads scaled together end at one
// factor of their stored values: every load x3 and x4 at x2.157, where the
// branch folds whatever the setting past it, bus 4's load x9 at x8.066. Bus 14's load at 300 MW
// with 120 Mvar of compensation (from 20 MW and 7 Mvar: the reactive power
// changes its sign and moves by one amount a step) ends at 246.1 MW (x12.31)
// with 110.7 Mvar of compensation, the branch lost along the current of bus
// 14's load. The stated end is the limit: loads at 0.99 times the stated
// factor start, at 1.01 times they end with 40 (bus 14's load at 0.99 and
// 1.01 times its stated power with its stated compensation).
TEST_F(ModelRuns, ALoadPastTheEndOfTheStoredOperatingPointsBranchEndsWith40AndSaysWhere) {
    const std::vector<std::string> every(std::begin(kLoads), std::end(kLoads));
    const std::string p14 = "pf.powerflow.loads.PCL14_1_25c2",
                      q14 = "pf.powerflow.loads.QCL14_1_25c2";
    const auto bus14 = [&](double power, double reactive, Settings s) {
        s.values[p14] = valueText(power);
        s.values[q14] = valueText(reactive);
        return s;
    };
    // A stated factor of the stored values (name empty) or value, with the
    // factor stated after it (NaN: none), as expected.
    struct Expected {
        std::string name;
        double value, factor;
    };
    const struct Case {
        const char* what;
        std::vector<std::string> loads;  // scaled by factor; none: bus 14's load
        double factor;
        std::vector<Expected> ends;
        const char* line;  // a text the run logs besides the failure
        bool bounds;       // whether runs near the stated end test it
    } cases[] = {
        {"every load x3",
         every,
         3,
         {{"", 2.157, NAN}},
         "times the stored values of the 22 changed parameters.",
         false},
        {"every load x4",
         every,
         4,
         {{"", 2.157, NAN}},
         "times the stored values of the 22 changed parameters.",
         true},
        {"bus 4's load x9",
         {"4_1_258a"},
         9,
         {{"", 8.066, NAN}},
         "times the stored values of the 2 changed parameters.",
         true},
        {"bus 14's load at 300 MW and -120 Mvar",
         {},
         NAN,
         {{p14, 246.14e6, 12.307}, {q14, -110.72e6, NAN}},
         "lost along CL14_1_25c2.p.ii: its Jacobian loses its rank there: the branch ends at "
         "pf.powerflow.loads.PCL14_1_25c2 = ",
         true},
    };
    RunSet set(directory);
    for (size_t k = 0; k < std::size(cases); ++k) {
        for (const std::string& program : programs()) {
            const Case& c = cases[k];
            set.start(program, std::to_string(k) + "_" + program,
                      c.loads.empty() ? bus14(300e6, -120e6, beforeTheFault())
                                      : loadsScaled(program, c.loads, c.factor));
        }
    }
    const std::vector<ProgramRun> runs = set.finish();
    const char* const passed = "[init:166] Solving nonlinear system failed: The initial "
                               "network's branch of the stored operating point ends before "
                               "the settings' values: the loadability limit is passed.";
    // The runs at 0.99 and 1.01 times the stated end, the start alone.
    const Settings start = runTo(0.04, 0.02);
    RunSet near(directory);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        for (size_t p = 0; p < 2; ++p) {
            const ProgramRun& run = runs[2 * k + p];
            SCOPED_TRACE(std::string(c.what) + " " + run.program);
            expectEndAtTheStart(run, {passed, c.line});
            for (const Expected& e : c.ends) {
                SCOPED_TRACE(e.name);
                const StatedEnd stated = statedEnd(run, e.name);
                EXPECT_NEAR(stated.value, e.value, 1e-3 * std::fabs(e.value)) << run.log();
                if (std::isnan(e.factor)) {
                    EXPECT_TRUE(std::isnan(stated.factor)) << stated.factor;
                } else {
                    EXPECT_NEAR(stated.factor, e.factor, 1e-3 * e.factor) << run.log();
                }
            }
            // Runs near an end not stated could only wait.
            if (!c.bounds || HasFailure()) continue;
            for (double share : {0.99, 1.01}) {
                const std::string tag =
                    "near_" + std::to_string(k) + "_" + run.program + "_" + valueText(share);
                near.start(run.program, tag,
                           c.loads.empty() ? bus14(share * statedEnd(run, p14).value,
                                                   statedEnd(run, q14).value, start)
                                           : loadsScaled(run.program, c.loads,
                                                         share * statedEnd(run, "").value, start));
            }
        }
    }
    const std::vector<ProgramRun> bounds = near.finish();
    for (size_t r = 0; r < bounds.size(); ++r) {
        const ProgramRun& run = bounds[r];
        SCOPED_TRACE(run.resultFile);
        if (r % 2 == 0) {
            EXPECT_EQ(run.process.exitCode, 0) << run.log();
            EXPECT_EQ(lastStoredTime(run), 0.04);
        } else {
            expectEndAtTheStart(run, {passed});
        }
    }
}

const char* const kSingularity =
    "[init:166] Solving nonlinear system failed: Equation system singularity.";

// With the three-phase section cut off and its load at 0 no equation
// determines the three-phase bus: the solvers' iterates drift along the wye
// load's phase voltages, and a run from such a root would write rows that
// fail the network equations. The initial network's Jacobian is singular
// there (its reciprocal condition estimate below the double's epsilon): the
// runs end with 40 at t = 0.
TEST_F(ModelRuns, AnInitialNetworkPartThatNothingDeterminesEndsWith40) {
    const Settings cut = withTheThreePhaseSectionCutOff(beforeTheFault(withoutTheThreePhaseLoad()));
    RunSet set(directory);
    set.start_each(cut, {"dassl", "rk4"});
    for (const ProgramRun& run : set.finish()) {
        SCOPED_TRACE(run.resultFile);
        expectEndAtTheStart(run, {kSingularity});
    }
}

// The wye load's phases, by their tags in the line's and the load's names.
const struct Phase {
    const char* series;  // the line's series susceptance of the phase
    const char* power;   // the load's power of the phase
    const char* node;    // the load's node of the phase
} kPhases[] = {{"Bseraa", "P_a", "A"}, {"Bserbb", "P_b", "B"}, {"Bsercc", "P_c", "C"}};

// Whether a run's log names the phasor of each node given, and no other's.
void expectNodesNamed(const ProgramRun& run, const std::vector<std::string>& nodes) {
    for (const Phase& phase : kPhases) {
        const bool named = std::find(nodes.begin(), nodes.end(), phase.node) != nodes.end();
        for (const char* part : {".vr", ".vi"}) {
            const std::string unknown = std::string("wyeLoad_3Ph1.") + phase.node + part;
            EXPECT_EQ(run.logged(unknown), named) << unknown << "\n" << run.log();
        }
    }
}

// One phase of the three-phase section cut off with its load at 0: nothing
// determines the dangling phase's node, whichever of the initial root tests
// meets it first (the stored operating point's branch is lost at the node,
// or ends just before the settings' values, or a root is found). Each run
// ends with 40 at t = 0 and names that node's phasor alone; so does each
// with bus 14's load raised to 200 MW (40 % of it compensated), where the
// first solve fails (stuck, or its evaluations exhausted) and the branch is
// lost at the node: the equations at the branch's last point name it.
TEST_F(ModelRuns, ADanglingPhaseOfTheThreePhaseSectionIsNamed) {
    RunSet set(directory);
    std::vector<const char*> nodes;
    for (const bool raised : {false, true}) {
        for (const Phase& phase : kPhases) {
            Settings s = beforeTheFault();
            s.values[std::string("line_3Ph1.") + phase.series] = "0";
            s.values[std::string("wyeLoad_3Ph1.") + phase.power] = "0";
            if (raised) {
                s.values["pf.powerflow.loads.PCL14_1_25c2"] = "200e6";
                s.values["pf.powerflow.loads.QCL14_1_25c2"] = "-80e6";
            }
            for (const std::string& program : programs()) {
                set.start(program, program + "_" + phase.node + (raised ? "_raised" : ""), s);
                nodes.push_back(phase.node);
            }
        }
    }
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        const ProgramRun& run = runs[k];
        SCOPED_TRACE(run.resultFile);
        expectEndAtTheStart(run, {"[init:166] No equation determines these unknowns: the "
                                  "Jacobian at the root is singular along ",
                                  kSingularity});
        expectNodesNamed(run, {nodes[k]});
    }
}

// The three-phase section cut off, or one of its phases open, with its load
// on (1 MW a phase): that load has no supply, and no root of the network
// exists at the settings' values, however small the load. The stored
// operating point's branch turns back as the line's susceptance falls, but
// no load was raised: the runs end with 40 at t = 0 and say that a part
// that draws power is cut off, naming the phasors of the cut-off nodes.
TEST_F(ModelRuns, ALoadCutOffFromEverySourceIsNamedAndNotTakenForTheLoadabilityLimit) {
    const struct Case {
        const char* what;
        Settings settings;
        std::vector<std::string> nodes;
    } cases[] = {
        {"section", withTheThreePhaseSectionCutOff(beforeTheFault()), {"A", "B", "C"}},
        {"phase_a",
         [] {
             Settings s = beforeTheFault();
             s.values["line_3Ph1.Bseraa"] = "0";
             return s;
         }(),
         {"A"}},
    };
    RunSet set(directory);
    for (const Case& c : cases)
        for (const std::string& program : programs())
            set.start(program, program + "_" + c.what, c.settings);
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        const ProgramRun& run = runs[k];
        SCOPED_TRACE(run.resultFile);
        expectEndAtTheStart(run, {"[init:166] Solving nonlinear system failed: The initial "
                                  "network has no solution at the settings' values: a part of "
                                  "it that draws power is cut off from every source.",
                                  "[init:166] No values of these unknowns solve the equations: "
                                  "the Jacobian is singular along "});
        EXPECT_FALSE(run.logged("loadability limit")) << run.log();
        expectNodesNamed(run, cases[k / 2].nodes);
    }
}

// The given lines opened with X = 1e6.
Settings withLinesOpened(std::initializer_list<const char*> lines, Settings s) {
    for (const char* line : lines) s.values[std::string(line) + ".X"] = "1e6";
    return s;
}

// Buses 10 and 11 with lines 6-11 and 9-10 opened, bus 11 alone with lines
// 6-11 and 10-11: parts without a generator whose ties carry 2e-6 pu against
// their loads' 0.146 and 0.039 pu. Their voltages were rounding dust that
// differed with the tolerance and the method, and some runs failed on it
// during the run (DASSL at 1e-10 at 9.14 s, CVODES at 1e-10 at the
// clearing). Every run now ends with 40 at t = 0 and names the part's buses
// and ties, with DASSL at 1e-6 and 1e-10 and CVODES at 1e-10 alike.
TEST_F(ModelRuns, APartCutOffFromEverySourceByOpenedLinesEndsWith40AtEveryTolerance) {
    const struct Case {
        const char* what;
        Settings settings;
        const char* named;
    } cases[] = {
        {"buses_10_11", withLinesOpened({"line6_11_1263e", "line9_10_12666"}, beforeTheFault()),
         "[init:166] Cut off from every source: BUS10_253c, BUS11_254a. Their loads draw "
         "0.146427 pu at their nominal voltage, and their ties to the rest of the network "
         "(line6_11_1263e, line9_10_12666) carry 2e-06 pu with 1 pu across them, less than 5 % "
         "of that."},
        {"bus_11", withLinesOpened({"line6_11_1263e", "line10_11_1267a"}, beforeTheFault()),
         "[init:166] Cut off from every source: BUS11_254a. Their loads draw 0.0393573 pu at "
         "their nominal voltage, and their ties to the rest of the network (line6_11_1263e, "
         "line10_11_1267a) carry 2e-06 pu with 1 pu across them, less than 5 % of that."},
    };
    const struct Solver {
        const char* method;
        const char* tolerance;
    } solvers[] = {{"dassl", "1e-6"}, {"dassl", "1e-10"}, {"cvodes", "1e-10"}};
    for (const Case& c : cases) {
        RunSet set(directory);
        for (const std::string& program : programs()) {
            for (const Solver& solver : solvers) {
                Settings s = c.settings;
                s.attributes["method"] = solver.method;
                s.attributes["tolerance"] = solver.tolerance;
                set.start(program,
                          std::string(c.what) + "_" + program + "_" + solver.method + "_" +
                              solver.tolerance,
                          s);
            }
        }
        for (const ProgramRun& run : set.finish()) {
            SCOPED_TRACE(run.resultFile);
            expectEndAtTheStart(run,
                                {c.named, "[init:166] Solving nonlinear system failed: The initial "
                                          "network has no solution at the settings' values: a part "
                                          "of it that draws power is cut off from every source."});
            EXPECT_EQ(run.log().find("Cut off from every source"),
                      run.log().rfind("Cut off from every source"))
                << run.log();
        }
    }
}

// What is not cut off runs: bus 11 tied by lines 6-11 and 10-11 at X = 100
// (0.02 pu, half its loads' demand) starts at 0.135 pu, bus 3 with its
// generator on lines 2-3 and 3-4 opened at 0.881 pu.
TEST_F(ModelRuns, AWeaklyTiedPartAndAPartWithItsGeneratorRun) {
    Settings weak = runTo(0.04, 0.02);
    weak.values["line6_11_1263e.X"] = "100";
    weak.values["line10_11_1267a.X"] = "100";
    const struct Case {
        const char* what;
        Settings settings;
        const char* bus;
        double start;
    } cases[] = {
        {"bus_11_weak", weak, "BUS11_254a", 0.135},
        {"bus_3", withLinesOpened({"line2_3_1260c", "line3_4_1262a"}, runTo(0.04, 0.02)),
         "BUS3_24d4", 0.881},
    };
    RunSet set(directory);
    for (const Case& c : cases) set.start("gridsim", c.what, c.settings);
    const std::vector<ProgramRun> runs = set.finish();
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        ASSERT_EQ(runs[k].process.exitCode, 0) << runs[k].log();
        EXPECT_FALSE(runs[k].logged("Cut off")) << runs[k].log();
        EXPECT_NEAR(busVoltage(runs[k].result, cases[k].bus).value.front(), cases[k].start, 1e-3);
    }
}

}  // namespace
}  // namespace ieee14runs
