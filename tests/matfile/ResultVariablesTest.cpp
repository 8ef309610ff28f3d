#include "runtime/files/ResultVariables.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <regex>

#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/files/SettingsApply.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/CommandLine.h"
#include "runtime/simulation/RealTime.h"
#include "tests/matfile/ResultTestSupport.h"
#include "tests/matfile/TestFiles.h"
#include "tests/support/SwitchGuard.h"

using namespace matfile_test;

namespace {

struct Termination {
    int code = -1;
    std::string message;
    double time = NAN;
};

Termination terminationOf(const std::function<void()>& f) {
    Termination t;
    try {
        f();
    } catch (const TerminateSimulationException& e) {
        t.code = e.code;
        t.message = e.message;
        t.time = e.time;
    }
    return t;
}

// A file system of a capacity the test sets that holds one file: what the
// result output reads as its free space (never below 0, as statvfs gives it),
// how often it looked and where.
struct FakeFileSystem {
    static double capacity;  // negative: the free space cannot be told
    static std::string file;
    static int looks;
    static std::string looked;
    // Another program that writes this many bytes for each of the file's,
    // and one that takes `othersTake` bytes at once when the file has grown
    // beyond `othersTakeBeyond` bytes.
    static double othersPerByte;
    static double othersTake;
    static double othersTakeBeyond;
    static double freeSpace(const char* directory) {
        ++looks;
        looked = directory;
        if (capacity < 0.0) return -1.0;
        const double size = fileSize();
        const double taken =
            (1.0 + othersPerByte) * size + (size > othersTakeBeyond ? othersTake : 0.0);
        return std::max(capacity - taken, 0.0);
    }
    static double fileSize() {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? static_cast<double>(status.st_size) : 0.0;
    }
};
double FakeFileSystem::othersPerByte = 0.0;
double FakeFileSystem::othersTake = 0.0;
double FakeFileSystem::othersTakeBeyond = 0.0;
double FakeFileSystem::capacity = 0.0;
std::string FakeFileSystem::file;
int FakeFileSystem::looks = 0;
std::string FakeFileSystem::looked;

class MatFileResultVariables : public ResultFileFixture {
protected:
    void SetUp() override {
        startResultFile(path);
        userInterrupt = 0;
        initializeSimulationSettings(nullptr, &settings);
    }
    void TearDown() override {
        closeResultFile(&model.sim, settings);
        fileName.clear();
        globalSaveFlags = SAVE_FLAGS_DEFAULT;
    }
    // Opens the file, writes the header and a point at each time; x follows t.
    void run(const std::vector<double>& times) {
        ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
        model.sim.time = times.empty() ? 0.0 : times.front();
        writeResultParameters(&model.sim);
        for (double t : times) at(t, OUTPUT_POINT);
        ASSERT_EQ(closeResultFile(&model.sim, settings), 0);
    }
    // The bytes of the file's header and of one row, and a run whose free
    // space is the fake file system's.
    void measureRow(int64_t* header, double* row, ResultFileRun* fake) {
        ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
        writeResultParameters(&model.sim);
        int64_t withRow = 0;
        ASSERT_TRUE(getResultFileSize(header));
        at(0, OUTPUT_POINT);
        ASSERT_TRUE(getResultFileSize(&withRow));
        ASSERT_EQ(closeResultFile(&model.sim, settings), 0);
        *row = static_cast<double>(withRow - *header);
        *fake = resultRun();
        fake->freeSpace = FakeFileSystem::freeSpace;
        FakeFileSystem::file = path;
    }
    void at(double t, int kind) {
        model.sim.time = t;
        model.states[0] = t;
        emitOutputPoint(kind, &model.sim, settings);
    }
    // Writes output points at t = 0, 1, 2, ... until one ends the run, at most
    // `most` of them: the time of the one that ended it (-1: none did), and
    // in *ending how it ended.
    int pointsUntilTheRunEnds(int most, Termination* ending) {
        for (int k = 0; k < most; ++k) {
            *ending = terminationOf([&] { at(k, OUTPUT_POINT); });
            if (ending->code >= 0) return k;
        }
        return -1;
    }
    // Ends the process with 0 when a failing row write ends the run with 103
    // and closing leaves a clean state; another code names the failed step.
    void writeBeyondFileSizeLimit() {
        signal(SIGXFSZ, SIG_IGN);
        fileName = path;
        if (initializeResultFile(&model.sim, settings, resultRun()) != 0) _exit(2);
        writeResultParameters(&model.sim);
        int64_t size = 0;
        getResultFileSize(&size);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size + 100);
        setrlimit(RLIMIT_FSIZE, &limit);
        Termination failed;
        pointsUntilTheRunEnds(20, &failed);
        if (failed.code != 103 || failed.message != "Internal error writing to result file.")
            _exit(3);
        closeResultFile(&model.sim, settings);
        if (getResultFileSize(&size)) _exit(4);
        // The file ends with its last complete column, which the header counts.
        const ResultContents written = readResult(path);
        if (written.data2.empty() || written.fileSize != written.data2End) _exit(6);
        // The next run starts clean.
        fileName = path + ".2";
        if (initializeResultFile(&model.sim, settings, resultRun()) != 0 ||
            lastOutputTime() != -DBL_MAX)
            _exit(5);
        _exit(0);
    }
    std::vector<double> times() {
        std::vector<double> out;
        for (const auto& col : readResult(path).data2) out.push_back(col[0]);
        return out;
    }

