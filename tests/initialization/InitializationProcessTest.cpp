// The linearisation, custom-initialisation, steady-state and optimisation
// modes of the test-model programs run as processes, with the MAT files
// read back by scipy.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/initialization/SpringDamperExpected.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResultReader.h"
#include "tests/support/ScipyResult.h"

namespace {

// Starts model programs as child processes and judges them by exit code, output text and the files
// they leave. The fixture gives a test its scratch directory; settings() puts an edited copy of a
// model's settings there, and run() starts the program with the result file usually named in the
// same directory. MAT results come back through readMatrices or readTrajectories, the text form
// through skeleton. Both spring-damper linearisation tests compare against the one springDamper
// table, so a change to that model's constants must be carried over to it.
std::string modelDirectory(const std::string& model) {
    return std::string(GRIDSIM_BINARY_DIR) + "/tests/models/" + model;
}

std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A matrix as scipy reads it: rows, columns, elements row by row.
struct Matrix {
    int rows = 0;
    int columns = 0;
    std::vector<double> values;
};

// The matrices of a MAT file by name.
std::map<std::string, Matrix> readMatrices(const std::string& file) {
    std::map<std::string, Matrix> matrices;
    for (const auto& line : scipyLines("tests/initialization/read_matrices.py", file, {})) {
        // The first two numbers are the dimensions, so a shorter line cannot be indexed below. A
        // line with just the dimensions is kept as a matrix without elements.
        if (line.second.size() < 2) continue;
        Matrix m;
        m.rows = static_cast<int>(line.second[0]);
        m.columns = static_cast<int>(line.second[1]);
        m.values.assign(line.second.begin() + 2, line.second.end());
        matrices[line.first] = m;
    }
    return matrices;
}

// The closed-form matrices of the mass-spring-damper (m = 2, c = 0.6, k = 8).
const std::map<std::string, Matrix> springDamper = {
    {"A", {2, 2, {0.0, 1.0, -4.0, -0.3}}},
    {"B", {2, 1, {0.0, 0.5}}},
    {"C", {1, 2, {-4.0, -0.3}}},
    {"D", {1, 1, {0.5}}},
};

// Each test has a directory of its own, so fixed names such as lin.mat cannot collide between
// tests or pick up an earlier test's result.
class InitializationProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gridsim-init-XXXXXX";
        // mkdtemp fills in the X characters in place, which is why the pattern is a writable array
        // and dir is taken from it only after the call. A failure here is fatal, and gtest then
        // skips the test body.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // gtest calls this also after an ASSERT has ended the body early, so the scratch files go in
    // that case too.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    // Runs a model program in its directory (so that it finds its settings).
    ChildRun run(const std::string& model, const std::vector<std::string>& arguments) {
        return runChild(modelDirectory(model) + "/" + model, arguments, options(model));
    }
    static ChildOptions options(const std::string& model) {
        ChildOptions options;
        options.workingDirectory = modelDirectory(model);
        // The program is started by its full path but sees the name it would have when started by
        // hand from its own directory.
        options.argv0 = "./" + model;
        options.timeLimitSeconds = 120;
        return options;
    }

    // A copy of a model's settings file with texts replaced; returns its name.
    std::string settings(const std::string& model,
                         const std::vector<std::pair<std::string, std::string>>& replacements) {
        std::string text = readFile(modelDirectory(model) + "/" + model + ".sim");
        for (const auto& r : replacements) {
            // Only the first occurrence is replaced, and each replacement works on the text the
            // previous ones left. The search text must match the settings file exactly, down to
            // double spaces; a text that is not found fails the test, and the check below keeps
            // replace from throwing on npos.
            const size_t at = text.find(r.first);
            EXPECT_NE(at, std::string::npos) << r.first;
            if (at != std::string::npos) text.replace(at, r.first.size(), r.second);
        }
        // The counter keeps several copies of one model's settings apart: two calls for
        // overdetermined give overdetermined0.sim and overdetermined1.sim, which one test can use
        // side by side.
        const std::string name = file(model + std::to_string(variants++) + ".sim");
        std::ofstream(name) << text;
        return name;
    }

    std::string dir;
    int variants = 0;
};

