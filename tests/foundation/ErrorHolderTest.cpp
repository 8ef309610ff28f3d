/*
 * Checks the holder that parks a simulation error so that it can be thrown again later. Its
 * current state has kind 0 when empty, 1 for a recoverable error and 2 for a termination.
 * Recoverable errors travel as heap pointers, and whoever catches one must delete it, while
 * terminations are thrown by value. The ownership tests therefore count destructions, and the last
 * test runs a throwing residual through the trap that fills the shared holder.
 */
#include <gtest/gtest.h>

#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "tests/foundation/TestSupport.h"

namespace {

using FoundationErrorHolder = LogStateTest;

// A recoverable exception that reports its own destruction.
class Tracked : public RecoverableSimulationException {
public:
    explicit Tracked(int* deletions) : deletions(deletions) {}
    // Counts through a pointer to the test's own variable, which outlives the object, so a leak
    // shows as 0 and a double delete as 2.
    ~Tracked() override { ++*deletions; }
    int error_code() const override { return 40; }
    void write_message(std::ostream& out) const override { out << "tracked"; }
    int* deletions;
};

// Calls one of the rethrow methods, chosen by member pointer, and turns the outcome into a string:
// the termination's text, "recoverable" or "returned". It also checks that a termination carries
// code 101, so it suits only the holder's own complaints and not a parked error with another code.
std::string terminateMessage(SimulationError* error, void (SimulationError::*op)()) {
    try {
        (error->*op)();
    } catch (const TerminateSimulationException& e) {
        EXPECT_EQ(e.code, 101);
        return e.message;
    } catch (RecoverableSimulationException* e) {
        // The throw handed the object over, so it is freed here.
        delete e;
        return "recoverable";
    }
    return "returned";
}

TEST_F(FoundationErrorHolder, EmptyHolderReportsLostErrors) {
    SimulationErrorHolder holder;
    EXPECT_TRUE(holder.is_ok());
    EXPECT_FALSE(holder.is_recoverable());
    EXPECT_EQ(holder.current->kind(), 0);
    // With nothing parked this is the one variant that returns quietly; the other three treat an
    // empty holder as a lost error.
    EXPECT_NO_THROW(holder.current->rethrow_if_any());
    EXPECT_EQ(terminateMessage(holder.current, &SimulationError::rethrow),
              "A simulation error appears to have been lost.");
    EXPECT_EQ(terminateMessage(holder.current, &SimulationError::rethrow_recoverable),
              "A recoverable simulation error appears to have been lost.");
    EXPECT_EQ(terminateMessage(holder.current, &SimulationError::rethrow_irrecoverable),
              "An irrecoverable simulation error appears to have been lost.");
}

TEST_F(FoundationErrorHolder, RecoverableIsHandedOverOnceAndNotDeletedTwice) {
    int deletions = 0;
    SimulationErrorHolder holder;
    holder.set_recoverable(new Tracked(&deletions));
    EXPECT_TRUE(holder.is_recoverable());
    EXPECT_EQ(holder.current->kind(), 1);
    // Asking for the wrong kind terminates but does not use up the parked error, which the next
    // call still delivers.
    EXPECT_EQ(terminateMessage(holder.current, &SimulationError::rethrow_irrecoverable),
              "A recoverable simulation error has been detected, but has then treated as "
              "irrecoverable.");
    try {
        holder.current->rethrow_if_any();
        FAIL();
    } catch (RecoverableSimulationException* e) {
        EXPECT_EQ(e->message(), "tracked");
        // The state stays parked with nothing to hand over: a second
        // rethrow reports a lost error instead of throwing a null pointer.
        EXPECT_EQ(terminateMessage(holder.current, &SimulationError::rethrow),
                  "A simulation error appears to have been lost.");
        // On an empty holder this call is silent. Here the kind is still 1 although the pointer is
        // gone, so it complains until clear() resets the state.
        EXPECT_EQ(terminateMessage(holder.current, &SimulationError::rethrow_if_any),
                  "A simulation error appears to have been lost.");
        holder.clear();
        EXPECT_EQ(deletions, 0);  // the holder gave up ownership
        delete e;
    }
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(holder.is_ok());
}

TEST_F(FoundationErrorHolder, SecondRecoverableReplacesTheFirst) {
    int first = 0;
    int second = 0;
    {
        SimulationErrorHolder holder;
        holder.set_recoverable(new Tracked(&first));
        holder.set_recoverable(new Tracked(&second));
        // The first object is deleted as soon as the second is parked, not when the holder goes
        // out of scope.
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
    }
    EXPECT_EQ(second, 1);  // the destructor frees what is still parked
}

TEST_F(FoundationErrorHolder, TerminationIsKeptAgainstALaterRecoverable) {
    int deletions = 0;
    SimulationErrorHolder holder;
    holder.set_irrecoverable(TerminateSimulationException(-2, 3, "fatal", 40));
    // The refused exception is deleted by the holder, which took ownership on the call, and the
    // refusal is written to the error output, hence the capture.
    CapturedOutput c = captureOutput([&] { holder.set_recoverable(new Tracked(&deletions)); });
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(holder.current->kind(), 2);
    EXPECT_NE(c.err.find("Refusing to replace irecoverable error with recoverable error."),
              std::string::npos);
    EXPECT_EQ(terminateMessage(holder.current, &SimulationError::rethrow_recoverable),
              "An irrecoverable simulation error has been detected, but has then treated as "
              "recoverable.");
    // Unlike a recoverable error, a termination is not used up by throwing it.
    for (int i = 0; i < 2; ++i) {  // the held copy can be thrown again
        try {
            holder.current->rethrow();
            FAIL();
        } catch (const TerminateSimulationException& e) {
            EXPECT_EQ(e.code, 40);
            // The prefix comes from the constructor arguments: partition -2 is ode and the index
            // is 3.
            EXPECT_EQ(e.full_message(), "[ode:3] fatal");
        }
    }
    RecordingSink r;
    holder.current->log(&r.sink);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].text, "[ode:3] fatal");
}