    TempDir dir;
    std::string path = dir.file("result.mat");
    HandModel model;
    SimulationSettings settings;
};

TEST_F(MatFileResultVariables, ListsStoresAndResolvesAliases) {
    run({0.0, 1.0});
    ResultContents r = readResult(path);
    EXPECT_EQ(r.aclass, (std::vector<std::string>{"Atrajectory", "1.1", "hand.model", "binTrans"}));
    EXPECT_EQ(r.names, (std::vector<std::string>{"Time", "x", "der(x)", "a0", "a1c", "p0", "p1c",
                                                 "p3", "a2", "a3", "a5", "p2"}));
    EXPECT_EQ(r.descriptions[0], "Time [s]");
    EXPECT_EQ(r.descriptions[9], "minus x");
    std::vector<std::vector<int>> info = {
        {0, 1, 0, 0},  {2, 2, 0, -1}, {2, 3, 0, -1}, {2, 4, 0, -1},  {1, 2, 0, -1}, {1, 3, 0, -1},
        {1, 4, 0, -1}, {1, 5, 0, -1}, {2, 4, 0, -1}, {2, -2, 0, -1}, {2, 5, 0, -1}, {1, 3, 0, -1}};
    EXPECT_EQ(r.dataInfo, info);
    // data_1: time, a1c, p0, p1c, p3 at start and end.
    EXPECT_EQ(r.data1,
              (std::vector<std::vector<double>>{{0, 1}, {11, 11}, {20, 20}, {21, 21}, {23, 23}}));
    // data_2: time, x, der(x), a0 and the hidden storage of a4 (target of a5).
    EXPECT_EQ(r.data2,
              (std::vector<std::vector<double>>{{0, 0, 0.5, 10, 14}, {1, 1, 0.5, 10, 14}}));
    EXPECT_EQ(r.data2Type, matfile::kKindDouble);
}