std::string output(const ChildRun& r) {
    return "stdout: " + r.out + "\nstderr: " + r.err;
}

// The text form with every number replaced by '#', and the numbers in order.
std::string skeleton(const std::string& text, std::vector<double>* numbers) {
    // The raw string needs its own delimiter, because the pattern itself contains a closing
    // parenthesis followed by a quote. The single capture group is the number between the quotes,
    // without the expression around it.
    static const std::regex number(
        R"re(N\[ToExpression\[StringReplace\["([^"]*)", "e" -> "\*1\.0\*\^"\]\]\])re");
    std::string shape;
    auto begin = std::sregex_iterator(text.begin(), text.end(), number);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        // Copies the text between the previous match and this one, then the placeholder. Two
        // wrapped numbers 0.5 and 2 in {.., ..} thus give {#, #}, with 0.5 and 2 appended to
        // numbers.
        shape += text.substr(last, static_cast<size_t>(it->position()) - last) + "#";
        last = static_cast<size_t>(it->position() + it->length());
        // Numbers are appended, so the caller passes an empty vector. Text that does not start
        // with a number makes stod throw, which fails the test.
        numbers->push_back(std::stod((*it)[1]));
    }
    return shape + text.substr(last);
}

TEST_F(InitializationProcess, LinearizationMatchesTheClosedFormMatrices) {
    const ChildRun r = run("spring_damper", {"-i", "-r", file("lin.mat")});
    ASSERT_EQ(r.exitCode, 0) << output(r);
    const auto matrices = readMatrices(file("lin.mat"));
    ASSERT_EQ(matrices.size(), 4u);
    // A's second row is -k/m = -8/2 = -4 and -c/m = -0.6/2 = -0.3, and B's second element is 1/m =
    // 0.5. C and D repeat the second rows of A and B.
    for (const auto& expected : springDamper) {
        const Matrix& m = matrices.at(expected.first);
        EXPECT_EQ(m.rows, expected.second.rows) << expected.first;
        EXPECT_EQ(m.columns, expected.second.columns) << expected.first;
        // Fatal, unlike the checks of the dimensions, because the loop below indexes both vectors
        // up to this size.
        ASSERT_EQ(m.values.size(), expected.second.values.size()) << expected.first;
        for (size_t i = 0; i < m.values.size(); ++i)
            EXPECT_NEAR(m.values[i], expected.second.values[i], 1e-5) << expected.first << i;
    }
}

TEST_F(InitializationProcess, TextFormIsOneStateSpaceExpression) {
    const ChildRun r = run("spring_damper", {"-i", "-t", "-r", file("lin.txt")});
    ASSERT_EQ(r.exitCode, 0) << output(r);
    std::vector<double> numbers;
    // The layout is compared exactly and the numbers separately with a tolerance, since difference
    // quotients do not give the closed-form digits exactly.
    EXPECT_EQ(skeleton(readFile(file("lin.txt")), &numbers),
              "StateSpaceModel[{\n{{#, #}, {#, #}}, {{#}, {#}}, {{#, #}}, {{#}}}]\n");
    std::vector<double> expected;
    // Flattens the table in the order in which the text form lists the matrices, row by row: 4 + 2
    // + 2 + 1 = 9 numbers.
    for (const char* name : {"A", "B", "C", "D"})
        for (double v : springDamper.at(name).values) expected.push_back(v);
    ASSERT_EQ(numbers.size(), expected.size());
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_NEAR(numbers[i], expected[i], 1e-5) << i;
}

TEST_F(InitializationProcess, ModelWithoutInputsAndOutputsHasOnlyA) {
    ChildRun r = run("oscillator", {"-i", "-r", file("osc.mat")});
    ASSERT_EQ(r.exitCode, 0) << output(r);
    const auto matrices = readMatrices(file("osc.mat"));
    ASSERT_EQ(matrices.size(), 1u);
    const Matrix& a = matrices.at("A");
    // Row by row, the matrix of der(x) = v and der(v) = -x.
    const double expected[] = {0.0, 1.0, -1.0, 0.0};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(a.values[i], expected[i], 1e-5) << i;

    r = run("oscillator", {"-i", "-t", "-r", file("osc.txt")});
    ASSERT_EQ(r.exitCode, 0) << output(r);
    std::vector<double> numbers;
    // Without inputs B still has one empty row for each of the two states, while C and D, without
    // outputs, have no rows at all.
    EXPECT_EQ(skeleton(readFile(file("osc.txt")), &numbers),
              "StateSpaceModel[{\n{{#, #}, {#, #}}, {{}, {}}, {}, {}}]\n");
}