TEST_F(FoundationErrorHolder, RecoverableExceptionPointerOwnership) {
    int a = 0;
    int b = 0;
    {
        RecoverableExceptionPtr p;
        EXPECT_TRUE(p.empty());
        Tracked* first = new Tracked(&a);
        // An empty pointer accepts what it is offered; once filled, keep_first deletes the
        // newcomer, whereas reset deletes the old object.
        p.keep_first(first);
        p.keep_first(new Tracked(&b));  // offered one is deleted
        EXPECT_EQ(b, 1);
        // Resetting to the pointer already held must not delete it, or the pointer would be left
        // dangling.
        p.reset(first);  // the same object is kept
        EXPECT_EQ(a, 0);
        // release gives up ownership without deleting, so the object can be put back below.
        RecoverableSimulationException* released = p.release();
        EXPECT_EQ(released, first);
        EXPECT_TRUE(p.empty());
        p.reset(released);
        // Resetting to null deletes the held object, which makes a 1.
        p.reset(nullptr);
        EXPECT_EQ(a, 1);
        p.reset(new Tracked(&b));
    }
    // One deletion came from the refused offer and one from the pointer's destructor at the end of
    // the scope.
    EXPECT_EQ(b, 2);
}

// Sets status to 0 before it may throw, so a trap that failed to overwrite the status would report
// success for a failed call.
void failingResidual(int kind, double*, int* status) {
    *status = 0;
    if (kind == 1) {
        // Thrown as a base class pointer, the type the handlers in these tests catch.
        throw static_cast<RecoverableSimulationException*>(
            new DivisionByZeroSimulationException(1, "a", 0, "b"));
    }
    if (kind == 2) {
        throw TerminateSimulationException("fatal", 101);
    }
}

TEST_F(FoundationErrorHolder, ResidualTrapParksWhatTheResidualThrows) {
    struct {
        int kind;
        int status;
        int parked;
    } table[] = {{0, 0, 0}, {1, -1, 1}, {2, -2, 2}};
    for (const auto& row : table) {
        // The holder is shared between calls, so each row starts from an empty one; otherwise a
        // termination left by one row could refuse the next row's error.
        nonlinearErrorHolder().clear();
        // 99 is none of the expected results, so a status that is never written shows up.
        int status = 99;
        callResidualTrapped(failingResidual, row.kind, static_cast<double*>(nullptr), &status);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(nonlinearErrorHolder().current->kind(), row.parked);
    }
    nonlinearErrorHolder().clear();
}

}  // namespace