TEST_F(MatFileResultVariables, AliasChainsEndAtTheStoredVariable) {
    // a5 is an alias of the hidden a4, which is itself an alias: a5 takes
    // the storage at the end of the chain with the signs composed.
    struct Case {
        int32_t a4Attributes;
        int64_t a4Target;
        bool a5Negated;
        std::vector<int> a5Info;
    };
    const Case cases[] = {
        {2 | ATTR_ALIAS | ATTR_NEGATED | 0x000, 0, false, {2, -2, 0, -1}},  // -x
        {2 | ATTR_ALIAS | 0x400, 0, false, {2, 4, 0, -1}},                  // a0
        {2 | ATTR_ALIAS | ATTR_NEGATED | 0x400, 2, false, {2, -4, 0, -1}},  // -a2 = -a0
        {2 | ATTR_ALIAS | 0x400, 1, false, {1, 2, 0, -1}},                  // a1c in data_1
        {2 | ATTR_ALIAS | ATTR_NEGATED | 0x000, 0, true, {2, 2, 0, -1}},    // -(-x) = x
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a4Attributes);
        model.algebraicAttributes[4] = c.a4Attributes;
        model.algebraicAlias[4] = c.a4Target;
        model.algebraicAttributes[5] = 2 | ATTR_ALIAS | 0x400 | (c.a5Negated ? ATTR_NEGATED : 0);
        run({0.0});
        ResultContents r = readResult(path);
        ASSERT_EQ(r.names.size(), 12u);
        EXPECT_EQ(r.names[10], "a5");
        EXPECT_EQ(r.dataInfo[10], c.a5Info);
        EXPECT_EQ(r.data2[0].size(), 4u);  // no hidden column is needed
    }
    // A cycle of aliases is refused instead of looping.
    model.algebraicAttributes[4] = 2 | ATTR_ALIAS | 0x400;
    model.algebraicAlias[4] = 5;
    Termination t = terminationOf([&] { initializeResultFile(&model.sim, settings, resultRun()); });
    EXPECT_EQ(t.code, 101);
    EXPECT_EQ(t.message, "Alias cycle for result variable: a5");
}

TEST_F(MatFileResultVariables, RealTimeRunsKeepParametersAsTrajectories) {
    settings.syncWithRealTime = 1;
    run({0.0});
    ResultContents r = readResult(path);
    EXPECT_EQ(r.names, (std::vector<std::string>{"Time", "x", "der(x)", "a0", "p0", "p3", "a1c",
                                                 "p1c", "a2", "a3", "a5", "p2"}));
    EXPECT_EQ(r.dataInfo[4], (std::vector<int>{2, 5, 0, -1}));
    EXPECT_EQ(r.dataInfo[11], (std::vector<int>{2, 5, 0, -1}));  // the alias follows p0 into data_2
    EXPECT_EQ(r.data2[0], (std::vector<double>{0, 0, 0.5, 10, 20, 23, 14}));
}

TEST(MatFileStoringRule, FlagsAndAttributesDecide) {
    struct Case {
        uint32_t save;
        int32_t resultFlags;
        int32_t attributes;
        int kind;
        bool stored;
    };
    const uint32_t d = SAVE_FLAGS_DEFAULT;
    const Case cases[] = {
        {d, 1, 0, RESULT_KIND_STATE, true},
        {d, 1, 0, RESULT_KIND_DERIVATIVE, true},
        {d, 1, 0, RESULT_KIND_ALGEBRAIC, true},
        {d, 1, 0, RESULT_KIND_PARAMETER, true},
        {d, 1, ATTR_PROTECTED, RESULT_KIND_ALGEBRAIC, false},
        {d | SAVE_PROTECTED, 1, ATTR_PROTECTED, RESULT_KIND_ALGEBRAIC, true},
        {d, RESULT_DROP, 0, RESULT_KIND_STATE,
         false},  // dropped by the settings file despite StoreStates
        {d, RESULT_STORE | RESULT_HIDE_TRUE, ATTR_PROTECTED, RESULT_KIND_ALGEBRAIC, true},
        {d, RESULT_HIDE_TRUE, 0, RESULT_KIND_STATE, false},
        {d & ~SAVE_APPLY_HIDE_RESULT_TRUE, RESULT_HIDE_TRUE, 0, RESULT_KIND_STATE, true},
        {d & ~SAVE_STATES, RESULT_HIDE_FALSE, 0, RESULT_KIND_STATE, true},
        {d & ~SAVE_STATES, 1, 0, RESULT_KIND_STATE, false},
        {d & ~SAVE_DERIVATIVES, 1, 0, RESULT_KIND_DERIVATIVE, false},
        {d & ~SAVE_ALGEBRAICS, 1, 0, RESULT_KIND_ALGEBRAIC, false},
        {d & ~SAVE_PARAMETERS, 1, 0, RESULT_KIND_PARAMETER, false},
        {d & ~SAVE_PARAMETERS, 1, 0, RESULT_KIND_ALGEBRAIC, true},
        {d | SAVE_CLOCKS, RESULT_HIDE_TRUE, ATTR_KIND_CLOCK | ATTR_PROTECTED, RESULT_KIND_ALGEBRAIC,
         true},
        {d, RESULT_HIDE_TRUE, ATTR_KIND_CLOCK, RESULT_KIND_ALGEBRAIC, false},
    };
    for (const Case& c : cases) {
        globalSaveFlags = c.save;
        EXPECT_EQ(isResultStored(c.resultFlags, c.attributes, c.kind), c.stored)
            << std::hex << "save " << c.save << " flags " << c.resultFlags << " attributes "
            << c.attributes << " kind " << c.kind;
    }
    globalSaveFlags = SAVE_FLAGS_DEFAULT;
    EXPECT_EQ(aliasPartitionIndex(0x80), 0);
    EXPECT_EQ(aliasPartitionIndex(0x280), 1);
    EXPECT_EQ(aliasPartitionIndex(0x4ff), 2);
    EXPECT_EQ(aliasPartitionIndex(0x600), 3);
}

