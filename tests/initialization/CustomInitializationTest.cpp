// The custom-initialisation file on the mass-spring-damper model: the
// default file, reading and resolving, the refusals of bad files, and the
// minimisation towards the fixed entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/simulation/initialization/CustomInitialization.h"
#include "tests/initialization/SpringDamperExpected.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/FifoWithoutWriter.h"
#include "tests/support/ModelInstanceFixture.h"

namespace {

enum { X, V };

class CustomInitializationTest : public ModelInstanceFixture {
protected:
    void SetUp() override {
        ModelInstanceFixture::SetUp();
        setVerbosity(LOG_VERBOSE, LOG_INIT);
    }

    std::string write(const std::string& text) {
        const std::string name = dir + "/ci" + std::to_string(files++) + ".xml";
        std::ofstream(name) << text;
        return name;
    }

    static std::string read(const std::string& name) {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The code with which reading the file ends (0 when it is read).
    int load(const std::string& name) {
        try {
            CustomInitialization custom(name, sim);
            return 0;
        } catch (const TerminateSimulationException& e) {
            log += e.message + "\n";
            return e.code;
        }
    }

    int files = 0;
};

const char* const defaultFile = springDamperDefaultFile;

TEST_F(CustomInitializationTest, DefaultFileListsEveryVariableInOrder) {
    // The free entries hold the current values, so that the minimisation of
    // the file read back starts where the model is.
    const std::string name = dir + "/default.xml";
    sim->states[X] = 0.1;
    sim->states[V] = 0.0;
    sim->outputVars[0] = 0.6;
    ASSERT_TRUE(writeDefaultCustomInitializationFile(sim, name));
    EXPECT_EQ(read(name), defaultFile);

    // A free parameter is listed after the derivatives; names are escaped so
    // that the file reads back.
    // Values are written so that they read back exactly.
    const unsigned char fixedParameters[] = {1, 0, 1};
    const char* const names[] = {"m", "c&\"<d>\"", "k"};
    sim->parametersFixed = fixedParameters;
    sim->parametersNames = names;
    sim->parameters[1] = 0.1 + 0.2;
    sim->states[V] = -1.5e-300;
    ASSERT_TRUE(writeDefaultCustomInitializationFile(sim, name));
    const std::string text = read(name);
    EXPECT_NE(text.find("<data size=\"7\">"), std::string::npos) << text;
    EXPECT_NE(text.find("type=\"derivative\"/>\n\t<elem variable=\"c&amp;&quot;&lt;d&gt;&quot;\" "
                        "value=\"0.30000000000000004\" fixed=\"false\" type=\"parameter\"/>\n\t"
                        "<elem variable=\"F\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"v\" value=\"-1.5e-300\""), std::string::npos) << text;
    sim->parameters[1] = 0.0;
    sim->states[V] = 0.0;
    ASSERT_EQ(load(name), 0) << log;
    EXPECT_TRUE(logged("Found parameter c&\"<d>\" = 0.3, fixed = false")) << log;
    EXPECT_EQ(sim->parameters[1], 0.1 + 0.2);
    EXPECT_EQ(sim->states[V], -1.5e-300);

    EXPECT_FALSE(writeDefaultCustomInitializationFile(sim, dir + "/missing/dir/ci.xml"));
    EXPECT_TRUE(logged("Failed to create initialization file: " + dir + "/missing/dir/ci.xml"));
}

TEST_F(CustomInitializationTest, ReadingResolvesAndWritesEveryEntry) {
    const std::string name =
        write("<data size=\"5\">"
              "<elem variable=\"x\" value=\"0.75\" fixed=\"True\" type=\"state\"/>"
              "<elem variable=\"der(v)\" value=\"-1.5\" fixed=\"true\"/>"
              "<elem variable=\"k\" value=\"9\" fixed=\"false\"/>"
              "<elem variable=\"F\" value=\"4\" fixed=\"true\"/>"
              "<elem variable=\"a\" value=\"1e-3\" fixed=\"false\"/>"
              "</data>");
    CustomInitialization custom(name, sim);
    ASSERT_EQ(custom.entries().size(), 5u);
    EXPECT_EQ(custom.declaredSize(), 5);
    // Only "true" exactly is fixed.
    EXPECT_EQ(custom.freeCount(), 3);
    const int kinds[] = {CUSTOM_INIT_STATE, CUSTOM_INIT_DERIVATIVE, CUSTOM_INIT_PARAMETER,
                         CUSTOM_INIT_INPUT, CUSTOM_INIT_OUTPUT};
    const int64_t indices[] = {0, 1, 2, 0, 0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(custom.entries()[i].kind, kinds[i]) << i;
        EXPECT_EQ(custom.entries()[i].index, indices[i]) << i;
    }
    EXPECT_EQ(sim->states[X], 0.75);
    EXPECT_EQ(sim->statesDerivatives[V], -1.5);
    EXPECT_EQ(sim->parameters[2], 9.0);
    EXPECT_EQ(sim->inputVars[0], 4.0);
    EXPECT_EQ(sim->outputVars[0], 1e-3);
    for (const char* line :
         {"Found state x = 0.75, fixed = false", "Found derivative der(v) = -1.5, fixed = true",
          "Found parameter k = 9, fixed = false", "Found input F = 4, fixed = true",
          "Found output a = 0.001, fixed = false"})
        EXPECT_TRUE(logged(line)) << line << "\n" << log;
}

TEST_F(CustomInitializationTest, BadFilesEndWithAClearErrorAndTheirCode) {
    // What is no regular file is refused: a FIFO would block an open that
    // waits for a writer, a device such as /dev/zero never end. A file
    // beyond 16 MiB is refused before it is read. (A reader that let them
    // pass fails here and ends: the FIFO gets a writer after the time limit,
    // and /dev/null is a device that ends.)
    const std::string fifo = dir + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = write("<data size=\"0\"/>");
    ASSERT_EQ(truncate(large.c_str(), (16 << 20) + 1), 0);
    const struct {
        const char* path;
        int code;
        const char* message;
    } special[] = {
        {"/dev/null", 103, "Initialization file is not a regular file: /dev/null"},
        {fifo.c_str(), 103, "Initialization file is not a regular file: "},
        {dir.c_str(), 103, "Initialization file is not a regular file: "},
        {large.c_str(), 11,
         "holds 16777217 bytes, more than the 16777216 bytes an initialization file may hold."},
    };
    for (const auto& c : special) {
        log.clear();
        const int code = withoutWriter(c.path, [&] { return load(c.path); });
        EXPECT_EQ(code, c.code) << c.path << "\n" << log;
        EXPECT_TRUE(logged(c.message)) << c.message << "\n" << log;
    }

    const struct {
        const char* text;  // null: no file at all
        int code;
        const char* message;
    } cases[] = {
        {nullptr, 103, "Failed to open initialization file: "},
        {"<data size=\"2\"><elem variable=\"x\" value=\"1\" fixed=\"true\"/>", 11,
         "Error in initialization file "},
        {"<data size=\"1\"><elem variable=\"y\" value=\"1\" fixed=\"true\"/></data>", 101,
         "Custom initialization variable not found: y"},
        // Fewer entries than declared: the first missing one has no name.
        {"<data size=\"2\"><elem variable=\"x\" value=\"1\" fixed=\"true\"/></data>", 101,
         "Custom initialization variable not found: \n"},
        {"<data size=\"1\"><elem variable=\"x\" value=\"1\" fixed=\"true\"/>"
         "<elem variable=\"v\" value=\"1\" fixed=\"true\"/></data>",
         11, "More \"elem\" elements in initial values file than its declared size 1."},
        {"<elem variable=\"x\" value=\"1\" fixed=\"true\"/>", 11,
         "More \"elem\" elements in initial values file than its declared size 0."},
        {"<data><elem variable=\"x\" value=\"1\" fixed=\"true\"/></data>", 11,
         "Missing attribute \"size\" of element \"data\" in initial values file."},
        {"<data size=\"3x\"></data>", 11, "Incorrect size specified in initial values file: 3x"},
        {"<data size=\"\"></data>", 11, "Incorrect size specified in initial values file: "},
        {"<data size=\"-1\"></data>", 11,
         "Size specified in initial values file is out of range: -1"},
        {"<data size=\"100000000000000000000\"></data>", 11,
         "Size specified in initial values file is out of range: 100000000000000000000"},
        // More entries than a file of this length can hold.
        {"<data size=\"1000000000\"></data>", 11,
         "Size specified in initial values file is out of range: 1000000000"},
        {"<data size=\"1\"><elem value=\"1\" fixed=\"true\"/></data>", 11,
         "Missing attribute \"variable\" of element \"elem\""},
        {"<data size=\"1\"><elem variable=\"x\" fixed=\"true\"/></data>", 11,
         "Missing attribute \"value\" of element \"elem\""},
        {"<data size=\"1\"><elem variable=\"x\" value=\"1\"/></data>", 11,
         "Missing attribute \"fixed\" of element \"elem\""},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::string name = c.text != nullptr ? write(c.text) : dir + "/none.xml";
        EXPECT_EQ(load(name), c.code) << (c.text ? c.text : "no file") << "\n" << log;
        EXPECT_TRUE(logged(c.message)) << c.message << "\n" << log;
    }
}

// A file that grows while it is read was read without end: /proc/self/pagemap
// says it holds nothing and reads on for hundreds of gigabytes. It is
// refused one byte beyond the limit.
TEST_F(CustomInitializationTest, AFileThatGrowsWhileItIsReadIsRefusedAtTheLimit) {
    if (access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no /proc/self/pagemap";
    EXPECT_EXIT(
        {
            limitAddressSpaceTo2GiB();
            const int code = load("/proc/self/pagemap");
            std::fputs(log.c_str(), stderr);
            std::exit(code);
        },
        testing::ExitedWithCode(11),
        "Initialization file /proc/self/pagemap holds 16777217 bytes, more than the 16777216 "
        "bytes an initialization file may hold\\.");
}

// A file whose read fails (address 0 of /proc/self/mem is not mapped) ends
// the reading with 103.
TEST_F(CustomInitializationTest, AFileWhoseReadFailsEndsWithItsCode) {
    if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
    EXPECT_EQ(load("/proc/self/mem"), 103) << log;
    EXPECT_TRUE(logged("Read error.")) << log;
}

TEST_F(CustomInitializationTest, OtherElementsAreReportedAndASecondDataStartsOver) {
    const std::string name =
        write("<data size=\"1\"><elem variable=\"x\" value=\"1\" fixed=\"true\"/><note/>"
              "<data size=\"1\"><elem variable=\"v\" value=\"2\" fixed=\"true\"/></data></data>");
    CustomInitialization custom(name, sim);
    EXPECT_TRUE(logged("Incorrect input file.")) << log;
    ASSERT_EQ(custom.entries().size(), 1u);
    EXPECT_EQ(custom.entries()[0].variable, "v");
}

TEST_F(CustomInitializationTest, MinimizationMeetsTheFixedEntries) {
    // At rest with F = 4 the spring holds x = F / k = 0.5.
    std::string text = defaultFile;
    text.replace(text.find("\"F\" value=\"0\""), 13, "\"F\" value=\"4\"");
    CustomInitialization custom(write(text), sim);
    custom.run(sim);
    EXPECT_NEAR(sim->states[X], 0.5, 1e-6);
    EXPECT_NEAR(sim->states[V], 0.0, 1e-6);
    EXPECT_NEAR(sim->statesDerivatives[V], 0.0, 1e-6);
    EXPECT_TRUE(logged(" x = 0.5\n")) << log;
    EXPECT_TRUE(logged("Residual value ")) << log;
}

// The optimiser's memory grows with the square of the free entries (100,000
// of them would take 600 GB) and its own work between two evaluations with
// their cube: beyond 256 the minimisation is refused before it allocates.
TEST_F(CustomInitializationTest, TooManyFreeEntriesAreRefusedBeforeTheOptimizerRuns) {
    for (const int n : {257, 100000}) {
        std::string text = "<data size=\"" + std::to_string(n + 1) +
                           "\"><elem variable=\"der(x)\" value=\"0\" fixed=\"true\"/>";
        for (int i = 0; i < n; ++i) text += "<elem variable=\"v\" value=\"0\" fixed=\"false\"/>";
        CustomInitialization custom(write(text + "</data>"), sim);
        try {
            custom.run(sim);
            ADD_FAILURE() << n << " free entries were minimised";
        } catch (const TerminateSimulationException& e) {
            EXPECT_EQ(e.code, 44);
            EXPECT_EQ(e.message, "Too many free variables for the initialization's optimizer: " +
                                     std::to_string(n) + ", at most 256.");
        }
    }
}

TEST_F(CustomInitializationTest, FewerThanTwoFreeEntriesStillEvaluateAndReport) {
    // No free entry: the model is evaluated once at the file's values.
    CustomInitialization fixedOnly(
        write("<data size=\"2\"><elem variable=\"x\" value=\"0.5\" fixed=\"true\"/>"
              "<elem variable=\"der(v)\" value=\"1\" fixed=\"true\"/></data>"),
        sim);
    fixedOnly.run(sim);
    // der(v) = (2 - 8 * 0.5) / 2 = -1, target 1.
    EXPECT_TRUE(logged(" der(v) = -1\nResidual value 4\n")) << log;

    // One free entry: the velocity that makes der(x) = 0.25.
    log.clear();
    CustomInitialization one(
        write("<data size=\"2\"><elem variable=\"v\" value=\"0\" fixed=\"false\"/>"
              "<elem variable=\"der(x)\" value=\"0.25\" fixed=\"true\"/></data>"),
        sim);
    one.run(sim);
    EXPECT_NEAR(sim->states[V], 0.25, 1e-4) << log;
}

// A point where the model gives no number (here a free entry that is nan)
// counts as a failed evaluation: the optimisers cannot compare NaN, and
// counting it as a residual would use all the simplex's 500,000 evaluations,
// NEWUOA's 50,000 (about 6,000 and a few hundred as a failure), and report
// the residual nan.
TEST_F(CustomInitializationTest, ResidualsThatAreNoNumberCountAsFailed) {
    setVerbosity(LOG_DEBUG, LOG_INIT);
    const struct {
        const char* optimizer;
        const char* entries;  // the free ones; der(v) = 0 is fixed
        int size;
    } cases[] = {
        {"simplex", "<elem variable=\"x\" value=\"nan\" fixed=\"false\"/>", 2},
        {"NEWUOA",
         "<elem variable=\"x\" value=\"nan\" fixed=\"false\"/>"
         "<elem variable=\"v\" value=\"0\" fixed=\"false\"/>",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.optimizer);
        log.clear();
        CustomInitialization custom(
            write("<data size=\"" + std::to_string(c.size) + "\">" + c.entries +
                  "<elem variable=\"der(v)\" value=\"0\" fixed=\"true\"/></data>"),
            sim);
        custom.run(sim);
        EXPECT_TRUE(logged("Residual value 1e+10\n")) << log.substr(log.size() - 300);
        int evaluations = 0;
        for (size_t at = log.find("Current residual = "); at != std::string::npos;
             at = log.find("Current residual = ", at + 1))
            ++evaluations;
        EXPECT_LT(evaluations, 10000);
    }
}

}  // namespace
