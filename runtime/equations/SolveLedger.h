// The ledger of one nonlinear system: what each retry and each solver attempt
// of the torn solve in progress started from and how it ended, and the rules
// that end the torn loop's retries. Every rule of the loop lives here; its
// options are set on the ledger and its costs counted in the system's
// counters (NonlinearSystemCounters).
//
// The rules. A torn solve retries a solve that fails, or converges to an
// iterate too far from its start, from the values the solve before left: its
// solution or, after a failure, during the initialisation, wherever the last
// attempt's evaluations left them (where a solver used up its evaluation
// limit, where it stopped) and, after it, whatever ended the failed solve,
// that solve's own start values (NonlinearSystem::run). A loop that gives
// up after the initialisation leaves the iteration variables at the values
// it started from (NonlinearSystem::keep_torn_start). Four rules decide how
// a torn solve ends:
//  - The retry bound: after retryBound retries the loop gives up.
//  - Exhausted twice: a solve whose solver used up its evaluation limit
//    ("Exhausted.") is retried once (with what it left: the Jacobians it
//    kept, and during the initialisation its iterate); exhausted again, the
//    loop gives up: further retries continue the same failing iteration,
//    each at the cost of the limit.
//  - Root to root: after the initialisation, a torn solve is a fixed-point
//    iteration: each retry starts from the iterate the solve before
//    converged to, and the loop ends at the first that moves its start by
//    no more than the proximity bound (NonlinearSystem::accept_final_
//    iterate). Where it converges the moves shrink: the smallest move so far
//    is undercut at nearly every retry, and where the solver's converged
//    iterates scatter about the solution by about the bound, within a few.
//    stallBound retries in a row that converge and move no less than the
//    smallest move of the converged ones before them (since the last failed
//    one; a move measured as the largest ratio of a component's change to
//    its bound) show a loop that goes from root to root: the iterates
//    scatter by more than the bound, and a retry that starts from one of
//    them only lands on another. The loop gives up.
//  - Settled: the proximity bound of a component is the tolerance relative
//    to that component's own magnitude, finer than the solves resolve a
//    small component of a larger solution (a branch current of 1e-3 pu
//    beside voltages of 1 pu). Converged iterates of one root differ there
//    by more than the bound (the solver's tolerance, a kept Jacobian's
//    steps carried on from retry to retry, rounding), and their moves in
//    such a component need not shrink from retry to retry while those of
//    the whole do: root to root reads them as iterates of distinct roots,
//    and whether a retry lands within the bound first is chance. A
//    converged retry (after the initialisation) whose every component moved
//    its start by no more than the tolerance on the solution's own scale
//    (the tolerance times the largest magnitude among the start and the
//    iterate) has settled: it lands where it started, as far as the
//    tolerance tells. Where root to root or the retry bound would give up
//    after a converged retry, and that retry and the stallBound before it
//    (the ones root to root judges) all settled, the loop ends there, with
//    the last iterate, instead. The rule's bound reads the tolerance and the
//    solution's own magnitude, never how far the solution moved since the
//    last solve, so that it judges a solve alike at any step the integrator
//    takes. Iterates of distinct roots lie further apart than the tolerance
//    on the solution's scale (a network's root on another branch, a
//    collapsed voltage, tenths of a pu away), and a loop of them still gives
//    up.
//  - A failed initial solve: during the initialisation a solve goes through
//    every guess with both solvers; one that fails so (but not
//    "Exhausted.") leaves the iteration variables where its last attempt's
//    evaluations left them, beside a start it has just tried, and a retry
//    from there makes the same attempts again from a start a rounding away:
//    the loop gives up at once, with that failure.
// Root to root, settled and a failed initial solve never meet repeated
// retries (below): a converged retry starts the record of retries anew, and
// during the initialisation no retry follows a failed one.
// For a system whose residual is declared repeatable (a function of the
// iteration variables alone while a solve lasts, set_repeatable_residual),
// two more rules shorten the way to the same end, and why they leave every
// result as it was is written here, once:
//  - Repeated attempts: an attempt of a solver is a function of what it
//    starts from: the solver, whether it is given the model's Jacobian, its
//    setting, the tolerance, the evaluation limit and the iterate it starts
//    at (the guess's values, or the iterate a guess that could not be formed
//    leaves). Which guesses a solve goes through (all of them during the
//    initialisation, after it those derived from the start values, and the
//    changed ones only where the system's option asks for them) decides
//    which attempts are made, not how one ends. Settings may make the same
//    attempt: Powell's settings differ only in the step bound its first
//    iteration starts with, which that iteration lowers to its first step
//    where the step lies within it, so that the settings whose bounds hold
//    the first step of one made make that attempt
//    (HybridSolver::same_attempt_through). An attempt that starts as a
//    failed one of the same torn solve did, with its setting or one that
//    makes the same attempt, therefore ends as that one did, and is taken
//    from its record: the iterate it ended at, the Jacobian it left kept and
//    the pending messages it queued are put in place and its result is
//    returned. The attempts after which the solver goes on to its next
//    attempt are recorded (stuck ones, converged iterates refused for their
//    residual among them, and failures with a recoverable error parked),
//    and those that reach their limit; one that converges ends the solve and
//    is always made. An attempt that ends its solver's loop (the last
//    setting of the last guess of the loop's set,
//    InitialGuessIterator::last, or one that reached its limit) leaves its
//    result, the error parked in the nonlinear holder and the model values
//    its last evaluation computed, which a failed solve keeps (after the
//    initialisation it puts back the iteration variables only; what the
//    residual computed from them stays as the last evaluation left it). It
//    is taken only where the attempt recorded parked no error and its last
//    evaluation is known (a numeric solve's), and that evaluation is then
//    made again at its point: the model values it leaves are a function of
//    the point, as the residual is, and so are those of the attempt made.
//  - Repeated retries: a retry is a function of what it starts from: the
//    values of the iteration variables, the tolerance, the solver tried
//    first and the kept Jacobian with its state (and the pivots its sparse
//    factors take); the guess sets are the same at every retry of a torn
//    solve, since neither whether the run initialises nor the system's
//    option for the changed guesses changes within one. Between two retries
//    that converge nothing else that a solve reads changes (a converged
//    retry moves the last solution, which the extrapolated guess and the
//    kept steps read, and the warning counters; the record of retries starts
//    anew after one). A retry that starts as a recorded one of the same torn
//    solve did therefore repeats the retries since, one after the other, and
//    the loop would go on repeating them until the retry bound or exhausted
//    twice ends it: the retry it would end after is known, and so are the
//    failure it gives and the state it leaves, those of the retry it
//    repeats. When that is the retry just made, the loop gives up now, with
//    its failure and in the state it left; otherwise the next retry is made
//    (its attempts taken from the record) and the same test follows at its
//    start. After the initialisation a failed solve leaves the variables at
//    its start values and both solvers failed, so the first is current
//    again: its retry starts as it did in everything but the kept Jacobian,
//    and where that is the same as well (the Jacobian the last keeping
//    attempt left, in the same state), retry 2 starts as retry 1 did and the
//    loop gives up there (retry 0, the first solve, is not recorded) with
//    retry 1's failure, which is the last retry's.
// With the check option the repeats are made all the same and compared with
// the record; a run ends (code 101) where one ends otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NonlinearSolverBase;
class JacobianColoring;
struct NonlinearSystemCounters;
struct PendingNode;
struct SimulationData;