TEST_F(MatFileResultVariables, ConditionEstimatesAndSimulationLogValues) {
    settings.conditionEstimates = 1;
    globalSaveFlags |= SAVE_SIMULATION_LOG;
    displayTimeUnit = "min";
    model.sim.odePartition.systems[1].flags = 1;
    model.sim.initPartition.systems[0].flags = 1;
    model.sim.odePartition.systems[1].left = 0.25;
    model.sim.odePartition.systems[1].right = 0.5;
    model.sim.initPartition.systems[0].left = 0.125;
    model.sim.initPartition.systems[0].right = 0.75;
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    writeResultParameters(&model.sim);
    model.sim.nEvents = 3;
    model.sim.nFunctionEvaluations = 40;
    at(0.0, OUTPUT_POINT);
    // The first estimates of the continuous-time systems start over after
    // every row; the initialisation's stay.
    EXPECT_EQ(model.sim.odePartition.systems[1].left, -1.0);
    EXPECT_EQ(model.sim.odePartition.systems[0].left, -1.0);
    EXPECT_EQ(model.sim.initPartition.systems[0].left, 0.125);
    ASSERT_EQ(closeResultFile(&model.sim, settings), 0);

    ResultContents r = readResult(path);
    EXPECT_EQ(r.names, (std::vector<std::string>{"Time", "x", "der(x)", "a0", "$rcond.ode[1].right",
                                                 "$SimulationLog.realTime",
                                                 "$SimulationLog.nEvents", "$SimulationLog.nFEval",
                                                 "a1c", "p0", "p1c", "p3", "$rcond.init[0].left",
                                                 "$rcond.init[0].right", "a2", "a3", "a5", "p2"}));
    EXPECT_EQ(r.descriptions[0], "Time [s|min]");
    EXPECT_EQ(r.descriptions[6], "Accumulated number of events.");
    ASSERT_EQ(r.data2.size(), 1u);
    const std::vector<double>& row = r.data2[0];
    // time, x, der(x), a0, rcond, the hidden a4, then the three log values
    ASSERT_EQ(row.size(), 9u);
    EXPECT_EQ(row[4], 0.5);
    EXPECT_EQ(row[5], 14);
    EXPECT_EQ(row[7], 3);
    EXPECT_EQ(row[8], 40);
    EXPECT_EQ(r.dataInfo[6], (std::vector<int>{2, 8, 0, -1}));
    EXPECT_EQ(r.data1[5], (std::vector<double>{0.125, 0.125}));
    EXPECT_EQ(r.data1[6], (std::vector<double>{0.75, 0.75}));
}

// The row after limit + 1 ends the run at the last row kept (t = 10); the
// end point that the run's close buffers after it is dropped without
// ending the run again, and the parameter matrix ends at that row too.
TEST_F(MatFileResultVariables, OutputPointLimitEndsTheRunAndKeepsTheRows) {
    settings.stopAtMaxNoOutputPoints = 10;
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    writeResultParameters(&model.sim);
    for (int k = 0; k < 11; ++k) at(k, OUTPUT_POINT);
    Termination t = terminationOf([&] { at(11, OUTPUT_POINT); });
    EXPECT_EQ(t.code, 32);
    EXPECT_EQ(t.message, "Maximum number of output points (10) exceeded.");
    EXPECT_EQ(t.time, 10.0);
    EXPECT_EQ(writtenOutputPointCount(), 11);
    model.sim.time = 12;
    emitRightSidePoint(OUTPUT_POINT, &model.sim, settings);
    const Termination again =
        terminationOf([&] { EXPECT_EQ(closeResultFile(&model.sim, settings), 0); });
    EXPECT_EQ(again.code, -1) << again.message;
    EXPECT_EQ(times().size(), 11u);
    EXPECT_EQ(readResult(path).data1[0][1], 10.0) << "the end time of the parameter matrix";
}

