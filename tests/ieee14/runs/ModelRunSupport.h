// Runs the model's two programs as processes, on copies of their default
// settings files with a few attributes or start values changed, and reads
// their result files back with the runtime's MAT library.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/ieee14/initial/PowerFlowChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"
#include "tests/support/TemporaryDirectory.h"

namespace ieee14runs {

// The two programs: the model with the three-phase bus and without it.
inline const std::vector<std::string>& programs() {
    static const std::vector<std::string> names{"gridsim", "gridsim-base"};
    return names;
}

inline std::string programPath(const std::string& program) {
    return std::string(GRIDSIM_BINARY_DIR) + "/model/ieee14/" + program;
}

// The default settings' stop time.
constexpr double kDefaultStop = 10.0;

// Every program is killed after this long: a little less than the test's
// own CTest time-out, so that the test reports which run did not end (by
// hand, outside CTest, a limit of the slowest test's).
inline double runTimeLimit() {
    return testTimeLimit(IEEE14_RUN_TIME_LIMIT);
}

// What a program may write to one file: a result file of the default run
// is 7 MB; a run that keeps writing is stopped (SIGXFSZ) at four times that.
constexpr long long kRunFileSizeLimit = 32LL << 20;

// The fourteen buses and the five generators by their instance names.
inline const std::vector<std::string>& buses() {
    static const std::vector<std::string> names(std::begin(powerflow::kBuses),
                                                std::end(powerflow::kBuses));
    return names;
}
inline const std::vector<std::string>& generators() {
    static const std::vector<std::string> names(std::begin(powerflow::kGenerators),
                                                std::end(powerflow::kGenerators));
    return names;
}

// The bolted fault at bus 4 is on from 1.0 s to 1.2 s.
constexpr double kFaultOn = 1.0;
constexpr double kFaultOff = 1.2;

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a run changes in the program's default settings file: attributes of
// the simulation element (start, end, stepSize, outputSteps, tolerance,
// method), start values of variables (their value attribute), the
// variables whose value is used as given (useEquation false) and options.
struct Settings {
    std::map<std::string, std::string> attributes;
    std::map<std::string, std::string> values;
    // Variables whose useEquation the file sets false (the value given is
    // used where the model would compute it).
    std::vector<std::string> unbound;
    // Options after the model: each option's keys and values.
    std::map<std::string, std::map<std::string, std::string>> options;
};

// The default settings with another method and start values.
inline Settings withMethodAndValues(
    const std::string& method, const std::vector<std::pair<const char*, const char*>>& values) {
    Settings s;
    s.attributes["method"] = method;
    for (const auto& [name, value] : values) s.values[name] = value;
    return s;
}

// The default settings without the three-phase load: its six phase powers 0.
inline Settings withoutTheThreePhaseLoad(Settings s = {}) {
    for (const char* p : {"P_a", "P_b", "P_c", "Q_a", "Q_b", "Q_c"})
        s.values[std::string("wyeLoad_3Ph1.") + p] = "0";
    return s;
}

// The three-phase section cut off: its line's series susceptances at 0.
inline Settings withTheThreePhaseSectionCutOff(Settings s = {}) {
    for (const char* b : {"Bseraa", "Bserbb", "Bsercc"})
        s.values[std::string("line_3Ph1.") + b] = "0";
    return s;
}

// Replaces the value of `key` (which ends with its opening quote) in `text`
// from `from` on; false when there is no such key.
inline bool replaceQuoted(std::string& text, size_t from, const std::string& key,
                          const std::string& value) {
    const size_t at = text.find(key, from);
    if (at == std::string::npos) return false;
    const size_t begin = at + key.size();
    text.replace(begin, text.find('"', begin) - begin, value);
    return true;
}

// The default settings file of the program with the changes; "" and a test
// failure when a change does not apply.
inline std::string settingsText(const std::string& program, const Settings& changes) {
    std::string text = readText(programPath(program) + ".sim");
    const size_t open = text.find("<simulation ");
    const size_t close = text.find('>', open);
    if (open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "no simulation element in the settings of " << program;
        return "";
    }
    std::string element = text.substr(open, close - open);
    for (const auto& [name, value] : changes.attributes) {
        if (!replaceQuoted(element, 0, " " + name + "=\"", value)) {
            ADD_FAILURE() << "no attribute " << name << " in " << element;
            return "";
        }
    }
    text.replace(open, close - open, element);
    for (const auto& [name, value] : changes.values) {
        if (!replaceQuoted(text, 0, "name=\"" + name + "\"  value=\"", value)) {
            ADD_FAILURE() << "no variable " << name << " in the settings of " << program;
            return "";
        }
    }
    for (const std::string& name : changes.unbound) {
        const size_t at = text.find("name=\"" + name + "\"  value=\"");
        const size_t end = at == std::string::npos ? at : text.find("/>", at);
        const size_t flag = at == std::string::npos ? at : text.find(" useEquation=\"", at);
        if (flag == std::string::npos || flag > end) {
            ADD_FAILURE() << "no useEquation of " << name << " in the settings of " << program;
            return "";
        }
        replaceQuoted(text, flag, " useEquation=\"", "false");
    }
    if (!changes.options.empty()) {
        std::string options = "  <Options>\n";
        for (const auto& [option, keys] : changes.options) {
            options += "    <Option name=\"" + option + "\">\n";
            for (const auto& [key, value] : keys)
                options += "      <OptionValue name=\"" + key + "\" value=\"" + value + "\"/>\n";
            options += "    </Option>\n";
        }
        const size_t end = text.find("</model>");
        if (end == std::string::npos) {
            ADD_FAILURE() << "no end of the model in the settings of " << program;
            return "";
        }
        text.insert(end + std::strlen("</model>"), "\n" + options + "  </Options>");
    }
    return text;
}

// A run to `stop` with its output points every `interval` seconds (a whole
// number of them, so that grids of several runs meet).
inline Settings runTo(double stop, double interval, Settings s = {}) {
    const double steps = stop / interval;
    EXPECT_LT(std::fabs(steps - std::round(steps)), 1e-9) << stop << " / " << interval;
    std::ostringstream end;
    end.precision(17);
    end << stop;
    s.attributes["end"] = end.str();
    s.attributes["outputSteps"] = std::to_string(static_cast<long>(std::lround(stop / interval)));
    return s;
}

// How a run of a program ended, what it logged and what it wrote.
struct ProgramRun {
    std::string program;
    ChildRun process;
    ResultContents result;
    std::string resultFile;

