#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Kernel/c_runtime/ModelicaUtilities/ExternalCallGuard.h"
#include "Kernel/c_runtime/ModelicaUtilities/ModelicaUtilities.h"
#include "KernelMathTestSupport.h"

namespace {

class ModelicaUtilitiesTest : public SimulationRecordTest {
protected:
    void SetUp() override {
        SimulationRecordTest::SetUp();
        savedModelicaVerbosity_ = getVerbosity(LOG_MODELICA_MESSAGE);
        // A mode left armed by an earlier test would change how errors travel here, so the test
        // body is not entered unless the mode is unarmed.
        ASSERT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Unarmed);
    }
    void TearDown() override {
        if (savedModelicaVerbosity_ >= LOG_MINIMAL)
            setVerbosity(savedModelicaVerbosity_, LOG_MODELICA_MESSAGE);
        EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Unarmed);
        SimulationRecordTest::TearDown();
    }
    int savedModelicaVerbosity_ = 0;
};

// Stand-ins for external C code: plain functions without C++ objects.
void externalFailsWithFormat() {
    ModelicaFormatError("bad value %d in %s", 7, "table");
}
void externalRequestsTermination() {
    raiseExternalTermination(20, "stop at %g", 1.5);
}
void externalReportsDiscard() {
    raiseExternalDiscard("fmu1", "fmi2DoStep", "fmiDiscard");
}
void externalSucceeds() {
    ModelicaAllocateStringWithErrorReturn(1);
}
void runtimeCheckThrows() {
    // One character more than the whole pool fails however much is already in use, and it fails by
    // a C++ exception, not by a jump.
    allocCharMemory(kCharPoolCapacity + 1);
}

TEST_F(ModelicaUtilitiesTest, MessagesFollowTheModelicaMessageVerbosity) {
    setVerbosity(LOG_MINIMAL, LOG_MODELICA_MESSAGE);
    testing::internal::CaptureStdout();
    ModelicaMessage("hidden");
    ModelicaFormatMessage("%s", "hidden too");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    setVerbosity(LOG_NORMAL, LOG_MODELICA_MESSAGE);
    testing::internal::CaptureStdout();
    // The logger itself writes the expected prefix, so its layout is not repeated here; the
    // message must carry the same time, 0.25.
    writeLogPrefix(stdout, LOG_NORMAL, LOG_MODELICA_MESSAGE, LOG_TIME, 0.25);
    std::string prefix = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    ModelicaFormatMessage("value %d", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), prefix + "value 42");
}

TEST_F(ModelicaUtilitiesTest, WarningsGoToStandardErrorAtAnyVerbosity) {
    setVerbosity(LOG_MINIMAL, LOG_MODELICA_MESSAGE);
    testing::internal::CaptureStderr();
    ModelicaWarning("careful");
    ModelicaFormatWarning(" and %s", "more");
    // Each call writes its own prefix and adds no line break. The two spaces before "and" are the
    // prefix's last one and the text's first.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING]: careful[WARNING]:  and more");
}

// Without an armed guard there is no buffer to jump to: the run ends with a
// termination that carries the text.
TEST_F(ModelicaUtilitiesTest, ErrorWithoutAGuardEndsTheRun) {
    // An error gets code 30 and the "ModelicaError: " prefix, while a requested termination keeps
    // the code and text it was given.
    TerminateSimulationException e = expectTermination([] { ModelicaError("no resource"); });
    EXPECT_EQ(e.code, 30);
    EXPECT_EQ(e.message, "ModelicaError: no resource");
    e = expectTermination([] { raiseExternalTermination(20, "done at %d", 3); });
    EXPECT_EQ(e.code, 20);
    EXPECT_EQ(e.message, "done at 3");
}

TEST_F(ModelicaUtilitiesTest, LongJumpGuardTurnsEachOutcomeIntoItsException) {
    RecoverableSimulationException* caught = nullptr;
    try {
        GRIDSIM_GUARDED_EXTERNAL_CALL(externalFailsWithFormat());
    } catch (RecoverableSimulationException* e) {
        caught = e;
    }
    // The exception is thrown as a pointer, so the catcher owns it and deletes it after the
    // checks. Null here means that nothing was thrown.
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->error_code(), 30);
    EXPECT_EQ(caught->message(), "[?:?] ModelicaError: bad value 7 in table");
    delete caught;
    EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Unarmed);

    TerminateSimulationException t =
        expectTermination([] { GRIDSIM_GUARDED_EXTERNAL_CALL(externalRequestsTermination()); });
    EXPECT_EQ(t.code, 20);
    EXPECT_EQ(t.message, "stop at 1.5");

    // The pointer still refers to the deleted exception; without the reset, a call that throws
    // nothing would pass the null check below.
    caught = nullptr;
    try {
        GRIDSIM_GUARDED_EXTERNAL_CALL(externalReportsDiscard());
    } catch (RecoverableSimulationException* e) {
        caught = e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->error_code(), 46);
    EXPECT_EQ(caught->message(),
              "[?:?] [FMU:fmu1] Function call fmi2DoStep returned status fmiDiscard.");
    delete caught;

    EXPECT_NO_THROW(GRIDSIM_GUARDED_EXTERNAL_CALL(externalSucceeds()));
    EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Unarmed);
}