TEST_F(InitializationProcess, LinearizationRefusesAStepThatIsNoPositiveFiniteNumber) {
    // The tolerance is the difference step: every one of these gave matrices
    // of NaN and exit 0.
    const struct {
        const char* tolerance;
        const char* message;
    } cases[] = {
        {"0", "The tolerance (0) must be greater than 0."},
        {"-1e-06", "The tolerance (-1e-06) must be greater than 0."},
        {"nan", "The tolerance (nan) must be greater than 0."},
        {"inf", "The tolerance (inf) must be finite."},
    };
    // NaN is not greater than 0 and so shares the message of zero and negative values; infinity is
    // greater than 0 and needs the separate message about being finite.
    for (const auto& c : cases) {
        const std::string edited =
            settings("spring_damper",
                     {{"tolerance=\"1e-06\"", std::string("tolerance=\"") + c.tolerance + "\""}});
        const ChildRun r = run("spring_damper", {"-f", edited, "-i", "-t", "-r", file("lin.txt")});
        EXPECT_EQ(r.exitCode, 12) << c.tolerance << "\n" << output(r);
        EXPECT_TRUE(contains(r.err, c.message)) << output(r);
        // The refusal must come before the result file is created. All cases share this name, so a
        // file left by one would also fail the later ones.
        EXPECT_FALSE(std::ifstream(file("lin.txt")).good()) << c.tolerance;
    }
}

TEST_F(InitializationProcess, UnwritableOutputEndsWith103) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        // A name where no file can be created is refused before the mode runs.
        {{"-i", "-t", "-r", "/nonexistent/dir/lin.txt"},
         "Result file cannot be created: /nonexistent/dir/lin.txt (No such file or directory)"},
        {{"-i", "-r", "/nonexistent/dir/lin.mat"}, "Result file cannot be created: "},
        {{"-i", "-ci", "-r", "/nonexistent/dir/ci.xml"}, "Result file cannot be created: "},
        {{"-i", "-r", "/dev/null"}, "Result file is not a regular file: /dev/null"},
        {{"-i", "-ci"}, "Failed to create initialization file: "},
    };
    // The last case names no result file, so its error comes from writing the default
    // initialization file and not from the check of the result name.
    for (const auto& c : cases) {
        const ChildRun r = run("spring_damper", c.arguments);
        EXPECT_EQ(r.exitCode, 103) << c.message << "\n" << output(r);
        EXPECT_TRUE(contains(r.err, c.message)) << output(r);
    }
}

TEST_F(InitializationProcess, CustomInitializationFileIsWrittenAndReadBack) {
    // Without a file name after it, -ci writes the default file to the -r name. With a name, as in
    // the second run below, it reads that file and -r takes the linearisation's matrices.
    ChildRun r = run("spring_damper", {"-i", "-ci", "-r", file("ci.xml")});
    ASSERT_EQ(r.exitCode, 0) << output(r);
    const std::string text = readFile(file("ci.xml"));
    EXPECT_EQ(text, springDamperDefaultFile);

    // Read back with the force raised to 4: the linearisation runs at rest
    // at x = F / k = 0.5.
    std::string edited = text;
    // 13 is the length of the replaced text, quotes included. The rest of the file stays as the
    // program wrote it.
    edited.replace(edited.find("\"F\" value=\"0\""), 13, "\"F\" value=\"4\"");
    std::ofstream(file("ci4.xml")) << edited;
    r = run("spring_damper",
            {"-i", "-ci", file("ci4.xml"), "-r", file("lin.mat"), "-v3", "-ls", "init"});
    ASSERT_EQ(r.exitCode, 0) << output(r);
    EXPECT_TRUE(contains(r.out, "Running custom initialization...")) << output(r);
    EXPECT_TRUE(contains(r.out, "] x = 0.5\n")) << output(r);
    EXPECT_TRUE(contains(r.out, "] F = 4\n")) << output(r);
    EXPECT_TRUE(contains(r.out, "Residual value ")) << output(r);
    EXPECT_EQ(readMatrices(file("lin.mat")).size(), 4u);
}