// What a ledger reads of the system whose torn solves it records, and the
// one thing it puts back: the Jacobian a taken attempt left kept. The
// nonlinear system implements it.
class RecordedSystem {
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

    virtual size_t size() const = 0;
    virtual int32_t partition() const = 0;
    virtual size_t index() const = 0;
    virtual SimulationData* simulation_data() const = 0;
    // The tolerance of the solve in progress.
    virtual double tolerance() const = 0;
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
    virtual void keep_jacobian(const double* jacobian, const double* at) = 0;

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
        // Retries of a torn solve after its first solve (the retry bound).
        unsigned retryBound = 20;
        // Converged retries in a row that do not undercut the smallest move
        // before them, after which the loop gives up (root to root); 0: no
        // bound. A converging loop undercuts it within a few.
        unsigned stallBound = 4;
        // A failed solve of the initialisation is retried all the same (a
        // failed initial solve is not given up at once).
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
    // any limit but 1 (a probing solve is not retried).
    class TornSolve {
    public:
        TornSolve(SolveLedger& ledger, int64_t limit) : ledger_(ledger) { ledger_.begin(limit); }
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
    RetryEnd retry_ends(unsigned retry, int result, const IterateMove& move, bool initialising);
    // The solve in progress failed with "Exhausted." (the system says so).
    void solve_exhausted() { exhaustedNow_ = true; }

    // Before attempt `number` of a solver, its start in the solver's
    // iterate: whether it is taken from the record (repeated attempts).
    // `last` is the last attempt of the solver's loop.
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

    void begin(int64_t limit);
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
    unsigned retry_ = 0;  // the retry in progress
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
