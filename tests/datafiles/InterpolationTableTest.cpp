// Interpolation tables in-process: creation and reuse, the values of time,
// 1D and 2D tables inside and outside their data, the jumps and periods of
// time tables, and tables read from text and MAT files.
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/TimeEvents.h"
#include "runtime/files/InterpolationTables.h"
#include "runtime/files/MatFile.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/SimulationLoop.h"
#include "tests/datafiles/DataFileTestSupport.h"

namespace {

using datafile_test::ScratchDirectory;
using datafile_test::writeFile;

// Passed as both table name and file name when a test hands its data over in an array. Error
// messages about such a table show it as the table name.
const char* const kInline = "NoName";

// Table files live in the model's directory, which for the scripted model is
// the working directory: each test runs in a scratch directory.
class InterpolationTableTest : public ModelInstanceTest {
protected:
    // The table registries outlive a test, so they are emptied here and again in TearDown. Without
    // that a later test would find kJumpTable already registered by its address, and IDs would not
    // start at 0 as the tests expect. The directory change comes after the base set-up and is
    // undone before the base tear-down.
    void SetUp() override {
        ModelInstanceTest::SetUp();
        inScratch.reset(new datafile_test::WorkingDirectory(dir.path()));
        freeAllTables();
    }
    void TearDown() override {
        freeAllTables();
        inScratch.reset();
        ModelInstanceTest::TearDown();
    }

    // Searches a copy because looking beyond the next event means popping, and the model's real
    // queue must stay as it is. Times are compared exactly, so ask only for times that the table's
    // arithmetic yields without rounding, such as 1 + 10 = 11.
    bool queued(double t) {
        TimeEventQueue copy = timeEventQueue();
        while (!copy.empty()) {
            if (copy.next() == t) return true;
            copy.pop();
        }
        return false;
    }