// A minimisation that would run for many seconds (the two fixed entries
// contradict each other and no free entry moves them) logs its progress and
// ends at a user interrupt within one evaluation, with 22.
TEST_F(InitializationProcess, UserInterruptEndsTheCustomMinimization) {
    // The declared size 258 is the two fixed entries plus 256 free ones, the most the minimisation
    // accepts. Whether x is 1 or 2, one target is met and the other missed by 1, so the sum of
    // squares is 1 everywhere and no step improves it.
    std::string text = "<data size=\"258\"><elem variable=\"x\" value=\"1\" fixed=\"true\"/>"
                       "<elem variable=\"x\" value=\"2\" fixed=\"true\"/>";
    for (int i = 0; i < 256; ++i)
        text += "<elem variable=\"v\" value=\"" + std::to_string(i) + "\" fixed=\"false\"/>";
    std::ofstream(file("flat.xml")) << text + "</data>";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Child child(modelDirectory("oscillator") + "/oscillator",
                    {"-i", "-ci", file("flat.xml"), "-r", file("lin.mat"), "-v4", "-ls", "init"},
                    options("oscillator"));
        // The signal is sent only once progress has been logged, so that it meets a running
        // minimisation and not the program's start. The progress lines need the -v4 level.
        ASSERT_TRUE(child.wait_for_output(" evaluations, least residual 1", 60.0))
            << child.output_so_far();
        ASSERT_TRUE(child.send(signal));
        // An interrupt takes milliseconds; the minimisation would go on for
        // another 10 s.
        ASSERT_TRUE(child.wait_for_end(5)) << "the interrupt did not end the minimisation";
        const ChildRun r = child.finish();
        EXPECT_EQ(r.exitCode, 22) << output(r);
        // The final report must be missing: its presence would mean that the minimisation had
        // finished by itself.
        EXPECT_FALSE(contains(r.out, "Residual value")) << output(r);
    }
}

TEST_F(InitializationProcess, BadCustomInitializationFilesEndWithAClearError) {
    const struct {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"<data size=\"1\"><elem variable=\"y\" value=\"1\" fixed=\"true\"/></data>", 101,
         "Custom initialization variable not found: y"},
        {"<data size=\"1\"><elem variable=\"x\" value=\"1\"", 11, "Error in initialization file "},
        {"<data size=\"-3\"></data>", 11,
         "Size specified in initial values file is out of range: -3"},
        {"<data size=\"1\"><elem variable=\"x\" value=\"1\" fixed=\"true\"/>"
         "<elem variable=\"v\" value=\"1\" fixed=\"true\"/></data>",
         11, "More \"elem\" elements in initial values file than its declared size 1."},
    };
    for (const auto& c : cases) {
        // The temporary stream truncates the previous case's text and is closed at the end of the
        // statement, so the child reads the complete file.
        std::ofstream(file("bad.xml")) << c.text;
        const ChildRun r =
            run("spring_damper", {"-i", "-ci", file("bad.xml"), "-r", file("x.mat")});
        EXPECT_EQ(r.exitCode, c.code) << c.text << "\n" << output(r);
        EXPECT_TRUE(contains(r.err, c.message)) << c.message << "\n" << output(r);
    }
    const ChildRun r = run("spring_damper", {"-i", "-ci", file("none.xml"), "-r", file("x.mat")});
    EXPECT_EQ(r.exitCode, 103) << output(r);
    EXPECT_TRUE(contains(r.err, "Failed to open initialization file: " + file("none.xml")));
}

