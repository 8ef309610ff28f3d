// Bad input handed to the built programs from outside, as a user or a script
// would: every run must end by itself, quickly, with its documented exit code
// and its message, never with a signal, a sanitizer report, a hang or runaway
// output, and a refused result file keeps what it held.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

// In seconds. A run that reaches it is reported by expectOrderlyEnd as still running.
constexpr double TIME_LIMIT = 60.0;

// A run under the time limit, keeping the first MiB of each output.
ChildOptions bounded() {
    ChildOptions options;
    options.timeLimitSeconds = TIME_LIMIT;
    options.outputLimit = 1 << 20;
    return options;
}

// Each model program lies in a directory of its own name: "oscillator" gives
// tests/models/oscillator/oscillator below the build directory.
std::string programOf(const std::string& model) {
    return std::string(GRIDSIM_BINARY_DIR) + "/tests/models/" + model + "/" + model;
}

// A file that cannot be opened reads as an empty string, with no error of its own; SetUp therefore
// checks its fixture for emptiness. Binary mode keeps result files byte for byte.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so a
// program started next sees the whole text.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Replaces the first occurrence of `from`; the fixture must hold it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture lacks: " << from;
    // A missing `from` marks the test as failed but does not stop it: the text goes on unchanged,
    // and the run that follows will probably miss its expected message too.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Puts the Options element right behind the first closing model tag, as its sibling and not inside
// the model.
std::string withOptions(const std::string& sim, const std::string& options) {
    return replaced(sim, "</model>", "</model>\n  <Options>" + options + "</Options>");
}

// Keeps failure messages readable: an argument of more than 60 characters is cut to its first 20
// and its length, so 100000 times x becomes 20 of them and "...(100000)".
std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments)
        text +=
            (a.size() > 60 ? a.substr(0, 20) + "...(" + std::to_string(a.size()) + ")" : a) + " ";
    return text;
}

// What every run must hold, whatever its input.
void expectOrderlyEnd(const ChildRun& run, const std::string& label) {
    EXPECT_FALSE(run.timedOut) << label << ": still running at its time limit";
    EXPECT_EQ(run.signal, 0) << label << ": ended by signal " << run.signal << "\n" << run.err;
    // A sanitizer report need not show in the exit code or as a signal, so the text of both
    // outputs is searched as well. "runtime error:" is how the undefined behaviour sanitizer words
    // its reports.
    const std::string all = run.out + run.err;
    EXPECT_EQ(all.find("AddressSanitizer"), std::string::npos) << label << "\n" << run.err;
    EXPECT_EQ(all.find("LeakSanitizer"), std::string::npos) << label << "\n" << run.err;
    EXPECT_EQ(all.find("runtime error:"), std::string::npos) << label << "\n" << run.err;
}

