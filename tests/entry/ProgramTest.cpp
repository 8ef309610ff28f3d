// Runs the oscillator program with command lines and checks its exit codes
// and output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/equations/TimeEvents.h"
#include "runtime/simulation/CommandLine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

// Options of a child run in a working directory (empty: the current one) and
// with a program name of its own (empty: the path).
ChildOptions inDirectory(const std::string& directory, const std::string& argv0 = "") {
    ChildOptions options;
    options.workingDirectory = directory;
    options.argv0 = argv0;
    return options;
}

const std::string programDirectory = GRIDSIM_BINARY_DIR "/tests/models/oscillator";
const std::string program = programDirectory + "/oscillator";
const std::string settings = programDirectory + "/oscillator.sim";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class EntryProgram : public testing::Test {
protected:
    void SetUp() override {
        if (access(program.c_str(), X_OK) != 0)
            GTEST_SKIP() << "oscillator program not built: " << program;
    }
};

struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* stream;  // "out" or "err"
    const char* text;
};

TEST_F(EntryProgram, CommandLineExamples) {
    const Case cases[] = {
        {{"-?"}, 0, "out", "Usage: "},
        {{"-s", "-i"},
         10,
         "err",
         "More than one operating mode selected.  Use -? to print a usage message."},
        {{"-op"}, 10, "err", "Simulation wasn't built for the initial values mode (-op)."},
        {{"-op", "-ci"}, 10, "err", "Simulation wasn't built for the initial values mode (-op)."},
        {{"-ci"},
         10,
         "err",
         "Custom initialization (-ci) can only be used in combination with -op or -i."},
        {{"-ci", "-s"}, 10, "err", "Custom initialization (-ci) can only be used"},
        {{"-v"}, 10, "err", "The command line option -v requires 1 parameters."},
        {{"-ls", "general,nonsense"}, 10, "err", "Invalid logging subsystem name: nonsense"},
        {{"-r", "a.mat", "b.mat"}, 10, "err", "Illegal command line option: b.mat"},
        {{"result.txt"}, 10, "err", "doesn't end in \".mat\""},
        {{"-server", "1.2.3.4:12x"}, 10, "err", "Invalid port number: 12x"},
        {{"-server", "1.2.3.4:70000"}, 10, "err", "Port number is out of range: 70000"},
        {{"-s", "-server", "1.2.3.4:-1"}, 10, "err", "Port number is out of range: -1"},
        // The server listens once the run is set up; an address it cannot
        // listen on ends the program.
        {{"-server", "localhost", "-f", settings},
         105,
         "err",
         "Invalid network address: localhost"},
        {{"-server", "255.255.255.255", "-f", settings},
         105,
         "err",
         "Invalid network address: 255.255.255.255"},
        // An empty host runs the plain program with both words removed.
        {{"-server", ":4000", "-?"}, 0, "out", "Usage: "},
        {{"-s", "-server", "-server"}, 10, "err", "Illegal command line option: -server"},
        // Command-line errors and the usage come before the server would listen.
        {{"-server", "localhost", "-s", "-i"}, 10, "err", "More than one operating mode selected."},
        {{"-server", "1.2.3.4", "-?"}, 0, "out", "Usage: "},
        {{"-server", "localhost", "-system-info"}, 0, "out", "machine epsilon = 2.22045e-16\n"},
        {{"-system-info"}, 0, "out", "machine epsilon = 2.22045e-16\nsizeof(void*) = 8\n"},
        {{"-f", "/nonexistent/dir/x.sim"}, 103, "err", "Could not open .sim file: "},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.arguments) label += a + " ";
        const ChildRun r = runChild(program, c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode)
            << label << "\nstdout: " << r.out << "\nstderr: " << r.err;
        const std::string& text = std::string(c.stream) == "out" ? r.out : r.err;
        EXPECT_TRUE(contains(text, c.text))
            << label << "\nexpected in std" << c.stream << ": " << c.text << "\nstdout: " << r.out
            << "\nstderr: " << r.err;
    }
}