TEST_F(InitializationProcess, SteadyStateOfTheDrivenSpring) {
    // Choosing kinsol as the method replaces the time integration by a search for the point where
    // the derivatives vanish.
    const std::string steady =
        settings("spring_damper", {{"method=\"dassl\"", "method=\"kinsol\""}});
    ChildRun r = run("spring_damper", {"-f", steady, "-r", file("steady.mat")});
    ASSERT_EQ(r.exitCode, 0) << output(r);
    EXPECT_TRUE(contains(r.out, "Number of non linear solver iterations: ")) << output(r);
    EXPECT_TRUE(contains(r.out, "Number of function evaluations: ")) << output(r);
    auto result = readTrajectories(file("steady.mat"), {"Time", "x", "v", "der(v)"});
    // A steady state is stored as a single point. With the force 2 and k = 8 it lies at x = 2 / 8
    // = 0.25.
    ASSERT_EQ(result["Time"].size(), 1u);
    EXPECT_NEAR(result["x"][0], 0.25, 1e-6);
    EXPECT_NEAR(result["v"][0], 0.0, 1e-6);
    EXPECT_NEAR(result["der(v)"][0], 0.0, 1e-6);

    // Without the spring the driven mass never comes to rest.
    const std::string free =
        settings("spring_damper", {{"method=\"dassl\"", "method=\"kinsol\""},
                                   {"name=\"k\"  value=\"8\"", "name=\"k\"  value=\"0\""}});
    // With k = 0, der(x) = 0 asks for v = 0 while der(v) = 0 asks for 0.6 v = 2, so no solution
    // exists.
    r = run("spring_damper", {"-f", free, "-r", file("free.mat")});
    EXPECT_EQ(r.exitCode, 100) << output(r);
    // The text stops at the prefix KIN_, so the test does not depend on which of KINSOL's codes
    // ends the search.
    EXPECT_TRUE(contains(r.err, "KINSOL solver failed with error code KIN_")) << output(r);
    // KINSOL's own account of the failure comes through the log.
    EXPECT_TRUE(contains(r.err, "[KINSOL] KINSol: ")) << output(r);
    EXPECT_FALSE(contains(r.err, "[KINSOL ERROR]")) << output(r);
    // The failed run must still leave a readable result file with one point.
    result = readTrajectories(file("free.mat"), {"Time", "x"});
    EXPECT_EQ(result["Time"].size(), 1u);
}

TEST_F(InitializationProcess, OptimizersReachTheKnownMinimum) {
    for (const char* method : {"newuoa", "simplex"}) {
        const ChildRun r =
            run("overdetermined", {"-im", method, "-r", file(std::string(method) + ".mat")});
        ASSERT_EQ(r.exitCode, 0) << method << "\n" << output(r);
        auto result = readTrajectories(file(std::string(method) + ".mat"), {"x1", "x2", "p"});
        // The first stored value is the one the initialization arrived at.
        EXPECT_NEAR(result["x1"].front(), 1.0, 1e-4) << method;
        EXPECT_NEAR(result["x2"].front(), 2.0, 1e-4) << method;
        EXPECT_NEAR(result["p"].front(), 0.5, 1e-4) << method;
    }
}

TEST_F(InitializationProcess, InconsistentOrFailingInitialSystemEndsWithItsCode) {
    // The optimiser test above solves the system with target 3. With 4 no point meets all the
    // initial equations, and either optimiser must end with 40 instead of accepting its best
    // compromise.
    const std::string inconsistent = settings(
        "overdetermined", {{"name=\"target\"  value=\"3\"", "name=\"target\"  value=\"4\""}});
    const std::string strict = settings(
        "overdetermined", {{"name=\"strict\"  value=\"0\"", "name=\"strict\"  value=\"1\""}});
    const struct {
        std::string settings;
        const char* method;
        int code;
        const char* message;
    } cases[] = {
        {inconsistent, "newuoa", 40, "Overdetermined system of initial equations is inconsistent."},
        {inconsistent, "simplex", 40,
         "Overdetermined system of initial equations is inconsistent."},
        // A model error inside NEWUOA's callbacks reaches the run unharmed.
        {strict, "newuoa", 43, "Invalid domain, sqrt(x1)"},
    };
    for (const auto& c : cases) {
        const ChildRun r =
            run("overdetermined", {"-f", c.settings, "-im", c.method, "-r", file("od.mat")});
        EXPECT_EQ(r.exitCode, c.code) << c.method << "\n" << output(r);
        EXPECT_TRUE(contains(r.err, c.message)) << c.message << "\n" << output(r);
    }
}

}  // namespace