// Gives each test a scratch directory of its own and an unedited copy of the oscillator's
// settings, both in memory and at simPath. Tests derive their bad input from the copy in memory
// and start programs through run or expectRefused, which add the checks every run must pass.
class BadInput : public testing::Test {
protected:
    void SetUp() override {
        // Programs that were not built skip the test instead of failing it. dir is still empty
        // then, which TearDown relies on.
        for (const char* model : {"oscillator", "bouncing_ball"})
            if (access(programOf(model).c_str(), X_OK) != 0)
                GTEST_SKIP() << "program not built: " << programOf(model);
        // A writable array, since mkdtemp puts the final name in place of the X characters.
        char pattern[] = "/tmp/gridsim-robust-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        oscillatorSim =
            readFile(std::string(GRIDSIM_SOURCE_DIR) + "/tests/models/oscillator/oscillator.sim");
        ASSERT_FALSE(oscillatorSim.empty());
        simPath = dir + "/oscillator.sim";
        writeFile(simPath, oscillatorSim);
    }
    void TearDown() override {
        // An empty dir means that SetUp ended before it made the directory, so there is nothing to
        // remove.
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Checks only the orderly end; the exit code is left to the caller, because some runs must
    // succeed and others must be refused.
    ChildRun run(const std::vector<std::string>& arguments,
                 const std::string& model = "oscillator") {
        ChildRun r = runChild(programOf(model), arguments, bounded());
        expectOrderlyEnd(r, model + " " + describe(arguments));
        return r;
    }

    // The message may stand anywhere in either output, so a case can give just the part that does
    // not vary. The code may also be 0: the settings test uses this for odd input that the program
    // must accept.
    void expectRefused(const std::vector<std::string>& arguments, int code,
                       const std::string& message) {
        const ChildRun r = run(arguments);
        const std::string label = describe(arguments);
        EXPECT_EQ(r.exitCode, code) << label << "\nstdout: " << r.out.substr(0, 2000)
                                    << "\nstderr: " << r.err.substr(0, 2000);
        EXPECT_NE((r.out + r.err).find(message), std::string::npos)
            << label << " lacks \"" << message << "\"\nstderr: " << r.err.substr(0, 2000);
    }

    std::string dir;
    std::string oscillatorSim;
    std::string simPath;
};

TEST_F(BadInput, CommandLinesEndWithTheirCodeAndMessage) {
    // Long enough to exceed the limit of a path name (4096 bytes on Linux), yet below the 128 KiB
    // that Linux allows for a single argument, so the program does start and has to deal with it.
    const std::string huge(100000, 'x');
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;
    };
    // Some values sit just past a limit: 9223372036854775808 is one more than the largest signed
    // 64-bit integer, and 1e309 is beyond the range of a double. simPath + "/r.mat" uses a regular
    // file as if it were a directory, hence "Not a directory".
    const Case cases[] = {
        // What cannot take a result file is refused before the run.
        {{"-f", simPath, "-r", "/dev/null"}, 103, "Result file is not a regular file: /dev/null"},
        {{"-f", simPath, "-r", "/dev/full"}, 103, "Result file is not a regular file: /dev/full"},
        {{"-f", simPath, "-r", dir}, 103, "Result file is not a regular file: " + dir},
        {{"-f", simPath, "-r", dir + "/missing/r.mat"},
         103,
         "Result file cannot be created: " + dir + "/missing/r.mat (No such file or directory)"},
        {{"-f", simPath, "-r", simPath + "/r.mat"}, 103, "(Not a directory)"},
        {{"-f", simPath, "-r", "\xff\xfe.mat"}, 103, "Result file cannot be created: "},
        {{"-f", huge}, 103, "Could not open .sim file: "},
        {{"-chdir", "-f", dir + "/missing/x.sim"}, 103, "Could not open .sim file: "},
        {{"-f", simPath, "-v", "1e309"}, 10, "Invalid simulation verbosity: 1e309"},
        {{"-f", simPath, "-v", "9223372036854775808"}, 10, "Simulation verbosity is out of range"},
        {{"-f", simPath, "-ls", huge}, 10, "Invalid logging subsystem name: "},
        {{"-f", simPath, "r.mat", "-s"}, 10, "Illegal command line option: r.mat"},
        {{"-f", simPath, "-f", simPath}, 10, "Initialization filename already specified as "},
        {{"-f", simPath, huge + ".mat", "-r"}, 10, "Illegal command line option: xxxx"},
        {{"-f", simPath, "-r"}, 10, "The command line option -r requires 1 parameters."},
        {{"-server", "1.2.3.4:99999999999999999999"}, 10, "Port number is out of range: "},
        {{"-server", "1.2.3.4: -0x10"}, 10, "Invalid port number: "},
        {{"-server", huge, "-f", simPath}, 105, "Invalid network address: "},
    };
    for (const Case& c : cases) expectRefused(c.arguments, c.code, c.message);
}

