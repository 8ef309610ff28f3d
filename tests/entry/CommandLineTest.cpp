/*
 * Checks how the program entry treats its arguments, from taking out a server address and parsing
 * options to choosing the operating mode, deriving the settings file name, applying verbosity and
 * numeric settings, and turning escaped exceptions into exit codes. Most tests walk a table of
 * cases: each row is fed to one entry function, and the returned code, the filled structure and
 * the text captured from stderr are compared with the row. Result file name, working directory
 * prefix, sandbox directory, verbosities and log output mode are process-wide, so tests set or
 * clear the ones they depend on before a call. Sandbox violations end the process and therefore
 * run as death tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/StringServices.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/ProgramEntry.h"

namespace {

// A mutable argument vector with the terminating null pointer.
class Arguments {
public:
    // The strings are complete before the first pointer is taken. That order matters: growing the
    // string vector later could move its elements and leave the pointers dangling. For the same
    // reason a copy of this object would still point into the strings of the original.
    template <class Words>
    explicit Arguments(const Words& words) : storage(words.begin(), words.end()) {
        for (std::string& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    // A braced list gives the template above nothing to deduce its type from, so this overload
    // takes it and passes it on as a vector.
    Arguments(std::initializer_list<const char*> words)
        : Arguments(std::vector<const char*>(words)) {}
    // Leaves out the closing null pointer, as main's argc does. It is also the count at
    // construction: a callee that removes arguments lowers its own counter, not this one.
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
    // The first `argc` arguments as they are now.
    std::vector<std::string> words(int argc) const {
        // Reads through the pointers and not the storage, so arguments a callee has moved or
        // dropped show up. The count must stop before the null pointer, since no string can be
        // built from it.
        return std::vector<std::string>(pointers.begin(), pointers.begin() + argc);
    }

private:
    // Owns the characters that the pointers refer to and has to outlive every use of argv().
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// What one parse leaves behind, except for the result file name, which the parser puts into the
// global resultFileName.
struct Parsed {
    int result;
    CommandLineOptions options;
    std::string err;
};

Parsed parse(std::initializer_list<const char*> words) {
    // The parser writes this global and refuses a second name, so a name left by an earlier parse
    // must not be visible to this one.
    resultFileName.clear();
    Arguments args(words);
    Parsed parsed;
    // googletest allows one stderr capture at a time, so each start needs its matching
    // GetCapturedStderr before the next one begins.
    testing::internal::CaptureStderr();
    parsed.result = parseCommandLine(args.argc(), args.argv(), &parsed.options);
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

// Matches a part anywhere in the text, which lets the tables quote only the telling piece of a
// long message. An empty part would match everything.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One command line with many options, to show that each takes just its own parameter and leaves
// the next option intact.
TEST(EntryCommandLine, OptionsAreCollected) {
    Parsed p = parse({"model", "-i", "-t", "-chdir", "-ci", "init.xml", "-im", "simplex", "-f",
                      "run.sim", "-r", "out.mat", "-ls", "nonlin", "-v", "4"});
    ASSERT_EQ(p.result, 0) << p.err;
    EXPECT_EQ(p.err, "");
    const CommandLineOptions& o = p.options;
    EXPECT_EQ(o.programName, "model");
    EXPECT_EQ(o.mode, MODE_LINEARIZATION);
    EXPECT_TRUE(o.textOutput);
    EXPECT_TRUE(o.changeDirectory);
    EXPECT_TRUE(o.customInitialization);
    EXPECT_EQ(o.customInitializationFileName, "init.xml");
    // Methods are stored as numbers: simplex gives 2, while an unknown name falls back to newuoa,
    // which is 1.
    EXPECT_EQ(o.initializationMethod, 2);
    EXPECT_TRUE(o.initializationMethodGiven);
    EXPECT_EQ(o.settingsFileName, "run.sim");
    EXPECT_EQ(resultFileName, "out.mat");
    // The mask holds more than the listed subsystem: 0xC01 for general, terminate and assert is
    // added to 0x8 for nonlin, giving 0xC09. In the same way input, 0x20, gives 0xC21.
    EXPECT_EQ(o.subsystemMask, 0xC09);
    EXPECT_EQ(o.verbosityLevel, 4);
    // The level stood in a word of its own, "-v 4". The joined form "-v4" leaves this false, and
    // the difference later decides whether the level overrides the settings file.
    EXPECT_TRUE(o.oldStyleVerbosity);
    EXPECT_FALSE(o.logFormChosen);

    // Without options: no mode yet, nothing set.
    p = parse({"model"});
    ASSERT_EQ(p.result, 0);
    // Parsing alone does not pick the default mode; checkOperatingMode turns MODE_NONE into a
    // simulation afterwards.
    EXPECT_EQ(p.options.mode, MODE_NONE);
    EXPECT_TRUE(resultFileName.empty());
    EXPECT_TRUE(p.options.settingsFileName.empty());
}

// The last verbosity option wins, in both level and form. "-v 4" followed by "-vdebug" ends at 5
// in the joined form; "-v3" followed by "-v minimal" ends at 2 in the old form. Names and digits
// work in either form.
TEST(EntryCommandLine, VerbosityForms) {
    Parsed p = parse({"model", "-v", "4", "-vdebug"});
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.options.verbosityLevel, 5);
    EXPECT_FALSE(p.options.oldStyleVerbosity);
    p = parse({"model", "-v3", "-v", "minimal"});
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.options.verbosityLevel, 2);
    EXPECT_TRUE(p.options.oldStyleVerbosity);
}

// These options act during parsing, on the process-wide log output mode, and the options only
// record that a choice was made. As "-h" is parsed second, the test ends with human output.
TEST(EntryCommandLine, LogFormOptionsSwitchTheConsole) {
    Parsed p = parse({"model", "-H"});
    ASSERT_EQ(p.result, 0);
    EXPECT_TRUE(p.options.logFormChosen);
    EXPECT_EQ(getLogOutputMode(), LOG_OUTPUT_MACHINE);
    p = parse({"model", "-h"});
    EXPECT_TRUE(p.options.logFormChosen);
    EXPECT_EQ(getLogOutputMode(), LOG_OUTPUT_HUMAN);
}

// The file name after -ci is optional. In the first case the next word begins with a dash, so it
// stays an option and still selects linearization; in the second nothing follows, and the parser
// must accept that without looking further.
TEST(EntryCommandLine, CustomInitializationTakesOnlyAFollowingNonOption) {
    Parsed p = parse({"model", "-ci", "-i"});
    ASSERT_EQ(p.result, 0);
    EXPECT_TRUE(p.options.customInitialization);
    EXPECT_EQ(p.options.customInitializationFileName, "");
    EXPECT_EQ(p.options.mode, MODE_LINEARIZATION);
    p = parse({"model", "-i", "-ci"});
    ASSERT_EQ(p.result, 0);
    EXPECT_TRUE(p.options.customInitialization);
    EXPECT_EQ(p.options.customInitializationFileName, "");
}

// A final word without a flag is taken as the result file if it ends in ".mat", with or without a
// mode option before it. A directory part is kept as given.
TEST(EntryCommandLine, LastArgumentAsResultFile) {
    Parsed p = parse({"model", "x.mat"});
    ASSERT_EQ(p.result, 0) << p.err;
    EXPECT_EQ(resultFileName, "x.mat");
    p = parse({"model", "-s", "dir/result.mat"});
    ASSERT_EQ(p.result, 0) << p.err;
    EXPECT_EQ(resultFileName, "dir/result.mat");
}

TEST(EntryCommandLine, UnknownInitializationMethodWarnsAndUsesNewuoa) {
    resultFileName.clear();
    Arguments args({"model", "-im", "powell"});
    CommandLineOptions options;
    testing::internal::CaptureStderr();
    // An unknown method is no error: the result stays 0 and the run can go on with the fallback.
    EXPECT_EQ(parseCommandLine(args.argc(), args.argv(), &options), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "warning")) << err;
    EXPECT_TRUE(contains(err, "Unrecognized initialization method, defaulting to newuoa: powell"))
        << err;
    EXPECT_EQ(options.initializationMethod, 1);
}

// Every row must be refused with code 10 and its own message. Among the rules shown: choosing a
// mode twice is an error even if it is the same mode, option letters and the ".mat" ending are
// case-sensitive, and a bare file name counts only in the last position and only if -r has not
// named one.
TEST(EntryCommandLine, ErrorsAndTheirMessages) {
    struct Case {
        // Without the program name, which the loop puts in front.
        std::vector<const char*> words;
        const char* message;
    };
    // "-server" is illegal at this stage because extractServerAddress is the function that
    // understands it and removes it from the arguments.
    const Case cases[] = {
        {{"-s", "-i"}, "More than one operating mode selected.  Use -? to print a usage message."},
        {{"-?", "-system-info"}, "More than one operating mode selected."},
        {{"-op", "-op"}, "More than one operating mode selected."},
        {{"-v"}, "The command line option -v requires 1 parameters."},
        {{"-ls"}, "The command line option -ls requires 1 parameters."},
        {{"-im"}, "The command line option -im requires 1 parameters."},
        {{"-r"}, "The command line option -r requires 1 parameters."},
        {{"-f"}, "The command line option -f requires 1 parameters."},
        {{"-v", "7"}, "Simulation verbosity is out of range [2, 5]: 7"},
        {{"-vloud"}, "Invalid simulation verbosity: loud"},
        {{"-ls", "event,bogus"}, "Invalid logging subsystem name: bogus"},
        {{"-r", "a.mat", "b.mat"}, "Illegal command line option: b.mat"},
        {{"-r", "a.mat", "-r", "b.mat"},
         "Result filename already specified as \"a.mat\" when trying to set again: b.mat"},
        {{"-f", "a.sim", "-f", "b.sim"},
         "Initialization filename already specified as \"a.sim\" when trying to set again: "
         "b.sim"},
        {{"abc"},
         "Refusing to use too short filename at end of command line argument as result "
         "filename, please use -r to force use of this name: abc"},
        {{"result.txt"},
         "Refusing to use filename that doesn't end in \".mat\" at end of command line "
         "argument as result filename, please use -r to force use of this name: result.txt"},
        {{"x.MAT"}, "doesn't end in \".mat\""},
        {{"x.mat", "-s"}, "Illegal command line option: x.mat"},
        {{"-x"}, "Illegal command line option: -x"},
        {{"-S"}, "Illegal command line option: -S"},
        {{"-server"}, "Illegal command line option: -server"},
        {{""}, "too short filename"},
        // An empty name given to a flag that takes a file names none.
        {{"-f", ""}, "The command line option -f requires a file name, not an empty one."},
        {{"-r", ""}, "The command line option -r requires a file name, not an empty one."},
        {{"-i", "-ci", ""}, "The command line option -ci requires a file name, not an empty one."},
        {{"-r", "", "-r", "b.mat"}, "The command line option -r requires a file name"},
    };
    for (const Case& c : cases) {
        // Needed for each row: the "a.mat" set by one row would otherwise make a later "-r" fail
        // with the message about a name already given.
        resultFileName.clear();
        std::vector<const char*> words{"model"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Arguments args(words);
        // Fresh for each row, so that neither a mode nor a settings file name carries over and
        // counts as a second choice.
        CommandLineOptions options;
        testing::internal::CaptureStderr();
        const int result = parseCommandLine(args.argc(), args.argv(), &options);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 10) << c.message;
        EXPECT_TRUE(contains(err, c.message)) << "expected: " << c.message << "\nbut got: " << err;
        // The log line must also name the subsystem that reported the error.
        EXPECT_TRUE(contains(err, "GENERAL") || contains(err, "INPUT")) << err;
    }
    // The illegal-option message is followed by the hint on its own line.
    const Parsed p = parse({"model", "-x"});
    EXPECT_TRUE(contains(p.err, "Illegal command line option: -x\n")) << p.err;
    EXPECT_TRUE(contains(p.err, "Use -? to print a usage message.\n")) << p.err;
}

// checkOperatingMode reads the mode and may replace it. MODE_NONE becomes a simulation even when
// the check then fails, as with custom initialization, where the result is 10 but the mode is
// already MODE_SIMULATION. Usage accepts -ci, system information does not, and the initial values
// mode is refused with or without it.
TEST(EntryCommandLine, OperatingModeChecks) {
    struct Case {
        int mode;
        bool customInitialization;
        int result;
        int finalMode;
        // A null pointer means that nothing may be written to stderr.
        const char* message;
    };
    const Case cases[] = {
        {MODE_NONE, false, 0, MODE_SIMULATION, nullptr},
        {MODE_SIMULATION, false, 0, MODE_SIMULATION, nullptr},
        {MODE_LINEARIZATION, true, 0, MODE_LINEARIZATION, nullptr},
        {MODE_USAGE, true, 0, MODE_USAGE, nullptr},
        {MODE_SYSTEM_INFO, false, 0, MODE_SYSTEM_INFO, nullptr},
        {MODE_NONE, true, 10, MODE_SIMULATION,
         "Custom initialization (-ci) can only be used in combination with -op or -i."},
        {MODE_SIMULATION, true, 10, MODE_SIMULATION, "Custom initialization (-ci)"},
        {MODE_SYSTEM_INFO, true, 10, MODE_SYSTEM_INFO, "Custom initialization (-ci)"},
        {MODE_INITIAL_VALUES, false, 10, MODE_INITIAL_VALUES,
         "Simulation wasn't built for the initial values mode (-op)."},
        {MODE_INITIAL_VALUES, true, 10, MODE_INITIAL_VALUES,
         "Simulation wasn't built for the initial values mode (-op)."},
    };
    for (const Case& c : cases) {
        CommandLineOptions options;
        options.mode = c.mode;
        options.customInitialization = c.customInitialization;
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkOperatingMode(&options), c.result) << c.mode;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(options.mode, c.finalMode);
        // The null case has to be split off, because contains() takes a string and none can be
        // built from a null pointer.
        if (c.message == nullptr)
            EXPECT_EQ(err, "");
        else
            EXPECT_TRUE(contains(err, c.message)) << err;
    }
}

// The file name decides, not the directories: "v1.2" in the path does not count as an extension.
// ".exe" becomes ".sim", ".program" and ".js" lead to the fixed name settings.sim, no extension
// gets ".sim" appended, and others are refused. Length is judged first, so "a.js" fails as too
// short although "tool.js" is accepted.
TEST(EntryCommandLine, SettingsFileNameFromProgramName) {
    struct Case {
        const char* program;
        int result;
        const char* derived;
        const char* message;
    };
    const Case cases[] = {
        {"model.exe", 0, "model.sim", nullptr},
        {"C:/bin/run.exe", 0, "C:/bin/run.sim", nullptr},
        {"run.program", 0, "settings.sim", nullptr},
        {"tool.js", 0, "settings.sim", nullptr},
        {"oscillator", 0, "oscillator.sim", nullptr},
        {"./build/v1.2/oscillator", 0, "./build/v1.2/oscillator.sim", nullptr},
        {"/opt/gridsim", 0, "/opt/gridsim.sim", nullptr},
        {"tool", 10, "", "from too short program name: tool"},
        {"a.js", 10, "", "from too short program name: a.js"},
        {"", 10, "", "from too short program name: "},
        {"model.bin", 10, "",
         "Can't deduce default simulation initialization filename (please specify using -f) "
         "since program name doesn't end in \".exe\": model.bin"},
        {"some/dir/", 10, "", "doesn't end in \".exe\": some/dir/"},
        {"model.EXE", 10, "", "doesn't end in \".exe\""},
    };
    for (const Case& c : cases) {
        // Starts empty for each row, and the failing rows expect it to be empty still: no partial
        // name may come out with an error.
        std::string derived;
        testing::internal::CaptureStderr();
        EXPECT_EQ(deriveSettingsFileName(c.program, &derived), c.result) << c.program;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(derived, c.derived) << c.program;
        if (c.message == nullptr)
            EXPECT_EQ(err, "") << c.program;
        else
            EXPECT_TRUE(contains(err, c.message)) << c.program << ": " << err;
    }
}

// The needed count includes the option itself, so 4 is reported as "requires 3 parameters" and 2
// stands for an option with one parameter. More arguments than needed are fine, as they may belong
// to later options.
TEST(EntryCommandLine, OptionParameterCount) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(checkOptionParameters("-r", 2, 2));
    EXPECT_TRUE(checkOptionParameters("-r", 5, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(checkOptionParameters("-x", 2, 4));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "The command line option -x requires 3 parameters.")) << err;
}

TEST(EntryCommandLine, FileNamesOutsideSandboxMode) {
    // The checks below hold only while no sandbox directory is set; with one, the name with
    // separators would end the process.
    ASSERT_FALSE(inSandboxMode());
    EXPECT_EQ(checkSandboxFilename("a/b:c.mat", "-r"), "a/b:c.mat");
    // The prefix is put in front of relative names as plain text, so it must carry its own closing
    // slash. Empty and absolute names are left alone.
    workingDirectoryPrefix = "/work/dir/";
    EXPECT_EQ(enforceSandboxFilename(""), "");
    EXPECT_EQ(enforceSandboxFilename("/abs/x.mat"), "/abs/x.mat");
    EXPECT_EQ(enforceSandboxFilename("x.mat"), "/work/dir/x.mat");
    EXPECT_EQ(enforceSandboxFilename("sub/x.mat"), "/work/dir/sub/x.mat");
    // Covers the empty prefix, and also keeps the made-up directory from reaching later tests.
    workingDirectoryPrefix.clear();
    EXPECT_EQ(enforceSandboxFilename("x.mat"), "x.mat");
}

TEST(EntryCommandLine, WorkingDirectoryPrefixWithoutChange) {
    // Cleared first, so the value checked below can only come from the call, which sets the prefix
    // even when the directory is not to change.
    workingDirectoryPrefix.clear();
    changeToModelDirectory(false);
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    std::string expected = buffer;
    // In the root directory getcwd already returns a closing slash, which must not be doubled.
    if (expected.back() != '/') expected += '/';
    EXPECT_EQ(workingDirectoryPrefix, expected);
}

// EXPECT_EXIT runs each block in a child process, so the sandbox directory set there does not
// reach the other tests and needs no reset. The expected texts are regular expressions, hence the
// escaped parentheses. Names and requests that break the sandbox rules exit with 13.
TEST(EntryCommandLineDeathTest, SandboxViolationsEndTheProcess) {
    EXPECT_EXIT(
        {
            sandboxDirectory = "/sandbox";
            checkSandboxFilename("sub/x.mat", "-r");
        },
        testing::ExitedWithCode(13),
        "Directory separator in filename \\(-r\\) is illegal in sandbox mode: sub/x.mat");
    EXPECT_EXIT(
        {
            sandboxDirectory = "/sandbox";
            checkSandboxFilename("c:x.mat", "-f");
        },
        testing::ExitedWithCode(13), "Volume separator in filename \\(-f\\) is illegal");
    // enforceSandboxFilename expects a name that already lies in the sandbox, as
    // checkSandboxFilename returns it. A bare name here means that step was left out, which is
    // treated as an internal failure with code 101 and not as a user error.
    EXPECT_EXIT(
        {
            sandboxDirectory = "/sandbox";
            enforceSandboxFilename("x.mat");
        },
        testing::ExitedWithCode(101),
        "Failure to enforce sandbox restrictions for filename: x.mat");
    EXPECT_EXIT(
        {
            sandboxDirectory = "/sandbox";
            changeToModelDirectory(true);
        },
        testing::ExitedWithCode(13),
        "Illegal attempt to change simulation working directory in sandbox mode.");
}

// The two functions in their proper order: the first places the bare name under the sandbox
// directory, the second accepts that result unchanged.
TEST(EntryCommandLine, SandboxFileNamesGoIntoTheSandbox) {
    sandboxDirectory = "/sandbox";
    EXPECT_EQ(checkSandboxFilename("x.mat", "-r"), "/sandbox/x.mat");
    EXPECT_EQ(enforceSandboxFilename("/sandbox/x.mat"), "/sandbox/x.mat");
    // This test runs in the shared process, so the sandbox must be switched off again. The checks
    // above are EXPECT and not ASSERT, so a failed one still gets here.
    sandboxDirectory = nullptr;
}

TEST(EntryCommandLine, UsageAndSystemInformation) {
    std::ostringstream usage;
    printUsage("prog", usage);
    const std::string text = usage.str();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this usage line.
    EXPECT_EQ(text.rfind("Usage: prog [-server host[:port]] [-s|-i|-op|-?|-system-info] "
                         "[resultfile]\n            [-f initfile] [-r resultfile]\n",
                         0),
              0u)
        << text;
    // Each fragment runs into the next flag, so the order of the entries and the line breaks
    // between them are tested too.
    EXPECT_TRUE(contains(text, "Flags:\n-server <host>[:<port>]\n  Run as server.\n-s\n"));
    EXPECT_TRUE(contains(text, "-ci\n  Write a default custom initialization file to "
                               "<resultfile>.\n-im <initmethod>\n"));
    EXPECT_TRUE(contains(text, "      all      - turn on all logs\n-h\n"));
    EXPECT_TRUE(contains(text, "-chdir\n  Change working directory to directory of model's .mo "
                               "file.\n"));
    EXPECT_EQ(text.back(), '\n');

    SimulationSettings settings;
    std::ostringstream info;
    printSystemInfo(info, settings);
    // The epsilon is 2^-52 with the six significant digits a stream prints by default. The pointer
    // size ties this check to 64-bit builds.
    EXPECT_EQ(info.str(), "machine epsilon = 2.22045e-16\nsizeof(void*) = 8\n");
}

// Command-line verbosity is laid over what the settings file chose. The rows cover the joined
// form, which always applies, the old form, which yields to a file that set verbosities, and the
// effect of a subsystem list on both.
TEST(EntryCommandLine, CommandLineVerbosity) {
    struct Case {
        // 0 stands for no level given.
        int level;
        bool oldStyle;
        // 0 stands for no -ls option.
        int mask;
        bool fileSetVerbosity;
        // Expected verbosity of general, event, nonlinear-system, input, terminate.
        int general, event, nonlin, input, terminate;
    };
    // Starting point before each case: the file gave event debug, the rest
    // the defaults (minimal; normal for general and terminate).
    const Case cases[] = {
        // Nothing given: the file's verbosities stay.
        {0, false, 0, true, 3, 5, 2, 2, 3},
        // "-v4": all subsystems verbose on top of the file.
        {4, false, 0, true, 4, 4, 4, 4, 4},
        // "-v4 -ls nonlin": the listed ones plus general, terminate, assert.
        {4, false, 0xC09, true, 4, 5, 4, 2, 4},
        // "-ls nonlin" alone: verbose for the listed ones.
        {0, false, 0xC09, true, 4, 5, 4, 2, 4},
        // "-v 4" gives way to the file's verbosities.
        {4, true, 0, true, 3, 5, 2, 2, 3},
        // "-v 4" without file verbosities: everything verbose.
        {4, true, 0, false, 4, 4, 4, 4, 4},
        // "-v 2": minimal, but normal for the default-normal subsystems.
        {2, true, 0, false, 3, 2, 2, 2, 3},
        // "-v 2 -ls nonlin": normal only for the default-normal ones in the mask.
        {2, true, 0xC09, false, 3, 2, 2, 2, 3},
        // "-v 5 -ls input": debug for input and the always-listed ones.
        {5, true, 0xC21, false, 5, 2, 2, 5, 5},
    };
    for (const Case& c : cases) {
        // From wide to narrow, since each call overwrites the subsystems in its mask: all to 2,
        // then the 0xF01 group to 3, then event to 5. Another order would lose the event level
        // that tells kept values from reset ones.
        setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
        setVerbosity(LOG_NORMAL, 0xF01);
        setVerbosity(LOG_DEBUG, LOG_EVENT);
        CommandLineOptions options;
        options.verbosityLevel = c.level;
        options.oldStyleVerbosity = c.oldStyle;
        options.subsystemMask = c.mask;
        // With "-v4 -ls nonlin" the start 3, 5, 2, 2, 3 becomes 4, 5, 4, 2, 4: only masked
        // subsystems change. With "-v 5 -ls input" and no file verbosities, event drops from 5 to
        // 2 before the mask raises general, input and terminate to 5, so the old form first goes
        // back to the defaults.
        applyCommandLineVerbosity(options, c.fileSetVerbosity);
        // Several rows expect the same levels, so the label is needed to tell which one failed.
        const std::string label = "level " + std::to_string(c.level) + " old " +
                                  std::to_string(c.oldStyle) + " mask " + std::to_string(c.mask) +
                                  " file " + std::to_string(c.fileSetVerbosity);
        EXPECT_EQ(getVerbosity(LOG_GENERAL), c.general) << label;
        EXPECT_EQ(getVerbosity(LOG_EVENT), c.event) << label;
        EXPECT_EQ(getVerbosity(LOG_NONLINEAR_SYSTEM), c.nonlin) << label;
        EXPECT_EQ(getVerbosity(LOG_INPUT), c.input) << label;
        EXPECT_EQ(getVerbosity(LOG_TERMINATE), c.terminate) << label;
    }
}

// The settings are copied into the instance unchanged, which is why the doubles are compared
// exactly. The comparison epsilon and the stop time flag are the exceptions.
TEST(EntryCommandLine, NumericSettingsReachTheInstance) {
    NumericSettings numeric;
    int clockMethods[2] = {0, 0};
    SimulationData sim{};
    // The instance only points to the numeric settings and to the clock method array. Both belong
    // to the test and must be in place before the call writes through them.
    sim.numericSettings = &numeric;
    // Matches the length of the array above and the two methods listed in the settings.
    sim.nClockSolvers = 2;
    sim.clockSolverMethods = clockMethods;
    SimulationSettings settings;
    // Start lies after stop, which means a run without a stop time: the flag becomes 0, though
    // both times are still copied.
    settings.start = 2.0;
    settings.stop = 1.0;
    settings.tolerance = 1e-3;
    settings.eventHysteresisEpsilon = 1e-9;
    settings.nonLinearSolverTolerance = 1e-7;
    settings.comparisonEpsilon = 0.5;
    settings.conditionEstimates = 1;
    settings.rcondRankThreshold = 1e-14;
    settings.rcondWarningThreshold = 1e-10;
    settings.rcondErrorThreshold = 1e-16;
    settings.checkMinMax = 1;
    settings.clockSolverMethods = {1, 2};
    applyNumericSettings(settings, &sim);
    EXPECT_EQ(numeric.startTime, 2.0);
    EXPECT_EQ(numeric.stopTime, 1.0);
    EXPECT_EQ(numeric.hasStopTime, 0);
    EXPECT_EQ(numeric.tolerance, 1e-3);
    EXPECT_EQ(numeric.eventHysteresisEpsilon, 1e-9);
    EXPECT_EQ(numeric.nonlinearTolerance, 1e-7);
    // The 0.5 from the settings is not taken over; the instance gets the machine epsilon of a
    // double, 2^-52.
    EXPECT_EQ(numeric.comparisonEpsilon, 0x1p-52);
    EXPECT_EQ(sim.conditionEstimates, 1);
    EXPECT_EQ(sim.rcondRankThreshold, 1e-14);
    EXPECT_EQ(sim.rcondWarningThreshold, 1e-10);
    EXPECT_EQ(sim.rcondErrorThreshold, 1e-16);
    EXPECT_EQ(sim.checkMinMax, 1);
    EXPECT_EQ(clockMethods[0], 1);
    EXPECT_EQ(clockMethods[1], 2);
    // Stop equal to start is the boundary and already counts as a stop time. The second call also
    // shows that the flag is set anew each time.
    settings.stop = 2.0;
    applyNumericSettings(settings, &sim);
    EXPECT_EQ(numeric.hasStopTime, 1);
}

// The word after -server is its address unless it begins with a dash; without one the host is the
// loopback address. Port 0 results from a missing port, an empty one or "*". Blanks around host
// and port are dropped. Only the first -server is removed, so a second one stays behind for the
// option parser to refuse.
TEST(EntryServerAddress, AddressForms) {
    struct Case {
        std::vector<const char*> words;
        bool requested;
        const char* host;
        int port;
        std::vector<std::string> remaining;
    };
    const Case cases[] = {
        {{"prog", "-s"}, false, "", 0, {"prog", "-s"}},
        {{"prog", "-server"}, true, "127.0.0.1", 0, {"prog"}},
        {{"prog", "-server", "-s"}, true, "127.0.0.1", 0, {"prog", "-s"}},
        {{"prog", "-s", "-server", "10.0.0.5", "x.mat"},
         true,
         "10.0.0.5",
         0,
         {"prog", "-s", "x.mat"}},
        {{"prog", "-server", "10.0.0.5:*"}, true, "10.0.0.5", 0, {"prog"}},
        {{"prog", "-server", " 10.0.0.5 : 4000 "}, true, "10.0.0.5", 4000, {"prog"}},
        {{"prog", "-server", ":4000", "-s"}, true, "", 4000, {"prog", "-s"}},
        {{"prog", "-server", "host:"}, true, "host", 0, {"prog"}},
        {{"prog", "-server", "host:+80"}, true, "host", 80, {"prog"}},
        {{"prog", "-server", "host:65535"}, true, "host", 65535, {"prog"}},
        {{"prog", "-server", "a", "-server", "b"}, true, "a", 0, {"prog", "-server", "b"}},
        {{"prog", "-server", ""}, true, "", 0, {"prog"}},
    };
    for (const Case& c : cases) {
        Arguments args(c.words);
        // A copy that the function lowers: for "prog -s -server" with an address and "x.mat" it
        // goes from 5 to 3.
        int argc = args.argc();
        ServerAddress address;
        testing::internal::CaptureStderr();
        const int result = extractServerAddress(&argc, args.argv(), &address);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, 0) << err;
        EXPECT_EQ(address.requested, c.requested);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(args.words(argc), c.remaining);
        // The null pointer has to move down with the remaining arguments, so that the shortened
        // vector still ends as argv must.
        EXPECT_EQ(args.argv()[argc], nullptr);
    }
}

// Everything after the first colon is the port, so "h:1:2" is refused for "1:2". Text that is not
// wholly a number is invalid, while a number outside 0 to 65535 is out of range. That includes one
// too large for a 64-bit integer, so overflow must be told apart from a malformed number.
TEST(EntryServerAddress, PortErrors) {
    struct Case {
        const char* address;
        const char* message;
    };
    const Case cases[] = {
        {"1.2.3.4:12x", "Invalid port number: 12x"},
        {"1.2.3.4:x", "Invalid port number: x"},
        {"1.2.3.4:1 2", "Invalid port number: 1 2"},
        {"h:1:2", "Invalid port number: 1:2"},
        {"1.2.3.4:70000", "Port number is out of range: 70000"},
        {"1.2.3.4:-1", "Port number is out of range: -1"},
        {"1.2.3.4:65536", "Port number is out of range: 65536"},
        {"1.2.3.4:99999999999999999999999", "Port number is out of range: 99999999999999999999999"},
    };
    for (const Case& c : cases) {
        Arguments args({"prog", "-server", c.address});
        int argc = args.argc();
        ServerAddress result;
        testing::internal::CaptureStderr();
        EXPECT_EQ(extractServerAddress(&argc, args.argv(), &result), 10) << c.address;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.message)) << err;
        EXPECT_TRUE(contains(err, "COM")) << err;
    }
}

}  // namespace

namespace {

TEST(EntryCommandLine, EscapingExceptionsBecomeInternalErrors) {
    SimulationData sim{};
    // Shows up in the expected log prefix, which proves that the message carries the simulation
    // time.
    sim.time = 0.25;
    struct Case {
        std::function<int()> body;
        const char* message;
        // Applies to the rows that name no code of their own; only exhausted memory differs.
        // std::bad_alloc is itself a std::exception, so it has to be caught before the general
        // handler to give 102. The 20 passed to the terminate exception does not become the result
        // either.
        int code = 101;
    };
    const Case cases[] = {
        {[]() -> int { throw TerminateSimulationException("model stopped", 20); },
         "Internal error: Irrecoverable exception escaped simulation: model stopped"},
        {[]() -> int { throw new ModelicaErrorSimulationException("by pointer"); },
         "Internal error: Recoverable exception escaped simulation: "},
        {[]() -> int { throw ModelicaErrorSimulationException("by value"); },
         "Internal error: Recoverable exception was raised by value: "},
        {[]() -> int { throw std::runtime_error("standard"); },
         "Internal error: std::exception escaped simulation: standard"},
        {[]() -> int { throw "text"; },
         "Internal error: String exception escaped simulation: text"},
        {[]() -> int { throw 7; }, "Internal error: Unrecognized exception escaped simulation."},
        // Memory that runs out anywhere in the run is no internal error.
        {[]() -> int { throw std::bad_alloc(); }, "Memory exhausted: std::bad_alloc", 102},
    };
    // The prefix compared below, with its semicolons, is the machine form of a log line.
    setLogOutputMode(LOG_OUTPUT_MACHINE);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(runCatchingEscapes(&sim, c.body), c.code) << c.message;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, std::string("[error;COM; 0.25]") + c.message)) << err;
    }
    // The recoverable texts carry the exception's own message.
    testing::internal::CaptureStderr();
    runCatchingEscapes(&sim,
                       []() -> int { throw new ModelicaErrorSimulationException("by pointer"); });
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "by pointer"));
    // Without an exception the body's result is returned as it is.
    EXPECT_EQ(runCatchingEscapes(&sim, [] { return 21; }), 21);
}

}  // namespace

namespace {

// Every ordered pair of awkward arguments gives 0 or 10 and never reads past
// the argument vector (checked by the sanitizer build).
TEST(EntryCommandLine, AnyPairOfArgumentsIsHandled) {
    // 25 words give 625 pairs, including each word with itself. They put options that need a
    // parameter in last place, and names, numbers, an empty word and a lone dash where an option
    // could stand.
    const std::vector<const char*> tokens = {
        "-s",    "-i",  "-op", "-?", "-system-info", "-ls",        "all", "-v", "4",
        "-v9",   "-t",  "-h",  "-H", "-chdir",       "-ci",        "-im", "-r", "-f",
        "x.mat", "abc", "",    "-",  "-server",      "1.2.3.4:80", "-vv"};
    for (const char* first : tokens) {
        for (const char* second : tokens) {
            resultFileName.clear();
            Arguments args({"model", first, second});
            CommandLineOptions options;
            testing::internal::CaptureStderr();
            const int result = parseCommandLine(args.argc(), args.argv(), &options);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(result == 0 || result == 10) << first << " " << second;

            // A new vector, because the parser was handed mutable arguments and the address search
            // should start from the original words.
            Arguments serverArgs({"model", first, second});
            int argc = serverArgs.argc();
            ServerAddress address;
            testing::internal::CaptureStderr();
            const int serverResult = extractServerAddress(&argc, serverArgs.argv(), &address);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(serverResult == 0 || serverResult == 10) << first << " " << second;
            // The program name must survive, and the vector must end in a null pointer at the new
            // count, even when the address was refused.
            EXPECT_GE(argc, 1);
            EXPECT_EQ(serverArgs.argv()[argc], nullptr);
        }
    }
}

}  // namespace