    // Declared before inScratch and therefore destroyed after it, so the directory still exists
    // while the guard object is being destroyed.
    ScratchDirectory dir;
    std::unique_ptr<datafile_test::WorkingDirectory> inScratch;
};

// The time table {(0, 0), (1, 1), (1, 2), (2, 2)}: a ramp, a jump at 1, a
// plateau.
const double kJumpTable[] = {0, 0, 1, 1, 1, 2, 2, 2};

TEST_F(InterpolationTableTest, TimeTableHoldsOrExtendsItsEndsAndJumpsDuringTheEvent) {
    // The second argument is the start time, the fourth the extrapolation: 0 holds the end values,
    // 1 extends the end segments, 2 repeats the table. The last two are rows and columns of the
    // row-major data.
    const int hold = initTimeTable(0.0, 0.0, 1, 0, kInline, kInline, kJumpTable, 4, 2);
    // The same numbers at another address give a second table. Passing kJumpTable again would
    // return the first ID, with its hold extrapolation.
    std::vector<double> copy(std::begin(kJumpTable), std::end(kJumpTable));
    const int linear = initTimeTable(0.0, 0.0, 1, 1, kInline, kInline, copy.data(), 4, 2);
    ASSERT_EQ(hold, 0);
    ASSERT_EQ(linear, 1);
    // Outside an event the time of the jump still gives the value before it, 1. At -1 the first
    // segment, of slope 1, extends to -1 while holding gives 0. At 3 both give 2, because the last
    // segment is flat.
    const struct {
        double time, held, extended;
    } cases[] = {
        {0.5, 0.5, 0.5}, {1.0, 1.0, 1.0}, {1.5, 2.0, 2.0}, {-1.0, 0.0, -1.0}, {3.0, 2.0, 2.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(simTableTimeIpo(hold, 2, c.time), c.held) << c.time;
        EXPECT_EQ(simTableTimeIpo(linear, 2, c.time), c.extended) << c.time;
    }
    EXPECT_EQ(simTableTimeIpo(hold, 1, 0.5), 0.5);  // column 1 is the time itself
    EXPECT_EQ(simTableTimeTmin(hold), 0.0);
    EXPECT_EQ(simTableTimeTmax(hold), 2.0);

    // Creating the table has already queued its jump; no evaluation is needed for that.
    EXPECT_TRUE(queued(1.0));
    sim->time = 1.0;
    sim->inEventHandling = 1;
    // During event handling the phase picks the side of the jump: 0 gives the value after it, 2,
    // and -1 the value before it, 1, at the same time.
    sim->eventPhase = 0;
    EXPECT_EQ(simTableTimeIpo(hold, 2, 1.0), 2.0);
    sim->eventPhase = -1;
    EXPECT_EQ(simTableTimeIpo(hold, 2, 1.0), 1.0);
    sim->inEventHandling = 0;

    // The start time shifts the table and its events.
    std::vector<double> shifted(std::begin(kJumpTable), std::end(kJumpTable));
    // With start time 10, time 10.5 reads the table at 0.5, and the jump at table time 1 becomes
    // an event at 11.
    const int late = initTimeTable(0.0, 10.0, 1, 0, kInline, kInline, shifted.data(), 4, 2);
    EXPECT_EQ(simTableTimeIpo(late, 2, 10.5), 0.5);
    EXPECT_TRUE(queued(11.0));
}

TEST_F(InterpolationTableTest, TablesAreReusedByNameFileAndDataAddress) {
    const int first = initTimeTable(0.0, 0.0, 1, 0, kInline, kInline, kJumpTable, 4, 2);
    // Start time and extrapolation are not part of the key: this call differs in both and still
    // gets the first table back.
    EXPECT_EQ(initTimeTable(0.0, 5.0, 1, 1, kInline, kInline, kJumpTable, 4, 2), first);
    std::vector<double> other(std::begin(kJumpTable), std::end(kJumpTable));
    // Equal contents do not make a table equal; the new address alone gives it the next ID.
    EXPECT_EQ(initTimeTable(0.0, 0.0, 1, 0, kInline, kInline, other.data(), 4, 2), first + 1);
    static const double grid[] = {0, 0, 1, 1};
    EXPECT_EQ(initTable1d(1, kInline, kInline, grid, 2, 2), 0);  // another registry

    // A failed key stays failed: no second attempt, no second message.
    EXPECT_EQ(initTable1d(1, "tab", "missing.txt", nullptr, 0, 0), -1);
    EXPECT_TRUE(logged("Failed to open file ./missing.txt."));
    log.clear();
    // The file now exists and holds a valid table, so the -1 below can only come from the
    // remembered failure.
    writeFile("missing.txt", "#1\ndouble tab(1,2)\n0 1\n");
    EXPECT_EQ(initTable1d(1, "tab", "missing.txt", nullptr, 0, 0), -1);
    EXPECT_EQ(log, "");
}

TEST_F(InterpolationTableTest, InvalidIdsAndIndicesGiveZeroAndSpeakOnlyAtOutputs) {
    const int id = initTimeTable(0.0, 0.0, 1, 0, kInline, kInline, kJumpTable, 4, 2);
    // Outside output evaluation an unknown ID or a column beyond the data gives 0 without a word
    // in the log.
    EXPECT_EQ(simTableTimeIpo(7, 2, 0.5), 0.0);
    EXPECT_EQ(simTableTimeIpo(id, 3, 0.5), 0.0);
    EXPECT_EQ(log, "");

    sim->evaluatingOutputs = 1;
    EXPECT_EQ(simTableTimeIpo(-1, 2, 0.5), 0.0);
    EXPECT_EQ(simTableIpo1(-1, 2, 0.5), 0.0);
    EXPECT_EQ(log, "");  // -1 is the ID of a table that could not be created
    EXPECT_EQ(simTableTimeIpo(7, 2, 0.5), 0.0);
    EXPECT_TRUE(logged("In simTableTimeIpo, invalid table ID (1 tables allocated): 7"));
    // The range queries do report -1, unlike the interpolation calls above.
    EXPECT_EQ(simTableTimeTmax(-1), 0.0);
    EXPECT_TRUE(logged("In simTableTimeTmax, invalid table ID (1 tables allocated): -1"));
    EXPECT_EQ(simTableTimeTmin(3), 0.0);
    EXPECT_TRUE(logged("In simTableTimeTmin, invalid table ID (1 tables allocated): 3"));
    // Only -1 is exempt from the message; other negative IDs are reported. The count is 0 because
    // 1D tables have their own registry and this test created only a time table.
    EXPECT_EQ(simTableIpo1(-5, 2, 0.5), 0.0);
    EXPECT_TRUE(logged("In simTableIpo1, invalid table ID (0 tables allocated): -5"));
    EXPECT_EQ(simTableIpo2(2, 0.5, 0.5), 0.0);
    EXPECT_TRUE(logged("In simTableIpo2, invalid table ID (0 tables allocated): 2"));
    // Columns are counted from 1 in the call but from 0 in the message, so column 3 appears there
    // as 2.
    EXPECT_EQ(simTableTimeIpo(id, 3, 0.5), 0.0);
    EXPECT_TRUE(logged("Indexing out of data with data of size [4, 2]: 1, 2"));
    sim->evaluatingOutputs = 0;
}

TEST_F(InterpolationTableTest, OneDimensionalTablesInterpolateEachColumnAndGoOnBeyondTheGrid) {
    // Grid {0, 1, 2}; column 2 holds 10 u^2 at the grid, column 3 is 1 - u.
    static const double table[] = {0, 0, 1, 1, 10, 0, 2, 40, -1};
    const int id = initTable1d(1, kInline, kInline, table, 3, 3);
    ASSERT_EQ(id, 0);
    // Column 2 has slope 10 in the first segment and 30 in the second. Inside, 1.5 gives 10 + 0.5
    // * 30 = 25; outside, the end segments go on: -1 gives -10, and 3 gives 40 + 30 = 70.
    const struct {
        double u, second, third;
    } cases[] = {{0.5, 5, 0.5}, {1.5, 25, -0.5}, {-1.0, -10, 2}, {3.0, 70, -2}, {2.0, 40, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(simTableIpo1(id, 2, c.u), c.second) << c.u;
        EXPECT_EQ(simTableIpo1(id, 3, c.u), c.third) << c.u;
    }
    // A single row has no slope, so its value holds for every input.
    static const double single[] = {5, 7};
    const int one = initTable1d(1, kInline, kInline, single, 1, 2);
    EXPECT_EQ(simTableIpo1(one, 2, -3.0), 7.0);
    EXPECT_EQ(simTableIpo1(one, 2, 9.0), 7.0);

    // A repeated grid value is a jump in a time table but an error here. The two arrays have
    // separate addresses, so the second is checked afresh and logs its own message instead of
    // meeting the first one's remembered failure.
    static const double repeated[] = {0, 0, 1, 1, 1, 2};
    static const double notANumber[] = {0, 0, NAN, 1, 2, 2};
    for (const double* grid : {repeated, notANumber}) {
        log.clear();
        EXPECT_EQ(initTable1d(1, kInline, kInline, grid, 3, 2), -1);
        EXPECT_TRUE(
            logged("The grid values (first column) are not strict monotonically increasing in "
                   "interpolation table NoName."));
    }
}

TEST_F(InterpolationTableTest, TwoDimensionalTablesInterpolateInBothInputsAndStayInsideTheirData) {
    // f(u1, u2) = 1 + 2 u1 + u2 on the grid {0, 1} x {0, 1}, which bilinear
    // interpolation and its extension reproduce everywhere.
    static const double plane[] = {0, 0, 1, 0, 1, 2, 1, 3, 4};
    // The first row holds the grid of u2 and the first column that of u1; the corner element
    // belongs to neither. The values are thus f(0,0) = 1, f(0,1) = 2, f(1,0) = 3 and f(1,1) = 4.
    const int id = initTable2d(1, kInline, kInline, plane, 3, 3);
    for (const auto& [u1, u2] : std::vector<std::pair<double, double>>{
             {0.5, 0.5}, {0.25, 1.0}, {2.0, 2.0}, {-1.0, 3.0}, {5.0, -2.0}})
        EXPECT_EQ(simTableIpo2(id, u1, u2), 1 + 2 * u1 + u2) << u1 << ", " << u2;

    // One grid value in each input leaves a single value, 6, which holds everywhere.
    static const double corner[] = {0, 0, 0, 6};
    const int two = initTable2d(1, kInline, kInline, corner, 2, 2);
    EXPECT_EQ(simTableIpo2(two, -4.0, 9.0), 6.0);

    // One grid value in an input: constant in that input.
    static const double row[] = {0, 0, 1, 5, 10, 20};
    // Only u2 has two grid values, so u1 has no effect: u2 = 0.5 gives 15, and u2 = 2 extends the
    // slope of 10 to 10 + 2 * 10 = 30.
    const int alongSecond = initTable2d(1, kInline, kInline, row, 2, 3);
    EXPECT_EQ(simTableIpo2(alongSecond, 7.0, 0.5), 15.0);
    EXPECT_EQ(simTableIpo2(alongSecond, -7.0, 2.0), 30.0);
    static const double column[] = {0, 0, 0, 10, 1, 20};
    const int alongFirst = initTable2d(1, kInline, kInline, column, 3, 2);
    EXPECT_EQ(simTableIpo2(alongFirst, 0.5, 7.0), 15.0);

    // A grid row with no row of values below it.
    static const double flat[] = {0, 0, 1};
    EXPECT_EQ(initTable2d(1, kInline, kInline, flat, 1, 3), -1);
    EXPECT_TRUE(logged("Insufficient data in interpolation table NoName."));
    // The first column rises properly; only the first row, 1 then 0, is out of order, so this
    // covers the check of the row.
    static const double unordered[] = {0, 1, 0, 0, 1, 2, 1, 3, 4};
    EXPECT_EQ(initTable2d(1, kInline, kInline, unordered, 3, 3), -1);
    EXPECT_TRUE(logged(
        "The grid values (first column and first row) are not strict monotonically increasing "
        "in interpolation table NoName."));
}

TEST_F(InterpolationTableTest, PeriodicTablesRepeatAtAnyTimeAndScheduleEveryPeriodEnd) {
    static const double saw[] = {0, 0, 1, 1, 2, 0};
    // The period is 2, the last time less than the first. Creation at time 0 queues the next two
    // period ends, 2 and 4.
    const int id = initTimeTable(0.0, 0.0, 1, 2, kInline, kInline, saw, 3, 2);
    EXPECT_TRUE(queued(2.0));
    EXPECT_TRUE(queued(4.0));
    // Times are reduced to the period: 3.5 and -0.5 both become 1.5, on the falling side, where
    // the value is again 0.5. Near 1e15 doubles are 0.125 apart, so the added 0.5 is kept exactly.
    for (const double t : {2.5, 3.5, -0.5, 1e15 + 0.5})
        EXPECT_EQ(simTableTimeIpo(id, 2, t), 0.5) << t;
    // Here neighbouring doubles are far more than a period apart, so only the table's range is
    // checked. Subtracting one period at a time would never finish, since 1e300 - 2 rounds back to
    // 1e300.
    const double far = simTableTimeIpo(id, 2, 1e300);
    EXPECT_TRUE(far >= 0.0 && far <= 1.0) << far;
    EXPECT_TRUE(std::isnan(simTableTimeIpo(id, 2, NAN)));

    // At each period end during its event the next ends are queued.
    sim->inEventHandling = 1;
    sim->eventPhase = 0;
    sim->time = 2.0;
    // The evaluation itself does the queueing, so it must come before the check. At 2 it adds 6
    // and at 4 it adds 8, which keeps two period ends ahead.
    EXPECT_EQ(simTableTimeIpo(id, 2, 2.0), 0.0);
    EXPECT_TRUE(queued(6.0));
    sim->time = 4.0;
    EXPECT_EQ(simTableTimeIpo(id, 2, 4.0), 0.0);
    EXPECT_TRUE(queued(8.0));
    sim->inEventHandling = 0;

    // Without a period there is nothing to repeat.
    static const double point[] = {0, 1};
    // Two rows at the same time 1 span no time, just like the single row of point.
    static const double standing[] = {1, 0, 1, 1};
    for (const auto& [data, rows] :
         std::vector<std::pair<const double*, int>>{{point, 1}, {standing, 2}}) {
        log.clear();
        EXPECT_EQ(initTimeTable(0.0, 0.0, 1, 2, kInline, kInline, data, rows, 2), -1);
        EXPECT_TRUE(logged(
            "Periodic extrapolation needs a last time greater than the first in interpolation "
            "table NoName."));
    }
}

TEST_F(InterpolationTableTest, TablesAreReadFromTextAndMatFiles) {
    // The wanted table after another block; the last line has no newline.
    writeFile(
        "tables.txt",
        "#1\n\ndouble skip(2,2)\n1 2\n3 4\ndouble tab(3,2) # grid and values\n0 0\n1 10\n2 20");
    // For a table from a file the data pointer is null and the sizes are 0; the dimensions come
    // from the file.
    const int text = initTable1d(1, "tab", "tables.txt", nullptr, 0, 0);
    ASSERT_GE(text, 0);
    EXPECT_EQ(simTableIpo1(text, 2, 0.5), 5.0);

    matfile::MatFile mat("tables.mat");
    mat.open(matfile::MatFile::kCreate);
    // MAT matrices are stored by columns, the inline arrays by rows. The rows here are (0, 0), (1,
    // 10) and (2, 20), so 1.5 must give 15; data taken in the wrong order would not.
    static const double columns[] = {0, 1, 2, 0, 10, 20};  // column-major 3 x 2
    const int ints[] = {1, 2};
    // Written ahead of tab, so the reader has to get past a matrix of another type; it also serves
    // the wrong-type case below.
    mat.write_int_matrix("ints", 1, 2, ints);
    mat.write_matrix("tab", 3, 2, columns);
    mat.close();
    const int fromMat = initTable1d(1, "tab", "tables.mat", nullptr, 0, 0);
    ASSERT_GE(fromMat, 0);
    EXPECT_EQ(simTableIpo1(fromMat, 2, 1.5), 15.0);

    writeFile("garbage.mat", std::string(40, '\x7f'));
    const struct {
        const char* table;
        const char* file;
        std::string message;
    } failures[] = {
        {"nope", "tables.mat", "Reading matrix nope in file ./tables.mat. Unexpected error."},
        {"ints", "tables.mat",
         "Reading header for matrix ints in file ./tables.mat. Matrix is not of type double."},
        {"tab", "garbage.mat", "Failed to read table tab from file ./garbage.mat: "},
        {"tab", "table.csv", "Reading interpolation data from a CSV file is not implemented yet."},
    };
    // Each pair of table and file is new to the registry, so each is really attempted and logs its
    // message. table.csv is never written: its extension alone decides.
    for (const auto& f : failures) {
        log.clear();
        EXPECT_EQ(initTable1d(1, f.table, f.file, nullptr, 0, 0), -1) << f.message;
        EXPECT_TRUE(logged(f.message)) << f.message << "\n" << log;
    }
}

TEST_F(InterpolationTableTest, UnusableTextTableFilesGiveTheirMessage) {
    const struct {
        std::string text;
        std::string message;  // "F" stands for the file's path
    } cases[] = {
        {"", "Reading line 1 in file F. Unexpected end of file."},
        {"#2\n", "Reading line 1 in file F. Expected: \"#1\", found: \"#2\"."},
        {"#1\ndouble other(1,1)\n5\n",
         "Reading file F. No table with name tab found in file. Unexpected end of file."},
        {"#1\nint tab(1,1)\n5\n",
         "Reading line 2 in file F. Unsupported type (int), in table header. Supported "
         "types are: double."},
        {"#1\ndouble tab\n",
         "Reading line 2 in file F. Expected table header, found: \"double tab\"."},
        {"#1\ndouble tab(-2,2)\n",
         "Reading line 2 in file F. Expected table header, found: \"double tab(-2,2)\"."},
        {"#1\ndouble other(3,1)\n1\n", "Reading file F. Unexpected end of file."},
        {"#1\ndouble tab(2,2)\n0 0\n",
         "Reading file F. Unexpected end of file. Missing one or more rows of data."},
        {"#1\ndouble tab(2,3)\n0 0 1\n1 1\n",
         "Reading line 4 in file F. Incomplete data for table tab. Missing one or more columns of data."},
    };
    int k = 0;
    for (const auto& c : cases) {
        // Each case needs its own file name: with a shared one the second case would get the
        // remembered -1 and no message.
        const std::string name = "bad" + std::to_string(k++) + ".txt";
        writeFile(name, c.text);
        std::string message = c.message;
        message.replace(message.find(" F") + 1, 1, "./" + name);
        log.clear();
        EXPECT_EQ(initTimeTable(0.0, 0.0, 1, 0, "tab", name.c_str(), nullptr, 0, 0), -1) << message;
        EXPECT_TRUE(logged(message)) << message << "\n" << log;
    }
}

TEST_F(InterpolationTableTest, AFileOfUnknownKindEndsTheRunWithCode11) {
    const std::string message =
        "Unsupported file extension. File name must end with .mat, .txt, or .csv. Specified file name was table.xls";
    // Unlike a table that could not be read, an unknown extension throws on the second attempt
    // too; it is not turned into a remembered -1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            initTable1d(1, "tab", "table.xls", nullptr, 0, 0);
            ADD_FAILURE() << "no termination";
        } catch (const TerminateSimulationException& e) {
            EXPECT_EQ(e.code, 11);
            EXPECT_EQ(e.message, message);
        }
    }

    // Created by the model's initial equations, it ends the simulation with
    // its code and message.
    scriptedModel().initial = [](SimulationData*) {
        initTimeTable(0.0, 0.0, 1, 0, "tab", "tab", nullptr, 0, 0);
    };
    SimulationSettings settings;
    initializeSimulationSettings(sim, &settings);
    settings.method = INTEGRATION_METHOD_EXPLICIT_EULER;
    settings.stop = 1.0;
    settings.outputSteps = 10;
    resultFileName = dir.file("result.mat");
    log.clear();
    // The exception does not leave the simulation call: its code becomes the return value and its
    // message goes to the log.
    EXPECT_EQ(simulateWithMethod(sim, &settings), 11);
    EXPECT_TRUE(logged("Specified file name was tab")) << log;
    resultFileName.clear();
}

}  // namespace