TEST_F(EntryProgram, UsageAndSystemInformationGoToStandardOutputOnly) {
    ChildRun r = runChild(program, {"-?"}, inDirectory("", "my-program"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: my-program [-server host[:port]] [-s|-i|-op|-?|-system-info] "
                          "[resultfile]\n",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(contains(r.out, "-chdir\n  Change working directory to directory of model's .mo "
                                "file.\n"));
    EXPECT_EQ(r.err, "");
    r = runChild(program, {"-system-info"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "machine epsilon = 2.22045e-16\nsizeof(void*) = 8\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(EntryProgram, LogFormsAndErrorRouting) {
    // The machine form is the default; -h and -H choose, the last one wins.
    ChildRun r = runChild(program, {"-x"});
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_EQ(r.err, "[error;GENERAL;]Illegal command line option: -x\n"
                     "[error;GENERAL;]Use -? to print a usage message.\n");
    EXPECT_EQ(r.out, "");
    r = runChild(program, {"-h", "-x"});
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_EQ(r.err.rfind("[error  ;GENERAL   ;                    ] Illegal command line "
                          "option: -x\n",
                          0),
              0u)
        << r.err;
    r = runChild(program, {"-h", "-H", "-x"});
    EXPECT_EQ(r.err.rfind("[error;GENERAL;]Illegal", 0), 0u) << r.err;
    // -no-stderr sends errors to standard output.
    r = runChild(program, {"-no-stderr", "-s", "-i"});
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "More than one operating mode selected.")) << r.out;
    // Messages of the entry itself come before the switch to the machine
    // form, in the communication subsystem.
    r = runChild(program, {"-server", "1.2.3.4:x"});
    EXPECT_EQ(r.err, "[error  ;COM       ;                    ] Invalid port number: x\n");
    // An address the server cannot listen on: its own message, then the
    // entry's.
    r = runChild(program, {"-server", "localhost", "-f", settings});
    EXPECT_EQ(r.exitCode, 105);
    EXPECT_EQ(r.err, "[error;COM;]Invalid network address: localhost\n"
                     "[error;COM;]Failed to start communication server.\n");
}

// A run whose server cannot listen never starts: the program ends with the
// listen's code and its two lines, and the run, which waited for its start,
// reports no outcome and no statistics (it logged "Simulation stopped by
// user." and its counts, or in the steady-state mode initialised the model,
// though no front end was ever served), and leaves a file at its result
// path as it was (it replaced it with one of parameters and no rows).
TEST_F(EntryProgram, ARunWhoseServerCannotListenEndsWithoutAWord) {
    TemporaryDirectory dir("gridsim_entry_");
    ASSERT_FALSE(dir.path().empty());
    std::string text;
    {
        std::ifstream in(settings);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const std::string dassl = "method=\"dassl\"";
    const size_t method = text.find(dassl);
    ASSERT_NE(method, std::string::npos);
    const std::string steadyState = dir.path() + "/steady.sim";
    std::ofstream(steadyState) << text.replace(method, dassl.size(), "method=\"kinsol\"");
    const std::string result = dir.path() + "/r.mat";
    const std::string earlier = "the result file of an earlier run";
    for (const std::string& file : {settings, steadyState}) {
        SCOPED_TRACE(file);
        std::ofstream(result, std::ios::binary) << earlier;
        const ChildRun r = runChild(program, {"-server", "1.2.3", "-f", file, "-r", result});
        EXPECT_EQ(r.exitCode, 105);
        EXPECT_EQ(r.err, "[error;COM;]Invalid network address: 1.2.3\n"
                         "[error;COM;]Failed to start communication server.\n");
        EXPECT_EQ(r.out, "");
        std::ifstream in(result, std::ios::binary);
        std::ostringstream kept;
        kept << in.rdbuf();
        EXPECT_EQ(kept.str(), earlier);
    }
}

// An address without a host starts no server: the program says so once and
// runs the plain simulation to its end (a user who meant a server on that
// port saw a plain success without a word).
TEST_F(EntryProgram, AServerAddressWithoutAHostWarnsAndRunsThePlainSimulation) {
    TemporaryDirectory dir("gridsim_entry_");
    ASSERT_FALSE(dir.path().empty());
    const std::string result = dir.path() + "/r.mat";
    const std::string warning = "[warning;COM       ;                    ] No server is started: "
                                "the address \":4000\" names no host, -server is ignored.\n";
    const ChildRun r =
        runChild(program, {"-server", ":4000", "-f", settings, "-r", result, "-ls", "com", "-v4"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(warning, 1), std::string::npos) << r.err;
    EXPECT_TRUE(contains(r.out, "Simulation stopped.")) << r.out;
    EXPECT_EQ(access(result.c_str(), R_OK), 0);
}

TEST_F(EntryProgram, SettingsFileNameFromProgramName) {
    // argv[0] is what the name is derived from, not the path of the binary.
    ChildRun r = runChild(program, {}, inDirectory("", "tool"));
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_TRUE(contains(r.err, "from too short program name: tool")) << r.err;
    r = runChild(program, {}, inDirectory("", "model.bin"));
    EXPECT_EQ(r.exitCode, 10);
    EXPECT_TRUE(contains(r.err, "since program name doesn't end in \".exe\": model.bin")) << r.err;
    // A derived relative name is looked up in the working directory.
    r = runChild(program, {}, inDirectory("/", "nowhere/model.exe"));
    EXPECT_EQ(r.exitCode, 103);
    EXPECT_TRUE(contains(r.err, "nowhere/model.sim")) << r.err;
    r = runChild(program, {}, inDirectory("/", "missing-program"));
    EXPECT_EQ(r.exitCode, 103);
    EXPECT_TRUE(contains(r.err, "missing-program.sim")) << r.err;
}

TEST_F(EntryProgram, InputVerbosityFromLsAppliesWhileTheSettingsAreRead) {
    // The settings summary is logged at verbose level for the input
    // subsystem while the file is read.
    const ChildRun quiet = runChild(program, {"-v4"});
    EXPECT_FALSE(contains(quiet.out + quiet.err, "using tolerance = ")) << quiet.out;
    const ChildRun loud = runChild(program, {"-ls", "input"});
    EXPECT_TRUE(contains(loud.out + loud.err, "using tolerance = ")) << loud.out << loud.err;
    // -v 5 lists the verbosity of every subsystem.
    const ChildRun debug = runChild(program, {"-v", "5"});
    EXPECT_TRUE(contains(debug.out, "Verbosity level for general: debug")) << debug.out;
    EXPECT_TRUE(contains(debug.out, "Verbosity level for terminate: debug")) << debug.out;
    EXPECT_FALSE(contains(debug.out, "Verbosity level for assert")) << debug.out;
}

TEST(EntryStateless, VariableStepMethodFallsBackToExplicitEuler) {
    const std::string stateless = GRIDSIM_BINARY_DIR "/tests/entry/stateless/entry_stateless";
    const std::string warning =
        "Using integration method 'explicit-euler' with accurate event detection instead of "
        "'dassl' since there are no states.";
    const ChildRun r = runChild(stateless, {});
    EXPECT_TRUE(contains(r.err, "[warning;INPUT;]" + warning)) << r.out << r.err;
    EXPECT_FALSE(contains(r.err, "'dassl'") && contains(r.err, "not available")) << r.err;
}

TEST(EntryStateless, RelativeSettingsFileIsReadAfterTheDirectoryChange) {
    // -chdir moves to the model's directory before the settings file is
    // read, so a relative -f name is found there.
    const std::string stateless = GRIDSIM_BINARY_DIR "/tests/entry/stateless/entry_stateless";
    ChildRun r = runChild(stateless, {"-f", "stateless.sim"}, inDirectory("/"));
    EXPECT_EQ(r.exitCode, 103) << r.err;
    EXPECT_TRUE(contains(r.err, "Could not open .sim file: stateless.sim")) << r.err;
    r = runChild(stateless, {"-chdir", "-f", "stateless.sim"}, inDirectory("/"));
    EXPECT_NE(r.exitCode, 103) << r.err;
    EXPECT_FALSE(contains(r.err, "Could not open .sim file")) << r.err;
    EXPECT_TRUE(contains(r.err, "since there are no states.")) << r.err;
}

TEST(EntryStateless, RelativeResultFileIsKeptInTheStartDirectory) {
    // The result file name is made absolute before -chdir moves away.
    const std::string stateless = GRIDSIM_BINARY_DIR "/tests/entry/stateless/entry_stateless";
    const std::string modelDirectory = GRIDSIM_SOURCE_DIR "/tests/entry/stateless";
    char directoryTemplate[] = "/tmp/gridsim-entry-chdir-XXXXXX";
    ASSERT_NE(mkdtemp(directoryTemplate), nullptr);
    const std::string directory = directoryTemplate;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-chdir", "-f", "stateless.sim", "-r", "out.mat"},
          std::vector<std::string>{"-chdir", "-f", "stateless.sim", "out.mat"}}) {
        const ChildRun r = runChild(stateless, arguments, inDirectory(directory));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(access((directory + "/out.mat").c_str(), F_OK), 0) << r.out << r.err;
        EXPECT_NE(access((modelDirectory + "/out.mat").c_str(), F_OK), 0);
        std::remove((directory + "/out.mat").c_str());
        std::remove((modelDirectory + "/out.mat").c_str());
    }
    rmdir(directoryTemplate);
}

TEST(EntryStateless, CommandLineVerbosityAndTheSettingsFile) {
    // A settings file that sets input and event to debug and nonlinear
    // systems to verbose; input at debug makes the verbosity report visible.
    const std::string stateless = GRIDSIM_BINARY_DIR "/tests/entry/stateless/entry_stateless";
    char directoryTemplate[] = "/tmp/gridsim-entry-verbosity-XXXXXX";
    ASSERT_NE(mkdtemp(directoryTemplate), nullptr);
    const std::string settingsFile = std::string(directoryTemplate) + "/verbose.sim";
    {
        std::ifstream in(GRIDSIM_SOURCE_DIR "/tests/entry/stateless/stateless.sim");
        std::stringstream text;
        text << in.rdbuf();
        std::string content = text.str();
        const size_t end = content.find("</simulation>");
        ASSERT_NE(end, std::string::npos);
        content.insert(end, "<Options><Option name=\"Verbosity\">"
                            "<OptionValue name=\"input\" value=\"debug\"/>"
                            "<OptionValue name=\"event\" value=\"debug\"/>"
                            "<OptionValue name=\"nonlinear-system\" value=\"verbose\"/>"
                            "</Option></Options>\n");
        std::ofstream(settingsFile) << content;
    }
    // "-v n" gives way to the file's verbosities.
    ChildRun r = runChild(stateless, {"-f", settingsFile, "-v", "2"});
    EXPECT_TRUE(contains(r.out, "Verbosity level for event: debug")) << r.out;
    EXPECT_TRUE(contains(r.out, "Verbosity level for nonlinear-system: verbose")) << r.out;
    EXPECT_TRUE(contains(r.out, "Verbosity level for general: normal")) << r.out;
    // "-v<n>" is applied on top of them, to the listed subsystems.
    r = runChild(stateless, {"-f", settingsFile, "-v2", "-ls", "event"});
    EXPECT_TRUE(contains(r.out, "Verbosity level for event: minimal")) << r.out;
    EXPECT_TRUE(contains(r.out, "Verbosity level for general: minimal")) << r.out;
    EXPECT_TRUE(contains(r.out, "Verbosity level for nonlinear-system: verbose")) << r.out;
    EXPECT_TRUE(contains(r.out, "Verbosity level for input: debug")) << r.out;
    std::remove(settingsFile.c_str());
    rmdir(directoryTemplate);
}

TEST(EntryRun, RepeatedRunsStartClean) {
    // A server restart runs the simulation main again in the same process
    // with the same arguments; the result file name of the first run must
    // not make the second one fail.
    const std::string settingsFile = GRIDSIM_BINARY_DIR "/tests/models/oscillator/oscillator.sim";
    if (access(settingsFile.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no settings file " << settingsFile;
    char directoryTemplate[] = "/tmp/gridsim-entry-run-XXXXXX";
    ASSERT_NE(mkdtemp(directoryTemplate), nullptr);
    const std::string resultFile = std::string(directoryTemplate) + "/x.mat";
    std::vector<std::string> words{"prog", "-f", settingsFile, "-r", resultFile};
    int results[2];
    for (int& result : results) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // A time event left over from an earlier run in the process is not
        // the new run's.
        timeEventQueue().add(5.0);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        result = runSimulationMain(static_cast<int>(words.size()), argv.data());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(contains(out + err, "already specified")) << out << err;
        EXPECT_TRUE(contains(out, "Total number of events: 1")) << out;
        EXPECT_EQ(resultFileName, resultFile);
    }
    EXPECT_EQ(results[0], results[1]);
    std::remove(resultFile.c_str());
    rmdir(directoryTemplate);
}

}  // namespace