// A C++ exception out of a jump-guarded statement disarms the guard: a later
// error outside any guard ends the run instead of jumping into a finished
// frame.
TEST_F(ModelicaUtilitiesTest, ExceptionThroughALongJumpGuardDisarmsIt) {
    TerminateSimulationException t =
        expectTermination([] { GRIDSIM_GUARDED_EXTERNAL_CALL(runtimeCheckThrows()); });
    EXPECT_EQ(t.code, 102);
    bool disarmed = currentExternalCallGuardMode() == ExternalCallGuardMode::Unarmed;
    EXPECT_TRUE(disarmed);
    // The check above does not stop the test, so the mode is reset by hand; otherwise the next
    // error could jump into a frame that has ended.
    if (!disarmed) setExternalCallGuardMode(ExternalCallGuardMode::Unarmed);
    TerminateSimulationException e = expectTermination([] { ModelicaError("late"); });
    EXPECT_EQ(e.code, 30);

    // Inside an exception guard the mode in force before the jump guard returns.
    ExternalCallExceptionGuard guard;
    // Only the mode left behind matters here. The outer guard lives to the end of the test body,
    // so it has to restore the unarmed mode before TearDown looks.
    expectTermination([] { GRIDSIM_GUARDED_EXTERNAL_CALL(runtimeCheckThrows()); });
    EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Exceptions);
}

TEST_F(ModelicaUtilitiesTest, ExceptionGuardThrowsTheSameOutcomesThroughCppFrames) {
    std::string liveObject = "unwound normally";
    RecoverableSimulationException* caught = nullptr;
    try {
        // Declared before the string, so unwinding destroys the string first and the guard last.
        ExternalCallExceptionGuard guard;
        std::string inner(liveObject);  // a frame with a destructor in between
        ModelicaError(inner.c_str());
    } catch (RecoverableSimulationException* e) {
        caught = e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->error_code(), 30);
    EXPECT_EQ(caught->message(), "[?:?] ModelicaError: unwound normally");
    delete caught;
    EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Unarmed);

    // A jump guard inside an exception guard hands the mode back on its way out.
    {
        ExternalCallExceptionGuard guard;
        EXPECT_NO_THROW(GRIDSIM_GUARDED_EXTERNAL_CALL(externalSucceeds()));
        EXPECT_EQ(currentExternalCallGuardMode(), ExternalCallGuardMode::Exceptions);
        TerminateSimulationException t = expectTermination([] { externalRequestsTermination(); });
        EXPECT_EQ(t.code, 20);
    }
}

TEST_F(ModelicaUtilitiesTest, FormattedErrorTextIsCutAt4095Characters) {
    std::string longText(5000, 'e');
    TerminateSimulationException e =
        expectTermination([&] { ModelicaFormatError("%s", longText.c_str()); });
    // The limit applies to the formatted text alone: of 5000 characters 4095 remain, and the
    // prefix comes on top.
    EXPECT_EQ(e.message, "ModelicaError: " + std::string(4095, 'e'));
}

TEST_F(ModelicaUtilitiesTest, StringsComeFromTheCharacterPool) {
    MemoryState before = getMemoryState();
    char* empty = ModelicaAllocateString(0);
    EXPECT_STREQ(empty, "");
    // Even an empty string takes one character of the pool, for its terminator.
    EXPECT_EQ(currentMemoryState.character, before.character + 1);
    char* s = ModelicaAllocateString(5);
    EXPECT_EQ(s[5], '\0');
    char* copy = ModelicaDuplicateString("abc");
    EXPECT_STREQ(copy, "abc");
    // Each string takes its length plus one: 1 for the empty one, 6 for five characters, 4 for
    // "abc".
    EXPECT_EQ(currentMemoryState.character, before.character + 1 + 6 + 4);
    EXPECT_EQ(ModelicaDuplicateStringWithErrorReturn(nullptr), nullptr);
    EXPECT_STREQ(ModelicaDuplicateStringWithErrorReturn("xy"), "xy");
}

TEST_F(ModelicaUtilitiesTest, StringAllocationFailuresRaiseTheirErrors) {
    TerminateSimulationException e = expectTermination([] { ModelicaDuplicateString(nullptr); });
    EXPECT_EQ(e.code, 30);
    EXPECT_EQ(
        e.message,
        "ModelicaError: Kernel/c_runtime/ModelicaUtilities:220: ModelicaDuplicateString failed");

    size_t left = kCharPoolCapacity - currentMemoryState.character;
    MemoryState before = getMemoryState();
    EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(left), nullptr);  // needs left + 1
    // Adding the terminator to SIZE_MAX wraps to 0, which would look like a request that fits.
    EXPECT_EQ(ModelicaAllocateStringWithErrorReturn(SIZE_MAX), nullptr);
    // A refused request must leave the pool's count as it was.
    EXPECT_EQ(currentMemoryState.character, before.character);
    e = expectTermination([&] { ModelicaAllocateString(left); });
    EXPECT_EQ(
        e.message,
        "ModelicaError: Kernel/c_runtime/ModelicaUtilities:186: ModelicaAllocateString failed");
    // Two characters stay free, too few for the four that "abc" needs, so both duplicating
    // functions fail on a valid string.
    allocCharMemory(left - 2);
    EXPECT_EQ(ModelicaDuplicateStringWithErrorReturn("abc"), nullptr);
    e = expectTermination([] { ModelicaDuplicateString("abc"); });
    EXPECT_NE(e.message.find(":220: ModelicaDuplicateString failed"), std::string::npos);
}

}  // namespace
