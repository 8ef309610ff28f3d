// The ledger of one nonlinear system: what each retry and each solver attempt
// of the torn solve in progress started from and how it ended, and the rules
// that end the torn loop's retries (the retry bound, exhausted twice, root to
// root, settled, a failed initial solve) and, for a repeatable residual,
// take the attempts and retries that repeat recorded ones from the record.
// Every rule of the loop lives here, stated beside its option or function;
// its costs are counted in the system's counters (NonlinearSystemCounters).
// docs/network-solves.md explains the rules, why the repeats change no
// result, and the studies behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/equations/NonlinearProblem.h"

class NonlinearSolverBase;
class JacobianColoring;
struct NonlinearSystemCounters;
struct PendingNode;
struct SimulationData;

// What a ledger reads of the system whose torn solves it records besides
// what its solvers see, and the one thing it puts back (keep_jacobian): the
// Jacobian a taken attempt left kept. The nonlinear system implements it.
class RecordedSystem : public NonlinearProblem {
public:
    // How the kept Jacobian enters the next solve: whether there is one, it
    // is factorised, it is to be formed anew at the start, and the sparse
    // factorisations that chose their pivots so far (the later ones take
    // the last one's).
    struct KeptJacobianState {
        bool kept;
        bool factorised;
        bool stale;
        unsigned long long pivotings;
    };

    // The residual is a function of the iteration variables alone while a
    // solve lasts (only then are its attempts and retries recorded).
    virtual bool repeatable_residual() const = 0;
    // The pattern of the kept Jacobians; null when none are kept.
    virtual const JacobianColoring* kept_jacobian_pattern() const = 0;
    // The current values of the iteration variables (n of them).
    virtual void get_variables(double* values) const = 0;
    virtual NonlinearSolverBase* current_solver() const = 0;
    virtual KeptJacobianState kept_jacobian_state() const = 0;
    // The Jacobians kept so far, the last one (column-major n x n) and the
    // iterate it was formed at.
    virtual uint64_t kept_jacobian_count() const = 0;
    virtual const double* kept_jacobian() const = 0;
    virtual const double* kept_jacobian_at() const = 0;

protected:
    ~RecordedSystem() = default;
};

// How far a converged iterate lies from the start of its solve, by the two
// measures the ledger's rules read (NonlinearSystem::accept_final_iterate):
// the largest ratio of a component's change to its proximity bound
// (`bound`: above 1 where the test rejects; infinite for a change against a
// bound of 0), and the largest change over the tolerance on the solution's
// own scale, the tolerance times the largest magnitude among the start and
// the iterate (`scale`: at most 1 where the retry settled; infinite for a
// change against a scale of 0). Both 0 for no change.
struct IterateMove {
    double bound = 0;
    double scale = 0;
};

class SolveLedger {
public:
    struct Options {
        // Attempts and retries of a repeatable residual that repeat recorded
        // ones are taken from the record (repeated attempts and retries).
        bool takeRepeats = true;
        // Tests, with takeRepeats: such repeats are made all the same and
        // compared with the record; where one ends otherwise the run ends
        // (code 101).
        bool checkRepeats = false;
        // The retry bound: the retries of a torn solve after its first solve.
        unsigned retryBound = 20;
        // Root to root: after the initialisation, the loop gives up after
        // this many converged retries in a row that do not undercut the
        // smallest move of the converged ones before them (since the last
        // failed one); 0: no bound. A converging loop undercuts it within a
        // few. Settled: where root to root or the retry bound would give up,
        // and that retry and the stallBound before it moved within the
        // tolerance on the solution's scale (IterateMove::scale), the loop
        // ends with the last iterate instead.
        unsigned stallBound = 4;
        // A failed initial solve: a solve of the initialisation that failed
        // through every guess (not "Exhausted.") ends the loop at once,
        // unless this is set.
        bool retryFailedInitialSolves = false;
        // The most attempts and values (iterates, kept Jacobians) one torn
        // solve records; the attempts beyond them are made again.
        size_t recordedAttempts = 1024;
        size_t recordedValues = size_t(1) << 22;
    };

    // An attempt about to be made or taken (attempt_begins).
    struct Attempt {
        size_t number = 0;
        bool last = false;      // the last attempt of its solver's loop
        bool taken = false;     // taken from the record instead of made
        bool goesOn = true;     // taken: its solver's loop goes on after it, as after the recorded one
        bool recorded = false;  // its outcome is recorded or, when repeated, checked
        size_t repeats = 0;     // the recorded attempt it starts as, when `repeated`
        bool repeated = false;
        uint64_t keptBefore = 0;
        PendingNode* messagesBefore = nullptr;
        PendingNode* markBefore = nullptr;
    };