TEST_F(BadInput, SettingsFilesEndWithTheirCodeAndMessage) {
    // Must match the element in oscillator.sim character for character, double spaces included, or
    // the replacement in the duplicated variables case finds nothing.
    const std::string x0 =
        R"(<variable  name="x"  value="1"  direction="BIDIR"  unit="m"  description="position"  partition="STATE"  type="Real"  kind="STATE"  index="0" />)";
    struct Case {
        const char* label;
        // Gets the unedited settings text and returns the text to run with. A std::function and
        // not a plain function pointer, since the duplicated variables case captures x0.
        std::function<std::string(const std::string&)> edit;
        int code;
        const char* message;
    };
    // The exit code depends on what is refused, so each case states its own. The index 4294967296
    // is 2^32: cut to 32 bits it would become 0, a valid index, and the error would go unnoticed.
    const Case cases[] = {
        {"truncated", [](const std::string& s) { return s.substr(0, s.size() / 2); }, 11,
         "Error when parsing .sim file."},
        {"empty", [](const std::string&) { return std::string(); }, 11,
         "Error when parsing .sim file."},
        {"outputSteps not an integer",
         [](const std::string& s) {
             // A whole number in value, but not written as an integer: it has to be refused and
             // not read as 100.
             return replaced(s, "outputSteps=\"1000\"", "outputSteps=\"100.0\"");
         },
         101, "Malformed 'outputSteps' integer string in .sim file: 100.0"},
        {"outputSteps beyond 32 bits",
         [](const std::string& s) {
             // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
             return replaced(s, "outputSteps=\"1000\"", "outputSteps=\"2147483648\"");
         },
         101, "Malformed 'outputSteps' integer string in .sim file: 2147483648"},
        {"negative output interval",
         [](const std::string& s) {
             // Both attributes are changed: without a number of steps the output interval comes
             // from stepSize, so the -0.01 reaches the check under test.
             return replaced(replaced(s, "outputSteps=\"1000\"", "outputSteps=\"0\""),
                             "stepSize=\"0.01\"", "stepSize=\"-0.01\"");
         },
         12, "Invalid output interval: -0.01"},
        // 1e13 points of five values: 400 TB, more than any disk here holds.
        // The run is refused before the file is opened.
        {"result file beyond the free space",
         [](const std::string& s) {
             // An interval of 1e-12 over 10 seconds makes 1e13 intervals and one point more, the
             // 10000000000001 of the message. At 5 values of 8 bytes for each point that is 4e14
             // bytes, or 400 TB.
             return replaced(replaced(s, "outputSteps=\"1000\"", "outputSteps=\"0\""),
                             "stepSize=\"0.01\"", "stepSize=\"1e-12\"");
         },
         12,
         "The result file would take 400 TB (10000000000001 output points of 5 values at the "
         "least), more than the "},
        {"stop before start with intervals",
         [](const std::string& s) { return replaced(s, "end=\"10\"", "end=\"-1\""); }, 12,
         "Cannot use Number of intervals with infinite stop time"},
        {"NaN tolerance",
         [](const std::string& s) {
             // NaN compares false with every number, so a test for "tolerance <= 0" alone would
             // let it through. It must end with the same message as 0.
             return replaced(s, "tolerance=\"1e-06\"", "tolerance=\"nan\"");
         },
         12, "The tolerance (nan) must be greater than 0."},
        {"zero tolerance",
         [](const std::string& s) { return replaced(s, "tolerance=\"1e-06\"", "tolerance=\"0\""); },
         12, "The tolerance (0) must be greater than 0."},
        {"negative tolerance",
         [](const std::string& s) {
             return replaced(s, "tolerance=\"1e-06\"", "tolerance=\"-1e-06\"");
         },
         12, "The tolerance (-1e-06) must be greater than 0."},
        {"infinite tolerance",
         [](const std::string& s) {
             // Infinity is greater than 0 and passes the check of the cases above, so it has a
             // message of its own.
             return replaced(s, "tolerance=\"1e-06\"", "tolerance=\"inf\"");
         },
         12, "The tolerance (inf) must be finite."},
        {"state index out of range",
         [&](const std::string& s) { return replaced(s, "index=\"0\"", "index=\"2\""); }, 101,
         "State variable has invalid index (2): x"},
        {"state index beyond 32 bits",
         [&](const std::string& s) { return replaced(s, "index=\"0\"", "index=\"4294967296\""); },
         101, "has invalid index"},
        {"state start value not a number",
         [&](const std::string& s) { return replaced(s, "value=\"1\"", "value=\"1e309x\""); }, 11,
         "Variable x has malformed value (for type Real) in .sim file: 1e309x"},
        {"NaN state start value",
         [&](const std::string& s) { return replaced(s, "value=\"1\"", "value=\"nan\""); }, 101,
         "Attempt to start DASSL from invalid initial conditions."},
        {"negative MaxNoInternalSteps",
         [](const std::string& s) {
             // The smallest accepted value is 0, which means no limit, so -1 is the first integer
             // outside the range.
             return withOptions(
                 s,
                 R"(<Option name="Solver"><OptionValue name="MaxNoInternalSteps" value="-1"/></Option>)");
         },
         11,
         "Option Solver: MaxNoInternalSteps = \"-1\" is out of range; it takes an integer of 0 or "
         "more (0: no limit)."},
        {"invalid verbosity level",
         [](const std::string& s) {
             return withOptions(
                 s,
                 R"(<Option name="Verbosity"><OptionValue name="general" value="loud"/></Option>)");
         },
         101, "Logging verbosity for 'general' has invalid value in .sim file"},
        {"real time below the clock resolution",
         [](const std::string& s) {
             // 100000 steps over 10 seconds leave 0.1 ms for each, which is too short for the
             // real-time clock to follow.
             return withOptions(
                 replaced(s, "outputSteps=\"1000\"", "outputSteps=\"100000\""),
                 R"(<Option name="SyncWithRealTime"><OptionValue name="enable" value="true"/></Option>)");
         },
         12, "is lower the the system real time clock resolution"},
        {"real-time scale of 0",
         [](const std::string& s) {
             return withOptions(
                 s,
                 R"(<Option name="SyncWithRealTime"><OptionValue name="enable" value="true"/><OptionValue name="scale" value="0"/></Option>)");
         },
         12, "Option SyncWithRealTime: scale = \"0\" is out of range; it takes a finite number above 0."},
        {"NaN real-time scale",
         [](const std::string& s) {
             // NaN is told apart from a number out of range: the message says "is no number",
             // where the scale of 0 above gets "is out of range".
             return withOptions(
                 s,
                 R"(<Option name="SyncWithRealTime"><OptionValue name="enable" value="true"/><OptionValue name="scale" value="nan"/></Option>)");
         },
         12, "Option SyncWithRealTime: scale = \"nan\" is no number; it takes a finite number above 0."},
        {"duplicated variables",
         [&](const std::string& s) { return replaced(s, x0, x0 + x0 + x0); }, 0,
         "Simulation stopped."},
        {"unknown options and elements",
         [](const std::string& s) {
             // Unknown names and misplaced elements are no error, even with a value like 1e309
             // that no double can hold: the run must reach its normal end with code 0.
             return withOptions(
                 s,
                 R"(<Option name="Bogus"><OptionValue name="x" value="1e309"/></Option><Option/><OptionValue name="enable" value="true"/><state/>)");
         },
         0, "Simulation stopped."},
        {"clock of no synchronous solver",
         [](const std::string& s) {
             // The clock has to stand inside the model element, so it goes before the closing tag;
             // withOptions would put it behind.
             return replaced(s, "</model>", R"(<clock/><method id="99"/></model>)");
         },
         101, "Clock has invalid synchronous solver id (99): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/edited.sim";
        // Each edit starts from the unedited text, so the cases do not build on each other
        // although they share one path.
        writeFile(path, c.edit(oscillatorSim));
        expectRefused({"-f", path, "-r", dir + "/edited.mat"}, c.code, c.message);
    }
}

// A settings file is looked at before it is opened: a FIFO blocked the open
// for ever, /dev/zero and a huge sparse file were read for many seconds and
// gigabytes. What is no regular file ends the run with 103, a file beyond
// 16 MiB (the model's own settings files hold about 1 MB) with 11, each at
// once: a refused run that waits or reads is killed after a few seconds.
// (/dev/zero is a device as /dev/null is, and would take the memory of the
// machine while its run lasted.)
TEST_F(BadInput, SettingsFilesAreLookedAtBeforeTheyAreRead) {
    // 16 * 2^20 = 16777216 bytes. A file of exactly this size is still read, one byte more is
    // refused.
    constexpr long long largest = 16LL << 20;
    const std::string fifo = dir + "/fifo.sim";
    // No process opens this FIFO for writing, so a program that simply opened it for reading would
    // wait until it is killed.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string atLimit = dir + "/at-limit.sim", beyond = dir + "/beyond.sim",
                      huge = dir + "/huge.sim";
    // Sparse: they take no room on the disk. The huge one's size needs more
    // than 31 bits.
    for (const auto& [path, size] : {std::pair{atLimit, largest}, std::pair{beyond, largest + 1},
                                     std::pair{huge, (2LL << 30) + 1}}) {
        // truncate needs an existing file, so an empty one is made first; growing it then adds
        // zeros without writing them. The huge size is 2^31 + 1 = 2147483649.
        writeFile(path, "");
        ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
    }
    const struct {
        std::string file;
        int code;
        std::string message;
    } cases[] = {
        {fifo, 103, "Settings file is not a regular file: " + fifo},
        {"/dev/null", 103, "Settings file is not a regular file: /dev/null"},
        {dir, 103, "Settings file is not a regular file: " + dir},
        // The largest file is read (its zeros are no XML).
        {atLimit, 11, "Error when parsing .sim file."},
        {beyond, 11,
         "Settings file " + beyond + " holds 16777217 bytes, more than the 16777216 bytes a "
         "settings file may hold."},
        {huge, 11, "Settings file " + huge + " holds 2147483649 bytes, more than the "},
    };
    // The shorter limit is the point of this test, and run always takes the one of bounded(). The
    // child is therefore started directly, and expectOrderlyEnd has to be called here.
    ChildOptions options = bounded();
    options.timeLimitSeconds = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::string> arguments = {"-f", c.file, "-r", dir + "/r.mat"};
        const ChildRun r = runChild(programOf("oscillator"), arguments, options);
        expectOrderlyEnd(r, describe(arguments));
        EXPECT_EQ(r.exitCode, c.code) << r.err.substr(0, 2000);
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos)
            << "lacks \"" << c.message << "\"\nstderr: " << r.err.substr(0, 2000);
    }
}

