// A file at the result path stays as it was until a run has started and
// written its header whole: a server run that ends before a front end starts
// it (a signal, a stop, a start value refused), and a run whose header
// cannot be written whole (a file-size limit), leave a file of an earlier run
// byte for byte, and none where none was; nothing else is left beside it. A
// started run writes its file as a plain run does, and a run that wrote its
// header writes its rows to the file then at the path.
#include <dirent.h>

#include <csignal>
#include <regex>

#include "tests/ieee14/runs/ModelRunSupport.h"
#include "tests/server/LoopbackClient.h"

namespace ieee14runs {
namespace {

// What an earlier run left at the result path, as far as these runs are
// concerned: any bytes.
const std::string kEarlier("the result file of an earlier run\0\x01\xff", 36);

// The directory's entries, sorted ("." and ".." left out).
std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A short run of gridsim: to 0.1 s, five points, with the method ("kinsol"
// solves for a steady state instead).
std::string shortSettings(const std::string& directory, const std::string& method = "dassl") {
    const std::string path = directory + "/" + method + ".sim";
    Settings s = runTo(0.1, 0.02);
    s.attributes["method"] = method;
    std::ofstream(path) << settingsText("gridsim", s);
    return path;
}

// How a case ends a server run: a signal before any front end came, or a
// front end's commands (each answered before the next is sent, the replies
// not looked at: the run may end at any of them). A plain run ends by
// itself.
struct Ending {
    int signal = 0;
    std::vector<std::string> commands;
};

// The port a server run listens on, once it says so; 0 when it did not in
// time.
int listeningPort(Child& server) {
    if (!server.wait_for_output("Server listening on 127.0.0.1:", runTimeLimit())) return 0;
    std::smatch port;
    const std::string out = server.output_so_far();
    if (!std::regex_search(out, port, std::regex("Server listening on 127\\.0\\.0\\.1:(\\d+)\n")))
        return 0;
    return std::stoi(port[1].str());
}

void sendCommands(int port, const std::vector<std::string>& commands) {
    const int session = loopback_client::connectTo(port);
    ASSERT_GE(session, 0);
    int type = 0;
    std::string reply;
    bool open = loopback_client::sendPacket(session, HELLO_SCS, "") &&
                loopback_client::receivePacket(session, &type, &reply);
    for (const std::string& command : commands)
        open = open && loopback_client::sendPacket(session, CMD, command) &&
               loopback_client::receivePacket(session, &type, &reply);
    close(session);
}

// Runs gridsim with the arguments under a file-size limit, a server run to
// the end that `ending` brings about.
ChildRun runWithin(const std::vector<std::string>& arguments, long long fileSizeLimit,
                   const std::string& directory, const Ending& ending = {}) {
    ChildOptions options;
    options.workingDirectory = directory;
    options.timeLimitSeconds = runTimeLimit();
    options.fileSizeLimit = fileSizeLimit;
    Child child(programPath("gridsim"), arguments, options);
    if (std::find(arguments.begin(), arguments.end(), "-server") != arguments.end()) {
        const int port = listeningPort(child);
        EXPECT_NE(port, 0) << child.output_so_far();
        if (port != 0 && ending.signal != 0) child.send(ending.signal);
        if (port != 0 && !ending.commands.empty()) sendCommands(port, ending.commands);
    }
    return child.finish();
}

struct KeptCase {
    const char* what;
    const char* method;
    std::vector<std::string> arguments;  // beside -f and -r
    Ending ending;
    long long fileSizeLimit;  // the program's RLIMIT_FSIZE
    int code;
    const char* message;  // what its log says (empty: not looked at)
};

// Each case with a file of an earlier run at the result path, which it
// keeps byte for byte, and without one, where it leaves none; nothing else
// is left in the directory.
TEST_F(ModelRuns, ARunThatDoesNotStartOrCannotWriteItsHeaderKeepsTheFileThere) {
    shortSettings(directory);
    shortSettings(directory, "kinsol");
    const std::string result = directory + "/result.mat";
    const std::vector<std::string> server{"-server", "127.0.0.1:0"};
    const std::string refusedH = "setParameterValues({\"gen1_1_25d4.machine.H\", -1})";
    const KeptCase cases[] = {
        {"a server run ended by SIGINT before its start",
         "dassl",
         server,
         {SIGINT, {}},
         kRunFileSizeLimit,
         22,
         ""},
        {"a server run ended by SIGTERM before its start",
         "dassl",
         server,
         {SIGTERM, {}},
         kRunFileSizeLimit,
         22,
         ""},
        {"a server run stopped after an initialisation asked for",
         "dassl",
         server,
         {0, {"initializeSimulation()", "stopSimulation()"}},
         kRunFileSizeLimit,
         22,
         ""},
        // The change wakes the run, which initialises with it, unless the
        // start comes first: either refuses it.
        {"a server run started with an inertia it refuses",
         "dassl",
         server,
         {0, {refusedH, "startSimulation()"}},
         kRunFileSizeLimit,
         30,
         "gen1_1_25d4.machine.H = -1 s is negative"},
        {"a steady-state server run stopped after an initialisation asked for",
         "kinsol",
         server,
         {0, {"initializeSimulation()", "stopSimulation()"}},
         kRunFileSizeLimit,
         22,
         ""},
        // The class header, the first matrix, does not fit (nor does the log).
        {"a header beyond the file-size limit at its first matrix", "dassl", {}, {}, 100, 103, ""},
        // The header's parameters ("data_1", which ends at 841 kB) do not fit.
        {"a header beyond the file-size limit at its parameters",
         "dassl",
         {},
         {},
         840000,
         103,
         "Failed to write matrix data_1 to file "},
        // The state matrix of the linearisation (84 x 84) does not fit.
        {"a linearisation beyond the file-size limit",
         "dassl",
         {"-i"},
         {},
         30000,
         103,
         "Failed to write matrix A to file "},
        // Its text form, and the default custom initialisation it writes.
        {"a linearisation as text beyond the file-size limit",
         "dassl",
         {"-i", "-t"},
         {},
         5000,
         103,
         "Could not write file: "},
        {"a default custom initialisation beyond the file-size limit",
         "dassl",
         {"-i", "-ci"},
         {},
         5000,
         103,
         "Failed to create initialization file: "},
    };
    for (const KeptCase& c : cases) {
        for (const bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (earlier ? ", over an earlier file" : ", no file"));
            if (earlier) std::ofstream(result, std::ios::binary) << kEarlier;
            const std::string settings = directory + "/" + c.method + ".sim";
            std::vector<std::string> arguments{"-f", settings, "-r", result};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            const ChildRun r = runWithin(arguments, c.fileSizeLimit, directory, c.ending);
            EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
            if (*c.message != '\0') {
                EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
            }
            if (earlier) {
                EXPECT_TRUE(readText(result) == kEarlier) << "the earlier file was replaced";
                EXPECT_EQ(entries(directory),
                          (std::vector<std::string>{"dassl.sim", "kinsol.sim", "result.mat"}));
            } else {
                EXPECT_FALSE(exists(result));
                EXPECT_EQ(entries(directory),
                          (std::vector<std::string>{"dassl.sim", "kinsol.sim"}));
            }
            std::remove(result.c_str());
        }
    }
}

// A run whose header fits the file-size limit and whose rows do not writes
// the rows that fit, readable, in the place of an earlier file.
TEST_F(ModelRuns, ARunWhoseRowsDoNotFitKeepsThoseThatDo) {
    const std::string settings = shortSettings(directory);
    const std::string plain = directory + "/plain.mat";
    const ChildRun p = runWithin({"-f", settings, "-r", plain}, kRunFileSizeLimit, directory);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    const ResultContents whole = readResult(plain);
    ASSERT_GE(whole.data2.size(), 3u);

    const std::string result = directory + "/result.mat";
    // Room for the header and two and a half rows.
    ASSERT_EQ(whole.data2Type, matfile::kKindDouble);
    const int64_t rowBytes = static_cast<int64_t>(whole.data2.front().size() * sizeof(double));
    const int64_t header = whole.fileSize - static_cast<int64_t>(whole.data2.size()) * rowBytes;
    std::ofstream(result, std::ios::binary) << kEarlier;
    const ChildRun cut =
        runWithin({"-f", settings, "-r", result}, header + 5 * rowBytes / 2, directory);
    EXPECT_EQ(cut.exitCode, 103) << cut.out << cut.err;
    const ResultContents rows = readResult(result);
    ASSERT_EQ(rows.data2.size(), 2u);
    EXPECT_EQ(rows.data2[1], whole.data2[1]);
    EXPECT_EQ(entries(directory),
              (std::vector<std::string>{"dassl.sim", "plain.mat", "result.mat"}));
}

// A server run that a front end starts writes the plain run's file in the
// place of an earlier one.
TEST_F(ModelRuns, AStartedServerRunWritesThePlainRunsFile) {
    const std::string settings = shortSettings(directory);
    const std::string plain = directory + "/plain.mat";
    const ChildRun p = runWithin({"-f", settings, "-r", plain}, kRunFileSizeLimit, directory);
    ASSERT_EQ(p.exitCode, 0) << p.out << p.err;
    const std::string result = directory + "/result.mat";
    std::ofstream(result, std::ios::binary) << kEarlier;
    const ChildRun served = runWithin({"-f", settings, "-r", result, "-server", "127.0.0.1:0"},
                                      kRunFileSizeLimit, directory, {0, {"startSimulation()"}});
    EXPECT_EQ(served.exitCode, 0) << served.out << served.err;
    EXPECT_TRUE(readText(result) == readText(plain)) << "the served run wrote another file";
    EXPECT_EQ(entries(directory),
              (std::vector<std::string>{"dassl.sim", "plain.mat", "result.mat"}));
}

}  // namespace
}  // namespace ieee14runs