    // Whether the program wrote `text` to its standard output or error.
    bool logged(const std::string& text) const {
        return process.out.find(text) != std::string::npos ||
               process.err.find(text) != std::string::npos;
    }
    // The count of the run's statistics line "Total number of <what>: N"
    // ("events", "function evaluations"); -1 without.
    long reported(const std::string& what) const {
        const std::string key = "Total number of " + what + ": ";
        const size_t at = process.out.find(key);
        if (at == std::string::npos) return -1;
        return std::strtol(process.out.c_str() + at + key.size(), nullptr, 10);
    }
    std::string log() const {
        return program + " ended with " + std::to_string(process.exitCode) +
               (process.timedOut ? " (killed after the time limit)" : "") +
               (process.signal == SIGXFSZ ? " (stopped at the file-size limit)" : "") +
               "\nstdout:\n" + process.out.substr(0, 20000) + "\nstderr:\n" +
               process.err.substr(0, 20000);
    }
};

// A run in progress, so that several programs can run at once.
class PendingRun {
public:
    PendingRun(const std::string& program, const std::string& directory, const std::string& tag,
               const Settings& changes, std::vector<std::string> arguments = {},
               const std::string& resultName = "")
        : program_(program) {
        const std::string settingsFile = directory + "/" + tag + ".sim";
        std::ofstream(settingsFile) << settingsText(program, changes);
        resultFile_ = directory + "/" + (resultName.empty() ? tag + "_res.mat" : resultName);
        std::vector<std::string> words{"-f", settingsFile, "-r", resultFile_};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ChildOptions options;
        options.workingDirectory = directory;
        options.timeLimitSeconds = runTimeLimit();
        options.fileSizeLimit = kRunFileSizeLimit;
        child_ = std::make_unique<Child>(programPath(program), words, options);
    }