TEST_F(MatFileResultVariables, EventPointsAndRepeatedTimes) {
    struct Case {
        bool eventPoints;
        bool allSteps;
        std::vector<double> times;
        std::vector<double> x;
    };
    const Case cases[] = {
        {true, false, {0, 0.5, 0.5, 1, 2}, {0, 0.5, 7, 1, 2}},
        {false, false, {0, 0.5, 1, 2}, {0, 7, 1, 2}},
        {true, true, {0, 0.5, 0.5, 0.75, 1, 2}, {0, 0.5, 7, 0.75, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eventPoints ? "with event points" : "without event points");
        globalSaveFlags =
            c.eventPoints ? SAVE_FLAGS_DEFAULT : (SAVE_FLAGS_DEFAULT & ~SAVE_EVENT_POINTS);
        settings.outputAllSteps = c.allSteps;
        ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
        writeResultParameters(&model.sim);
        at(0, OUTPUT_POINT);
        at(0.5, OUTPUT_EVENT_POINT);  // left limit
        model.states[0] = 7;          // the event changes x
        emitRightSidePoint(0, &model.sim, settings);
        EXPECT_EQ(lastOutputTime(), 0.5);
        at(0.75, OUTPUT_INTERNAL_STEP);
        at(1, OUTPUT_POINT);
        at(1, OUTPUT_POINT);    // not after the last written point
        at(0.9, OUTPUT_POINT);  // nor before it
        at(2, OUTPUT_POINT);
        ASSERT_EQ(closeResultFile(&model.sim, settings), 0);
        EXPECT_EQ(times(), c.times);
        std::vector<double> x;
        for (const auto& col : readResult(path).data2) x.push_back(col[1]);
        EXPECT_EQ(x, c.x);
    }
    EXPECT_EQ(terminationOf([&] {
                  emitRightSidePoint(OUTPUT_INTERNAL_STEP, &model.sim, settings);
              }).message,
              "Unexpected right side emit at internal step.");
}

// Events add rows that no count before the run knows of: every row is held to
// the space free on the file's file system, which keeps 1 MB free. The row
// that does not fit ends the run with 12 and both sizes; the file keeps the
// rows before it and reads back, and the point written when the run closes
// is left out rather than ending it a second time. The free space is looked
// at rarely while there is plenty of it, not at every row. The check before
// the run keeps the same 1 MB free.
TEST_F(MatFileResultVariables, RowsAreHeldToTheSpaceFreeOnTheirFileSystem) {
    int64_t header = 0;
    double row = 0.0;
    ResultFileRun fake;
    ASSERT_NO_FATAL_FAILURE(measureRow(&header, &row, &fake));
    FakeFileSystem::capacity = static_cast<double>(header) + 1000.5 * row + 1e6;
    FakeFileSystem::looks = 0;
    ASSERT_EQ(initializeResultFile(&model.sim, settings, fake), 0);
    writeResultParameters(&model.sim);
    Termination t;
    const int ended = pointsUntilTheRunEnds(1100, &t);
    EXPECT_EQ(ended, 1000);
    EXPECT_EQ(t.code, 12);
    // Both sizes: the file's (the header and 1000 rows) and the room left
    // for rows (half a row), with the size of the row.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        t.message, m,
        std::regex("The result file takes ([0-9.]+) kB after 1000 rows, and its next row of "
                   "([0-9]+) B would not fit in the ([0-9]+) B free on its file system beyond "
                   "the 1 MB that stay free: (.*)")))
        << t.message;
    EXPECT_NEAR(std::stod(m[1]), (header + 1000 * row) / 1000, 0.5);
    EXPECT_EQ(std::stod(m[2]), row);
    EXPECT_EQ(std::stod(m[3]), std::round(row / 2));
    EXPECT_EQ(m[4], path);
    EXPECT_EQ(writtenOutputPointCount(), 1000);
    EXPECT_GE(FakeFileSystem::looks, 1);
    EXPECT_LT(FakeFileSystem::looks, 30) << "looks at the free space for 1000 rows";
    EXPECT_EQ(FakeFileSystem::looked, dir.path());
    model.sim.time = 1000.5;
    emitRightSidePoint(OUTPUT_POINT, &model.sim, settings);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    const ResultContents kept = readResult(path);
    ASSERT_EQ(kept.data2.size(), 1000u);
    EXPECT_EQ(kept.data2.back()[0], 999.0);
    EXPECT_EQ(kept.fileSize, kept.data2End);
    EXPECT_GE(FakeFileSystem::capacity - static_cast<double>(kept.fileSize), 1e6);

    // Before the run: ten output points fit beside the 1 MB, not in it.
    fake.outputPoints = 10;
    FakeFileSystem::capacity = 1e6 + 10 * row;
    t = terminationOf([&] { initializeResultFile(&model.sim, settings, fake); });
    EXPECT_EQ(t.code, 12);
    EXPECT_NE(t.message.find("free on its file system (1 MB of which stays free): " + path),
              std::string::npos)
        << t.message;
    FakeFileSystem::capacity = 1.1e6 + 10 * row;
    ASSERT_EQ(initializeResultFile(&model.sim, settings, fake), 0);
    writeResultParameters(&model.sim);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    fake.outputPoints = 0;

    // A full file system, on which statvfs gives an unprivileged process 0
    // bytes, takes no row, and a run that counts its points does not start.
    FakeFileSystem::capacity = 0.0;
    ASSERT_EQ(initializeResultFile(&model.sim, settings, fake), 0);
    writeResultParameters(&model.sim);
    EXPECT_EQ(pointsUntilTheRunEnds(20, &t), 0);
    EXPECT_EQ(t.code, 12) << t.message;
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    fake.outputPoints = 10;
    t = terminationOf([&] { initializeResultFile(&model.sim, settings, fake); });
    EXPECT_EQ(t.code, 12) << t.message;
    fake.outputPoints = 0;

    // A free space that cannot be told stops nothing.
    FakeFileSystem::capacity = -1.0;
    ASSERT_EQ(initializeResultFile(&model.sim, settings, fake), 0);
    writeResultParameters(&model.sim);
    for (int j = 0; j < 50; ++j) at(j, OUTPUT_POINT);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    EXPECT_EQ(times().size(), 50u);
}