    // The ledger of `system`, counting its costs in `counters`.
    SolveLedger(RecordedSystem& system, NonlinearSystemCounters& counters);
    SolveLedger(const SolveLedger&) = delete;
    SolveLedger& operator=(const SolveLedger&) = delete;

    const Options& options() const { return options_; }
    void set_options(const Options& options) { options_ = options; }

    // The torn solve of the generated code (solveTornSystem): records from
    // its start to its end, with a repeatable residual, the take option and
    // a full solve (a probing solve is not retried).
    class TornSolve {
    public:
        TornSolve(SolveLedger& ledger, SolveKind kind) : ledger_(ledger) { ledger_.begin(kind); }
        ~TornSolve() { ledger_.end(); }
        TornSolve(const TornSolve&) = delete;
        TornSolve& operator=(const TornSolve&) = delete;

    private:
        SolveLedger& ledger_;
    };
    bool recording() const { return recording_; }

    // At the start of retry `retry` (0 for the first solve) with the given
    // tolerance: true when the loop gives up now (repeated retries).
    bool retry_begins(unsigned retry, double tolerance);
    // What the loop does after a retry that the proximity test did not
    // accept.
    enum class RetryEnd {
        Retry,   // it retries
        GiveUp,  // the retry bound, exhausted twice, root to root, a failed initial solve
        Settle,  // settled: it ends with the retry's iterate
    };
    // After a retry that was not accepted (result as the loop holds it;
    // move, for one that converged, how far it moved its start).
    // `initialising`: the solve belongs to the model's initialisation.
    // Exhausted twice: a second "Exhausted." in a row gives up.
    RetryEnd retry_ends(unsigned retry, int result, const IterateMove& move, bool initialising);
    // The solve in progress failed with "Exhausted." (the system says so).
    void solve_exhausted() { exhaustedNow_ = true; }

    // Before attempt `number` of a solver, its start in the solver's
    // iterate: whether it is taken from the record. Repeated attempts: an
    // attempt that starts as a recorded one of the same torn solve (the
    // same solver, analytic or not, tolerance, limit and start, bit for bit,
    // with its setting or one that makes the same attempt,
    // NonlinearSolverBase::same_attempt_through) ends as it did, and is taken
    // from its record. One that ends its solver's loop (`last`, or one that
    // reached its limit) is taken only where the recorded one parked no
    // error and its last evaluation is known, which is then made again.
    Attempt attempt_begins(const NonlinearSolverBase& solver, bool analytic, size_t setting,
                           size_t limit, size_t number, bool last);
    // Puts a taken attempt's outcome in place; returns its result.
    int take(const Attempt& attempt, NonlinearSolverBase& solver);
    // After a made attempt with its result (and whether the solver's loop
    // goes on after it): records it when the loop goes on from it or it used
    // up its limit, or compares it with the record it repeats (check option).
    void attempt_ends(const Attempt& attempt, const NonlinearSolverBase& solver, int result,
                      bool goesOn);

private:
    struct Key {
        const NonlinearSolverBase* solver;
        bool analytic;
        size_t setting;
        double tolerance;
        size_t limit;
    };
    struct Message {
        int32_t level;
        int32_t subsystem;
        int32_t timeKind;
        double time;
        std::string text;
    };
    // A recorded attempt; its values are offsets into values_.
    struct Entry {
        Key key;
        size_t lastSetting;  // the settings from key.setting to this make the same attempt
        uint64_t hash;
        int result;
        bool goesOn;  // the solver's loop went on after it
        unsigned retry;
        size_t number;
        size_t start;  // n values
        size_t end;    // n values: the iterate it ended at
        bool keptJacobian;
        size_t jacobian;  // nonzeros + n values (packed) and n values: where it was formed
        // It can end a loop when taken: its last evaluation is known and it
        // left no error parked.
        bool replayable;
        size_t evaluation;  // n values: the point of its last evaluation
        int evaluationStatus;
        size_t messagesBegin;
        size_t messagesEnd;
    };
    // What a retry started from, and whether it was exhausted.
    struct Retry {
        std::vector<double> values;
        double tolerance = 0;
        const NonlinearSolverBase* solver = nullptr;
        bool kept = false;
        bool keptFactorised = false;
        bool keptStale = false;
        unsigned long long pivotings = 0;
        // The kept Jacobian is recorded only for a retry that starts as an
        // earlier one did in everything else, since only such a retry can
        // repeat one: a copy at every retry would cost more than the network
        // solves of a sound run.
        bool jacobianRecorded = false;
        std::vector<double> jacobian;  // packed, and where it was formed
        bool exhausted = false;
    };