    // Waits for the end; reads the result file back when `read`.
    ProgramRun finish(bool read = true) {
        ProgramRun run;
        run.program = program_;
        run.process = child_->finish();
        run.resultFile = resultFile_;
        if (read) run.result = readResult(resultFile_);
        return run;
    }

private:
    std::string program_;
    std::string resultFile_;
    std::unique_ptr<Child> child_;
};

// Several runs at once, collected in the order they were started.
class RunSet {
public:
    explicit RunSet(const std::string& directory) : directory_(directory) {}
    void start(const std::string& program, const std::string& tag, const Settings& changes,
               const std::vector<std::string>& arguments = {}, const std::string& result = "") {
        pending_.push_back(
            std::make_unique<PendingRun>(program, directory_, tag, changes, arguments, result));
    }
    // The same changes with each method on each program, tagged
    // "<program>_<method>".
    void start_each(const Settings& changes, std::initializer_list<const char*> methods) {
        for (const std::string& program : programs()) {
            for (const char* method : methods) {
                Settings s = changes;
                s.attributes["method"] = method;
                start(program, program + "_" + method, s);
            }
        }
    }
    std::vector<ProgramRun> finish(bool read = true) {
        std::vector<ProgramRun> runs;
        for (auto& p : pending_) runs.push_back(p->finish(read));
        pending_.clear();
        return runs;
    }

private:
    std::string directory_;
    std::vector<std::unique_ptr<PendingRun>> pending_;
};

// A test's scratch directory, removed afterwards.
class ModelRuns : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(directory.empty()); }

    TemporaryDirectory temporary{"ieee14_runs_"};
    const std::string& directory = temporary.path();
};

// The trajectory of a variable with its times.
struct Series {
    std::string name;
    std::vector<double> time;
    std::vector<double> value;

    // The largest |value - reference| over the points with from < t < to.
    double maxDeviation(double from, double to, double reference) const {
        double worst = 0.0;
        for (size_t k = 0; k < time.size(); ++k)
            if (time[k] > from && time[k] < to)
                worst = std::max(worst, std::fabs(value[k] - reference));
        return worst;
    }
    double maxAbs(double from, double to) const { return maxDeviation(from, to, 0.0); }
    // Peak to peak over from < t < to.
    double swing(double from, double to) const {
        double low = INFINITY, high = -INFINITY;
        for (size_t k = 0; k < time.size(); ++k)
            if (time[k] > from && time[k] < to) {
                low = std::min(low, value[k]);
                high = std::max(high, value[k]);
            }
        return high - low;
    }
    // The value at the last point with t <= at (after an event at that time).
    double at(double t) const {
        double v = value.empty() ? NAN : value.front();
        for (size_t k = 0; k < time.size() && time[k] <= t; ++k) v = value[k];
        return v;
    }
    // The number of points with from < t < to.
    size_t pointsWithin(double from, double to) const {
        return static_cast<size_t>(
            std::count_if(time.begin(), time.end(), [&](double t) { return t > from && t < to; }));
    }
    // The values at the two points of an event time: before and after it.
    std::pair<double, double> aroundEvent(double t) const {
        double before = NAN, after = NAN;
        for (size_t k = 0; k < time.size(); ++k) {
            if (time[k] != t) continue;
            if (std::isnan(before)) before = value[k];
            after = value[k];
        }
        return {before, after};
    }
};