// The free space is looked at again before the rows written since the last
// look have taken half of the room then, and 16 MiB at the most: another
// program that writes as fast as the run, or one that fills a disk with 1 TB
// free in one go, still leaves the run's end (12) before the space kept free
// is gone.
TEST_F(MatFileResultVariables, SpaceThatAnotherProgramTakesIsSeenBeforeItIsGone) {
    int64_t header = 0;
    double row = 0.0;
    ResultFileRun fake;
    ASSERT_NO_FATAL_FAILURE(measureRow(&header, &row, &fake));
    constexpr double MiB = 1024.0 * 1024.0;
    const struct {
        const char* label;
        double capacity, perByte, take, takeBeyond;
        double endsAfter;  // bytes of rows at the least
    } cases[] = {
        // Room for 4000 rows at the start, of which the other program takes half.
        {"as fast as the run", 2.0 * static_cast<double>(header) + 4000 * row + 1e6, 1.0, 0.0, 0.0,
         1900 * row},
        // Beyond 100 kB of rows it leaves room for 17 MiB, which a run that
        // looked again only after half of the first room would overrun.
        {"1 TB in one go", 1e12, 0.0, 1e12 - 1e6 - 17 * MiB, 1e5, 16 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SwitchGuard<double> perByte(FakeFileSystem::othersPerByte, c.perByte);
        const SwitchGuard<double> take(FakeFileSystem::othersTake, c.take);
        const SwitchGuard<double> beyond(FakeFileSystem::othersTakeBeyond, c.takeBeyond);
        FakeFileSystem::capacity = c.capacity;
        ASSERT_EQ(initializeResultFile(&model.sim, settings, fake), 0);
        writeResultParameters(&model.sim);
        Termination t;
        const int most = static_cast<int>((c.endsAfter + 2 * MiB) / row);
        const int ended = pointsUntilTheRunEnds(most, &t);
        EXPECT_EQ(t.code, 12) << t.message;
        EXPECT_GT(ended * row, c.endsAfter);
        const double left = FakeFileSystem::freeSpace(dir.path().c_str());
        EXPECT_GE(left, 1e6 - 2.0 * row) << "free when the run ended, with rows of " << row << " B";
        EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    }
}

TEST_F(MatFileResultVariables, TimeDifferencesAndContinuedRun) {
    globalSaveFlags |= SAVE_WITH_TIME_DIFFERENCES;
    run({0, 0.25, 1});
    EXPECT_EQ(times(), (std::vector<double>{0, 0.25, 0.75}));
    settings.continueSimulation = 1;
    run({1.5, 2});
    ResultContents r = readResult(path);
    EXPECT_EQ(r.aclass.size(), 5u);
    EXPECT_EQ(r.aclass[1], "1.2");
    EXPECT_EQ(times(),
              (std::vector<double>{0, 0.25, 0.75, 1.5, 0.5}));  // the second run starts absolute
    EXPECT_EQ(r.data1[0], (std::vector<double>{0, 2}));         // first start, last stop

    std::string out;
    int rc =
        runScipyCheck("check_result.py",
                      path + " '{\"time\": [0, 0.25, 1, 1.5, 2], \"run_starts\": [0, 3]}'", &out);
    if (rc == -1) {
        GTEST_SKIP() << "no python3 with scipy";
    }
    EXPECT_EQ(rc, 0) << out;
}

TEST_F(MatFileResultVariables, ContinuingAnotherModelsFileFails) {
    run({0, 1});
    std::vector<uint8_t> before = readBytes(path);
    settings.continueSimulation = 1;
    model.sim.modelName = "other.model";
    testing::internal::CaptureStderr();
    EXPECT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 103);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The result file is not for this model\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to initialize result file."), std::string::npos) << err;
    EXPECT_FALSE(getResultFileSize(nullptr));
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(MatFileResultVariables, RefusedAppendLeavesTheEarlierRunAlone) {
    run({0, 1});
    std::vector<uint8_t> before = readBytes(path);
    settings.continueSimulation = 1;
    model.parameters[0] = 99;  // p0 differs from the stored run
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    testing::internal::CaptureStderr();
    Termination t = terminationOf([&] { writeResultParameters(&model.sim); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.code, 103);
    EXPECT_NE(
        err.find(
            "Inconsistent parameter matrix at position 2 p0 p2 old value (20) differs from new value (99)"),
        std::string::npos)
        << err;
    // The file is given up: the loop's final point and the close that
    // follow write nothing and do not touch the earlier run's values.
    EXPECT_FALSE(getResultFileSize(nullptr));
    model.sim.time = 2;
    emitRightSidePoint(OUTPUT_POINT, &model.sim, settings);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(MatFileResultVariables, UserInterruptWithAndWithoutAFile) {
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    writeResultParameters(&model.sim);
    at(0, OUTPUT_POINT);
    int64_t size = 0;
    EXPECT_TRUE(getResultFileSize(&size));
    EXPECT_EQ(size, static_cast<int64_t>(readBytes(path).size()));
    userInterrupt = 1;
    Termination t = terminationOf([&] { at(1, OUTPUT_POINT); });
    EXPECT_EQ(t.code, 22);
    EXPECT_EQ(userInterrupt, 0);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    EXPECT_EQ(times(), std::vector<double>{0});

    // Without a result file name nothing is written, but the interrupt still
    // ends the run at the next output point.
    fileName.clear();
    std::string other = dir.file("never.mat");
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    writeResultParameters(&model.sim);
    at(1, OUTPUT_POINT);
    EXPECT_EQ(lastOutputTime(), 1);
    userInterrupt = 1;
    EXPECT_EQ(terminationOf([&] { at(2, OUTPUT_POINT); }).code, 22);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    EXPECT_FALSE(getResultFileSize(&size));
}

TEST_F(MatFileResultVariables, ARunWithoutAFileStartsItsOutputTimesAfresh) {
    // A first run without a result file advances the output times ...
    fileName.clear();
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    at(0, OUTPUT_POINT);
    at(5, OUTPUT_POINT);
    EXPECT_EQ(lastOutputTime(), 5);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    // ... and the next run in the same process starts from the beginning,
    // so its first output point at an earlier time is not taken as a repeat.
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    EXPECT_EQ(lastOutputTime(), 0);
    at(1, OUTPUT_POINT);
    EXPECT_EQ(lastOutputTime(), 1);
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
}

TEST_F(MatFileResultVariables, FailedWritesStillCloseAndReset) {
    // Every write to /dev/full fails: the header write ends the run with 103
    // and gives the file up, so closing has nothing left to do.
    fileName = "/dev/full";
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    testing::internal::CaptureStderr();
    Termination t = terminationOf([&] { writeResultParameters(&model.sim); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.code, 103);
    EXPECT_EQ(t.message, "Internal error writing to result file.");
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(\[error *;GENERAL *;[^\]]*\] ?Failed to write matrix .*: No space left )"
                        R"(on device\n)")))
        << err;
    EXPECT_FALSE(getResultFileSize(nullptr));
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);

    // A row that cannot be written, in a process with a file size limit.
    EXPECT_EXIT(writeBeyondFileSizeLimit(), testing::ExitedWithCode(0), "");
}