    void begin(SolveKind kind);
    void end();
    // Root to root after a retry with this result and move: true when the
    // loop stalls.
    bool stalls(int result, double move);
    // Settled: counts the converged retries in a row that settled; true
    // when the last stallBound + 1 did.
    bool settled(int result, double scale);
    void forget_retries();
    // Everything but the kept Jacobian is the same.
    bool same_start(const Retry& a, const Retry& b) const;
    bool same_retry(const Retry& a, const Retry& b) const;
    // The recorded retry `retry` (of those since the last converged one).
    // Every reader asks for one the record holds; one it does not hold ends
    // the run (code 101) instead of reading another retry's record.
    Retry& retry_at(unsigned retry);
    // Records the start of retry `retry`; true when it repeats an earlier
    // one and the retry the loop would end after repeats the one before it.
    // Repeated retries: a retry that starts as a recorded one (the same
    // values, tolerance, first solver and kept Jacobian with its state)
    // repeats the retries since, so that the loop's end is known.
    bool repeats_to_the_end(unsigned retry, double tolerance);
    // The retry the loop gives up after (the retry bound, exhausted twice)
    // when the retries from `now` on repeat those from `earlier` on.
    unsigned loop_end(unsigned now, unsigned earlier);
    uint64_t hash(const Key& key, const double* start) const;
    // The entry's attempt is one with the key but for its start.
    bool same_key(const Entry& e, const Key& key) const;
    // The kept Jacobian (column-major n x n) in the system's pattern: its
    // nonzeros by columns, then each row's one value outside the pattern.
    // False when the matrix has other values there.
    bool pack(const double* jacobian, double* packed);
    void unpack(const double* packed, double* jacobian) const;
    size_t packed_size() const;
    void record(const Attempt& attempt, const NonlinearSolverBase& solver, int result,
                bool goesOn);
    void check(const Attempt& attempt, const NonlinearSolverBase& solver, int result, bool goesOn);
    [[noreturn]] void mismatch(const char* what) const;

    RecordedSystem& system_;
    NonlinearSystemCounters& counters_;
    Options options_;
    size_t n_ = 0;
    const JacobianColoring* pattern_ = nullptr;  // of the kept Jacobians
    // The buffers were sized, for this pattern.
    bool sized_ = false;
    const JacobianColoring* sizedFor_ = nullptr;
    bool recording_ = false;
    bool full_ = false;
    unsigned retry_ = 0;    // the retry in progress
    double tolerance_ = 0;  // its tolerance
    // Root to root: the smallest move of the converged retries since the last
    // failed one (negative: none yet), and the converged retries since that
    // did not undercut it.
    double leastMove_ = -1;
    unsigned stalls_ = 0;
    // Settled: the converged retries in a row, the last one among them,
    // that moved within the tolerance on the solution's scale.
    unsigned settledRetries_ = 0;
    bool exhaustedNow_ = false;
    bool exhaustedBefore_ = false;
    // The attempts; key_ and hash_ of the one in progress.
    Key key_{};
    uint64_t hash_ = 0;
    std::vector<Entry> entries_;
    std::vector<double> values_;
    std::vector<Message> messages_;
    std::vector<double> start_;            // n: where the attempt in progress starts
    std::vector<double> dense_;            // n x n
    std::vector<double> packed_;           // packed_size
    std::vector<unsigned char> inColumn_;  // n: the rows of the column being packed
    std::vector<unsigned char> rowSeen_;   // n: rows whose value outside the pattern is known
    // The retries since the last converged one, from firstRetry_ on.
    std::vector<Retry> retries_;
    size_t retryCount_ = 0;
    unsigned firstRetry_ = 1;
    // Check option: the retries from here on repeat those predictedPeriod_
    // before, and the loop gives up after predictedEnd_.
    bool predicted_ = false;
    unsigned predictedPeriod_ = 0;
    unsigned predictedEnd_ = 0;
};