inline Series series(const ResultContents& result, const std::string& name) {
    Series s;
    s.name = name;
    s.value = trajectory(result, name);
    if (!s.value.empty()) s.time = trajectory(result, "Time");
    EXPECT_FALSE(s.value.empty()) << name << " is not in the result file";
    return s;
}

// The difference of two series at their common output points: the largest
// |a - b| over the points of `a` with from < t < to, each compared with the
// point of `b` at the same time (an event time, which a file holds twice, is
// left out). NaN when `b` lacks one of those times.
inline double maxDifference(const Series& a, const Series& b, double from, double to) {
    auto unique = [](const Series& s, size_t k) {
        return (k == 0 || s.time[k - 1] != s.time[k]) &&
               (k + 1 == s.time.size() || s.time[k + 1] != s.time[k]);
    };
    double worst = 0.0;
    size_t j = 0;
    for (size_t k = 0; k < a.time.size(); ++k) {
        const double t = a.time[k];
        if (!(t > from && t < to) || !unique(a, k)) continue;
        while (j < b.time.size() && b.time[j] < t - 1e-9) ++j;
        if (j == b.time.size() || std::fabs(b.time[j] - t) > 1e-9) return NAN;
        if (!unique(b, j)) continue;
        worst = std::max(worst, std::fabs(a.value[k] - b.value[j]));
    }
    return worst;
}

// The times that the result file holds twice: the event points.
inline std::vector<double> eventTimes(const ResultContents& result) {
    const std::vector<double> t = trajectory(result, "Time");
    std::vector<double> events;
    for (size_t k = 1; k < t.size(); ++k)
        if (t[k] == t[k - 1] && (events.empty() || events.back() != t[k])) events.push_back(t[k]);
    return events;
}
inline bool hasEventAt(const ResultContents& result, double t) {
    const std::vector<double> events = eventTimes(result);
    return std::find(events.begin(), events.end(), t) != events.end();
}

// A bus's voltage magnitude and angle from its phasor.
inline Series busPhasor(const ResultContents& result, const std::string& bus, bool angle) {
    Series s = series(result, bus + ".p.vr");
    const Series vi = series(result, bus + ".p.vi");
    s.name = bus + (angle ? " angle" : " |v|");
    for (size_t k = 0; k < s.value.size() && k < vi.value.size(); ++k)
        s.value[k] =
            angle ? std::atan2(vi.value[k], s.value[k]) : std::hypot(s.value[k], vi.value[k]);
    return s;
}
inline Series busVoltage(const ResultContents& result, const std::string& bus) {
    return busPhasor(result, bus, false);
}
inline Series busAngle(const ResultContents& result, const std::string& bus) {
    return busPhasor(result, bus, true);
}

// a - b point by point (the same points).
inline Series difference(const Series& a, const Series& b) {
    Series d = a;
    d.name = a.name + " - " + b.name;
    for (size_t k = 0; k < d.value.size() && k < b.value.size(); ++k) d.value[k] -= b.value[k];
    return d;
}

// The time up to which two runs both go (their last points left out).
inline double commonEnd(const ProgramRun& a, const ProgramRun& b) {
    const std::vector<double> ta = trajectory(a.result, "Time"), tb = trajectory(b.result, "Time");
    if (ta.empty() || tb.empty()) return -INFINITY;
    return std::min(ta.back(), tb.back());
}

// The largest difference of two runs' values of a series at their common
// points.
inline double runDifference(const ProgramRun& a, const ProgramRun& b,
                            Series (*of)(const ResultContents&, const std::string&),
                            const std::string& name) {
    return maxDifference(of(a.result, name), of(b.result, name), -1.0, commonEnd(a, b));
}
inline double busVoltageDifference(const ProgramRun& a, const ProgramRun& b,
                                   const std::string& bus) {
    return runDifference(a, b, busVoltage, bus);
}

}  // namespace ieee14runs