// The descriptor of the file at `file` in this process; -1 when none.
int descriptorOf(const std::string& file) {
    for (int fd = 0; fd < 1024; ++fd) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == file) return fd;
    }
    return -1;
}

// A disk that fills during the run: the row that finds it full ends the run
// with 103, after an error line in the form of the others that names the
// cause (it was a bare line of its own on standard error), and the file
// takes no more rows, so that the end point of the run does not fail and
// report the same again. The file keeps the rows written.
TEST_F(MatFileResultVariables, AFullDiskIsNamedAndEndsTheRowsOnce) {
    ASSERT_EQ(initializeResultFile(&model.sim, settings, resultRun()), 0);
    model.sim.time = 0;
    writeResultParameters(&model.sim);
    at(0, OUTPUT_POINT);
    const int fd = descriptorOf(path);
    ASSERT_GE(fd, 0);
    const int kept = dup(fd);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(kept, 0);
    ASSERT_GE(full, 0);
    ASSERT_EQ(dup2(full, fd), fd);
    close(full);

    testing::internal::CaptureStderr();
    const Termination t = terminationOf([&] { at(1, OUTPUT_POINT); });
    model.sim.time = 1.5;
    const Termination end = terminationOf([&] {
        emitRightSidePoint(OUTPUT_POINT, &model.sim, settings);
        writeOutputPoint(settings);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(dup2(kept, fd), fd);
    close(kept);
    EXPECT_EQ(t.code, 103);
    EXPECT_EQ(t.message, "Internal error writing to result file.");
    EXPECT_EQ(end.code, -1) << end.message;
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[error *;GENERAL *;[^\]]*\] ?Failed to write )"
                                                 R"(file .*: No space left on device\n)")))
        << err;
    EXPECT_EQ(closeResultFile(&model.sim, settings), 0);
    const ResultContents r = readResult(path);
    EXPECT_EQ(r.data2.size(), 1u);
    EXPECT_EQ(r.fileSize, r.data2End);
}

TEST_F(MatFileResultVariables, SetUpFailureFromTheModelTablesPassesThrough) {
    model.algebraicAlias[5] = 99;  // alias target outside the algebraics
    Termination t = terminationOf([&] { initializeResultFile(&model.sim, settings, resultRun()); });
    EXPECT_EQ(t.code, 101);
    EXPECT_EQ(t.message, "Alias target out of range for result variable: a5");
    EXPECT_FALSE(getResultFileSize(nullptr));
}

}  // namespace