// Unknown elements are dumped to standard output, indented by their depth;
// a deeply nested document must not make that dump grow with the square of
// its depth.
TEST_F(BadInput, DeeplyNestedUnknownElementsKeepTheDumpSmall) {
    // Deep enough to tell the two kinds of growth apart: one blank of indentation for each level
    // would add up to about 20000 * 20000 / 2 = 200 million bytes, while the limit below is 100 *
    // 20000 = 2 million.
    const int depth = 20000;
    std::string nested;
    for (int i = 0; i < depth; ++i) nested += "<a>";
    for (int i = 0; i < depth; ++i) nested += "</a>";
    const std::string path = dir + "/nested.sim";
    writeFile(path, replaced(oscillatorSim, "</model>", "</model>" + nested));
    const ChildRun r = run({"-f", path, "-r", dir + "/nested.mat"});
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    // outSize is compared and not the length of out: out keeps at most 1 MiB, so it could never
    // reach the limit of 2 million and the check would always pass.
    EXPECT_LT(r.outSize, 100LL * depth) << "dump of " << depth << " nested elements";
}

// Appending to a file that is not a result file of this model, or not a
// whole one, is refused and leaves the file as it was.
TEST_F(BadInput, RefusedAppendsLeaveTheFileUntouched) {
    // With ContinueSimulation enabled a run appends to the result file it is given, so every
    // target below is first examined as a file to be continued.
    const std::string continued = dir + "/continue.sim";
    writeFile(
        continued,
        withOptions(
            oscillatorSim,
            R"(<Option name="ContinueSimulation"><OptionValue name="enable" value="true"/></Option>)"));
    // A complete result of the same model, written by an ordinary run; the damaged variants below
    // are made from its bytes.
    const std::string own = dir + "/own.mat";
    ASSERT_EQ(run({"-f", simPath, "-r", own}).exitCode, 0);
    // Complete and well formed too, but written by another model, so only the comparison with this
    // model can refuse it.
    const std::string foreign = dir + "/foreign.mat";
    ASSERT_EQ(
        run({"-f",
             std::string(GRIDSIM_SOURCE_DIR) + "/tests/models/bouncing_ball/bouncing_ball.sim",
             "-r", foreign},
            "bouncing_ball")
            .exitCode,
        0);
    const std::string good = readFile(own);
    // The cases cut the contents at byte 300 and change byte 266, so a shorter file would make
    // these accesses invalid. ASSERT ends the test before that.
    ASSERT_GT(good.size(), 500u);
    std::string badDataInfo = good;
    badDataInfo[258 + 8] = 0x7f;  // column count of "dataInfo" made huge

    struct Case {
        const char* label;
        std::string contents;
        const char* message;
    };
    // Cutting 8 bytes from the end takes away one double, so the last output point is incomplete.
    // Writing the good file twice leaves other matrices behind the first trajectories, where new
    // points would have to go.
    const Case cases[] = {
        {"another model's result", readFile(foreign), "The result file is not for this model"},
        {"empty file", "", "Unable to read result file header (Aclass)"},
        {"not a MAT file", std::string(4096, '\xff'), "Big-endian mat files not supported"},
        {"cut inside the header", good.substr(0, 300), "Internal error writing to result file."},
        {"cut inside the trajectories", good.substr(0, good.size() - 8),
         "Internal error writing to result file."},
        {"huge dataInfo header", badDataInfo, "Internal error writing to result file."},
        {"trajectories not the last matrix", good + good, "Internal error writing to result file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/target.mat";
        // Written anew for each case, so what an earlier run did to the target cannot affect the
        // next one.
        writeFile(path, c.contents);
        expectRefused({"-f", continued, "-r", path}, 103, c.message);
        // Compared inside EXPECT_TRUE, so a failure does not print two binary files in full.
        EXPECT_TRUE(readFile(path) == c.contents) << "the refused file was changed";
    }
}

}  // namespace
