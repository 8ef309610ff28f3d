/*
 * Keeps a record of the retries and solver attempts of one torn solve, so that one starting from
 * exactly the same state can be answered from the record instead of being computed again. A solve
 * runs from begin to end; in between, each retry is framed by retry_begins and retry_ends, and
 * each attempt by attempt_begins and either take or attempt_ends. The start, key and hash that
 * attempt_begins stores are read when the attempt is recorded, so attempts must not overlap. The
 * rules that end the retry loop also live here and apply without recording. With checkRepeats on,
 * nothing is skipped: repeats are computed and compared with the record, and a difference ends the
 * simulation.
 */
#include "runtime/equations/SolveLedger.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kernel/c_runtime/EquationPartition.h"
#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/NumericUtilities.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationErrorHolder.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "runtime/equations/JacobianColoring.h"
#include "runtime/equations/LinearSystemMemory.h"
#include "runtime/equations/NonlinearSolver.h"
#include "runtime/equations/TentativeEvaluations.h"

namespace {

const char* const ATTEMPT_MISMATCH =
    "A nonlinear solver attempt repeated from a failed one ended otherwise.";
const char* const RETRY_MISMATCH =
    "A torn system's retry repeated from an earlier one ended otherwise.";
const char* const RETRY_NOT_RECORDED = "A torn system's retry was read outside its record.";

// FNV-1a over whole 64-bit words.
uint64_t mix(uint64_t h, uint64_t word) {
    return (h ^ word) * 1099511628211ull;
}

// The point of a made attempt's last evaluation when a taken one can end a
// loop in its place: the evaluation is known and the attempt parked no
// error; null otherwise.
const double* replayableEvaluation(const NonlinearSolverBase& solver) {
    return nonlinearErrorHolder().is_ok() ? solver.last_evaluation() : nullptr;
}

// A vector that already has the size keeps its old values, so callers must write each element
// before they read it. The size is compared with at least 1, so n = 0 counts as one element.
template <typename T>
void sizeTo(std::vector<T>& v, size_t n) {
    if (v.size() != std::max(n, size_t(1)))
        assignArray(v, n, T(), NONLINEAR_SYSTEM_ALLOCATION_FAILED);
}

}  // namespace

SolveLedger::SolveLedger(RecordedSystem& system, NonlinearSystemCounters& counters)
    : system_(system), counters_(counters) {}

// ---------------------------------------------------------------------------
// The torn solve
// ---------------------------------------------------------------------------

void SolveLedger::begin(SolveKind kind) {
    exhaustedNow_ = false;
    exhaustedBefore_ = false;
    predicted_ = false;
    retry_ = 0;
    // Negative means that no converged retry has given a move yet; stalls then takes the next one
    // as the least.
    leastMove_ = -1;
    stalls_ = 0;
    settledRetries_ = 0;
    forget_retries();
    // A residual that may give other values at the same point cannot be replayed. Without
    // recording, the attempts are still counted and retry_ends still applies its bounds.
    recording_ = kind == SolveKind::Full && options_.takeRepeats && system_.repeatable_residual();
    if (!recording_) return;
    n_ = system_.size();
    // Null when the system has no pattern. Attempts that keep a Jacobian are then not recorded,
    // and retries with one never count as equal.
    pattern_ = system_.kept_jacobian_pattern();
    // Everything a torn solve records but its attempts is allocated here, at
    // the first torn solve (the initialisation's), not in a solve between
    // events.
    if (sized_ && sizedFor_ == pattern_ && retries_.size() >= options_.retryBound) return;
    sizeTo(start_, n_);
    if (pattern_ != nullptr) {
        sizeTo(dense_, n_ * n_);
        sizeTo(packed_, packed_size() + n_);
        sizeTo(inColumn_, n_);
        sizeTo(rowSeen_, n_);
    }
    if (retries_.size() < options_.retryBound) retries_.resize(options_.retryBound);
    for (Retry& r : retries_) {
        sizeTo(r.values, n_);
        if (pattern_ != nullptr) sizeTo(r.jacobian, packed_size() + n_);
    }
    sized_ = true;
    sizedFor_ = pattern_;
}

// The records hold only within one solve, because their key does not contain the time or other
// model values. begin does not clear the attempts, so each solve has to be closed here before the
// next one starts. clear() keeps the vectors' capacity for that next solve.
void SolveLedger::end() {
    recording_ = false;
    predicted_ = false;
    full_ = false;
    if (entries_.empty()) return;
    entries_.clear();
    values_.clear();
    messages_.clear();
}

void SolveLedger::forget_retries() {
    // Only the count goes back to 0: the buffers stay allocated, and the next recorded retry sets
    // firstRetry_ anew.
    retryCount_ = 0;
}

// ---------------------------------------------------------------------------
// Retries
// ---------------------------------------------------------------------------

SolveLedger::Retry& SolveLedger::retry_at(unsigned retry) {
    // The records form a window that starts at firstRetry_. With firstRetry_ = 3 and four records,
    // retries 3 to 6 are valid and retry 5 is at index 2. The first test also keeps the unsigned
    // subtraction from wrapping.
    if (retry < firstRetry_ || retry - firstRetry_ >= retryCount_) {
        throw TerminateSimulationException(system_.partition(), system_.index(), RETRY_NOT_RECORDED,
                                           EXIT_INTERNAL_ERROR);
    }
    return retries_[retry - firstRetry_];
}

// Compares all of a retry's start except the entries of its kept Jacobian, so that
// repeats_to_the_end can rule out most retries before it packs a matrix.
bool SolveLedger::same_start(const Retry& a, const Retry& b) const {
    return sameBits(a.values.data(), b.values.data(), n_) &&
           sameBits(&a.tolerance, &b.tolerance, 1) && a.solver == b.solver && a.kept == b.kept &&
           a.keptFactorised == b.keptFactorised && a.keptStale == b.keptStale &&
           a.pivotings == b.pivotings;
}

bool SolveLedger::same_retry(const Retry& a, const Retry& b) const {
    if (!same_start(a, b)) return false;
    if (!a.kept) return true;
    // A Jacobian that was not recorded is not known to be the same.
    return a.jacobianRecorded && b.jacobianRecorded &&
           sameBits(a.jacobian.data(), b.jacobian.data(), packed_size() + n_);
}

unsigned SolveLedger::loop_end(unsigned now, unsigned earlier) {
    // From retry `now` on, the loop would go through the retries from `earlier` to now - 1 again
    // and again. Following their exhausted flags gives the retry at which it ends, by the same
    // rule as in retry_ends: two exhausted in a row, or the bound. With earlier = 2, now = 5 and
    // retries 2 and 4 exhausted, retry 5 stands for 2 and follows 4, so the loop ends at 5.
    const unsigned period = now - earlier;
    bool before = retry_at(now - 1).exhausted;
    for (unsigned retry = now;; ++retry) {
        const bool exhausted = retry_at(earlier + (retry - earlier) % period).exhausted;
        if (retry >= options_.retryBound || (exhausted && before)) return retry;
        before = exhausted;
    }
}

// True means that the rest of the loop would only repeat recorded failures, so it can be given up
// without running this retry. Retry 0 is not recorded, and the counter takes only the retries that
// go ahead.
bool SolveLedger::retry_begins(unsigned retry, double tolerance) {
    retry_ = retry;
    tolerance_ = tolerance;
    exhaustedNow_ = false;
    if (retry == 0) return false;
    if (recording_ && repeats_to_the_end(retry, tolerance)) return true;
    ++counters_.retries;
    return false;
}

bool SolveLedger::repeats_to_the_end(unsigned retry, double tolerance) {
    if (retryCount_ == 0) firstRetry_ = retry;
    // The reference below is taken after this growth, which may move the elements.
    if (retries_.size() <= retryCount_) retries_.emplace_back();
    Retry& now = retries_[retryCount_++];
    sizeTo(now.values, n_);
    system_.get_variables(now.values.data());
    now.tolerance = tolerance;
    now.solver = system_.current_solver();
    const RecordedSystem::KeptJacobianState kept = system_.kept_jacobian_state();
    now.kept = kept.kept;
    now.keptFactorised = kept.factorised;
    now.keptStale = kept.stale;
    now.pivotings = kept.pivotings;
    now.exhausted = false;
    now.jacobianRecorded = false;

    // The check option compares every retry with the one it repeats.
    bool candidate = options_.checkRepeats;
    for (unsigned q = firstRetry_; q < retry && !candidate; ++q)
        candidate = same_start(now, retry_at(q));
    if (!candidate) return false;
    // The Jacobian is packed only for a retry whose start was seen before, so a cycle with a kept
    // Jacobian is noticed one round later. If retries 1, 3 and 5 start alike, 3 finds that 1 has
    // no recorded Jacobian and packs its own, and 5 can then match 3.
    if (now.kept && pattern_ != nullptr) {
        sizeTo(now.jacobian, packed_size() + n_);
        now.jacobianRecorded = pack(system_.kept_jacobian(), now.jacobian.data());
        std::copy(system_.kept_jacobian_at(), system_.kept_jacobian_at() + n_,
                  now.jacobian.begin() + static_cast<std::ptrdiff_t>(packed_size()));
    }
    // Check mode, after a cycle was found: each further retry must equal the one a period before
    // it.
    if (predicted_) {
        if (!same_retry(now, retry_at(retry - predictedPeriod_))) mismatch(RETRY_MISMATCH);
        return false;
    }
    unsigned earlier = retry;
    // Searches backwards, so the latest equal retry is found and the period is the shortest. The
    // condition tests q before lowering it, which lets the loop reach firstRetry_ without
    // wrapping.
    for (unsigned q = retry; q-- > firstRetry_;) {
        if (same_retry(now, retry_at(q))) {
            earlier = q;
            break;
        }
    }
    if (earlier == retry) return false;
    const unsigned last = loop_end(retry, earlier);
    if (options_.checkRepeats) {
        predicted_ = true;
        predictedPeriod_ = retry - earlier;
        predictedEnd_ = last;
        return false;
    }
    // Stopping now leaves the state of retry - 1, which is right only if the loop's last retry
    // would repeat that one. If retry 5 repeats 3 (period 2) and the loop would end at 20, 20 - 4
    // = 16 is a multiple of 2 and the loop can stop. With an end at 19 it cannot, and retry 6
    // passes the test instead, as 19 - 5 = 14.
    if ((last - (retry - 1)) % (retry - earlier) != 0) return false;
    SimulationData* sim = system_.simulation_data();
    logMessage(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
               "[%s:%zu] Retry %u starts as retry %u did: the loop would give up after retry %u, "
               "which repeats retry %u.",
               partitionName(system_.partition()), system_.index(), retry, earlier, last,
               retry - 1);
    return true;
}

bool SolveLedger::stalls(int result, double move) {
    if (result != NONLINEAR_CONVERGED) {
        leastMove_ = -1;
        stalls_ = 0;
        return false;
    }
    if (leastMove_ < 0 || move < leastMove_) {
        leastMove_ = move;
        stalls_ = 0;
        return false;
    }
    // Counts converged retries in a row that bring no move smaller than the least so far. With a
    // bound of 3, the moves 5, 2, 3, 2, 4 stall at the last one, since an equal move is no
    // progress. A bound of 0 switches the test off.
    return ++stalls_ >= options_.stallBound && options_.stallBound > 0;
}

bool SolveLedger::settled(int result, double scale) {
    // Written as a negation so that a NaN scale also breaks the series.
    if (result != NONLINEAR_CONVERGED || !(scale <= 1)) {
        settledRetries_ = 0;
        return false;
    }
    ++settledRetries_;
    // More than stallBound, because a stall takes one converged retry to set the least move and
    // stallBound more after it. With a bound of 3, both tests can first hold at the fourth
    // converged retry.
    return settledRetries_ > options_.stallBound;
}

SolveLedger::RetryEnd SolveLedger::retry_ends(unsigned retry, int result, const IterateMove& move,
                                              bool initialising) {
    const bool exhausted = exhaustedNow_;
    const bool bounded = retry >= options_.retryBound;
    bool giveUp = bounded || (exhausted && exhaustedBefore_);
    bool settle = false;
    if (initialising) {
        // Unless the option asks for retries, an initial solve that fails without being exhausted
        // is given up at once. The stall and settle tests do not run during the initialisation.
        if (!giveUp && result != NONLINEAR_CONVERGED && !exhausted &&
            !options_.retryFailedInitialSolves) {
            giveUp = true;
            ++counters_.failedInitialSolvesGivenUp;
        }
    } else {
        // The call stands before the && so that its count advances in every retry, even when the
        // loop is giving up anyway. The same holds for settled below.
        const bool stalled = stalls(result, move.bound) && !giveUp;
        // Root to root or the retry bound after settled retries: one root,
        // within the tolerance.
        settle = settled(result, move.scale) && (stalled || bounded);
        if (settle) {
            // Settling overrides the retry bound: the solve ends with its last iterate accepted
            // instead of failing.
            giveUp = false;
            ++counters_.settledTornSolves;
            SimulationData* sim = system_.simulation_data();
            logMessage(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
                       "[%s:%zu] Accepting final nonlinear solver iterate after %u retries: the "
                       "last %u moved their starts by no more than the tolerance on the "
                       "solution's scale.",
                       partitionName(system_.partition()), system_.index(), retry, settledRetries_);
        } else if (stalled) {
            giveUp = true;
            ++counters_.stalledTornSolves;
        }
    }
    exhaustedBefore_ = exhausted;
    if (recording_ && retry > 0 && retryCount_ > 0) {
        // loop_end reads this flag for the retries it projects, so it has to be set before the
        // next retry begins.
        retries_[retryCount_ - 1].exhausted = exhausted;
        // A converged retry moves what the next one reads besides its start.
        if (result == NONLINEAR_CONVERGED) forget_retries();
    }
    // A predicted loop must fail in every retry and give up exactly at predictedEnd_, neither
    // before nor after it.
    if (predicted_ && (result == NONLINEAR_CONVERGED || giveUp != (retry == predictedEnd_)))
        mismatch(RETRY_MISMATCH);
    if (settle) return RetryEnd::Settle;
    return giveUp ? RetryEnd::GiveUp : RetryEnd::Retry;
}

// ---------------------------------------------------------------------------
// Attempts
// ---------------------------------------------------------------------------

uint64_t SolveLedger::hash(const Key& key, const double* start) const {
    // Not the setting: an entry stands for a range of them.
    uint64_t h = mix(1469598103934665603ull, reinterpret_cast<uintptr_t>(key.solver));
    for (size_t i = 0; i < n_; ++i) {
        uint64_t word;
        // Copies the bits, so 0.0 and -0.0 give different words. The hash only sorts out entries
        // quickly: attempt_begins still compares the key and all start values.
        std::memcpy(&word, start + i, sizeof word);
        h = mix(h, word);
    }
    return h;
}

bool SolveLedger::same_key(const Entry& e, const Key& key) const {
    // An entry made with setting 2 whose solver reported the same attempt through 5 serves
    // settings 2 to 5, but not 6.
    return e.key.solver == key.solver && e.key.analytic == key.analytic &&
           e.key.setting <= key.setting && key.setting <= e.lastSetting &&
           sameBits(&e.key.tolerance, &key.tolerance, 1) && e.key.limit == key.limit;
}

// Returns how the attempt is to be handled: taken means that take supplies its outcome, otherwise
// the solver runs and attempt_ends receives the result. Leaves start_, key_ and hash_ behind for
// record.
SolveLedger::Attempt SolveLedger::attempt_begins(const NonlinearSolverBase& solver, bool analytic,
                                                 size_t setting, size_t limit, size_t number,
                                                 bool last) {
    Attempt attempt;
    attempt.number = number;
    attempt.last = last;
    if (!recording_) {
        ++counters_.attemptsMade;
        return attempt;
    }
    // The attempt starts at the solver's iterate: the guess's values, or
    // where the attempt before left it when the guess could not be formed.
    for (size_t i = 0; i < n_; ++i) start_[i] = solver.get_value(i);
    key_ = Key{&solver, analytic, setting, system_.tolerance(), limit};
    hash_ = hash(key_, start_.data());
    for (size_t k = 0; k < entries_.size(); ++k) {
        const Entry& e = entries_[k];
        if (e.hash == hash_ && same_key(e, key_) &&
            sameBits(values_.data() + e.start, start_.data(), n_)) {
            attempt.repeated = true;
            attempt.repeats = k;
            break;
        }
    }
    // One that ends its solver's loop (the last, or one whose result ends
    // it) is taken only where it can leave what the one made would.
    if (attempt.repeated && !options_.checkRepeats) {
        const Entry& e = entries_[attempt.repeats];
        // An attempt in the middle of the loop needs no recorded evaluation, because the attempt
        // after it evaluates the model again. One that ends the loop does, since the model keeps
        // the values of its last evaluation.
        if ((!last && e.goesOn) || e.replayable) {
            attempt.taken = true;
            attempt.goesOn = e.goesOn;
            ++counters_.attemptsTaken;
            return attempt;
        }
    }
    ++counters_.attemptsMade;
    attempt.recorded = true;
    // These three values are the state before the attempt. Comparing them afterwards shows whether
    // it kept a new Jacobian, which messages it appended and whether messages were rolled back.
    attempt.keptBefore = system_.kept_jacobian_count();
    if (PendingMessageList* list = pendingMessageList(system_.simulation_data())) {
        attempt.messagesBefore = list->tail;
        attempt.markBefore = list->mark;
    }
    return attempt;
}

int SolveLedger::take(const Attempt& attempt, NonlinearSolverBase& solver) {
    const Entry& e = entries_[attempt.repeats];
    const double* end = values_.data() + e.end;
    // From here on, the effects of the recorded attempt are put in place one by one: the iterate,
    // the kept Jacobian with its point, the pending messages and, where it matters, the last
    // evaluation.
    for (size_t i = 0; i < n_; ++i) solver.set_value(i, end[i]);
    if (e.keptJacobian) {
        const double* packed = values_.data() + e.jacobian;
        unpack(packed, dense_.data());
        system_.keep_jacobian(dense_.data(), packed + packed_size());
    }
    SimulationData* sim = system_.simulation_data();
    if (PendingMessageList* list = pendingMessageList(sim)) {
        for (size_t k = e.messagesBegin; k < e.messagesEnd; ++k) {
            const Message& m = messages_[k];
            PendingMessage* copy = new PendingMessage;
            copy->level = m.level;
            copy->subsystem = m.subsystem;
            copy->timeKind = m.timeKind;
            copy->time = m.time;
            // The list needs a text of its own, because end() clears the recorded strings while
            // the message may still be pending.
            copy->text = strdup(m.text.c_str());
            appendPendingNode(list, copy);
        }
    }
    // The model's values after the loop are those of its last evaluation:
    // made again, as the attempt made would leave them, without the error
    // and the messages it gives a second time.
    if (attempt.last || !attempt.goesOn) {
        // The entry has an evaluation here: attempt_begins takes a last or loop-ending attempt
        // only from a replayable entry.
        nonlinearErrorHolder().clear();
        TentativeEvaluations again;
        solver.evaluate_again(values_.data() + e.evaluation, e.evaluationStatus);
        again.discard();
    }
    logMessage(sim->sink, LOG_DEBUG, LOG_NONLINEAR_SYSTEM, LOG_TIME, sim->time,
               "[%s:%zu] Attempt %zu starts as attempt %zu of retry %u did: taken from its record "
               "(result %d).",
               partitionName(system_.partition()), system_.index(), attempt.number, e.number,
               e.retry, e.result);
    return e.result;
}

void SolveLedger::attempt_ends(const Attempt& attempt, const NonlinearSolverBase& solver,
                               int result, bool goesOn) {
    if (!attempt.recorded) return;
    // A repeated attempt that was made all the same is in the record already, so it is checked on
    // request but not stored twice.
    if (attempt.repeated) {
        if (options_.checkRepeats) check(attempt, solver, result, goesOn);
        return;
    }
    if (goesOn || result == NONLINEAR_LIMIT_REACHED) record(attempt, solver, result, goesOn);
}

void SolveLedger::record(const Attempt& attempt, const NonlinearSolverBase& solver, int result,
                         bool goesOn) {
    if (full_ || entries_.size() >= options_.recordedAttempts) return;
    PendingMessageList* list = pendingMessageList(system_.simulation_data());
    // Messages rolled back within the attempt are not known: it is not
    // recorded, and made again.
    if (list != nullptr && list->mark != attempt.markBefore) return;
    const bool kept = system_.kept_jacobian_count() != attempt.keptBefore;
    // pack fills packed_, which is copied into the record below. A Jacobian that does not fit the
    // pattern cannot be restored exactly, so its attempt is left out.
    if (kept && (pattern_ == nullptr || !pack(system_.kept_jacobian(), packed_.data()))) return;
    const double* evaluation = replayableEvaluation(solver);
    const bool replayable = evaluation != nullptr;
    // Start and end take n_ values each, and a replayable evaluation takes n_ more. With 10
    // unknowns and 28 nonzeros, a kept Jacobian adds 38 packed values and 10 for its point, 78 in
    // all.
    const size_t need = (replayable ? 3 : 2) * n_ + (kept ? packed_size() + n_ : 0);
    if (values_.size() + need > options_.recordedValues) {
        // Stops recording for the rest of the solve, though the entries already stored can still
        // be taken. end() lifts it.
        full_ = true;
        return;
    }
    const size_t valuesBefore = values_.size(), messagesBefore = messages_.size();
    // The record is only a shortcut, so running out of memory must not fail the solve: the catch
    // cuts the arrays back and stops recording. The entry is pushed last, so none can refer to
    // incomplete data.
    try {
        Entry e{};
        e.key = key_;
        e.lastSetting = solver.same_attempt_through(key_.setting);
        e.hash = hash_;
        e.result = result;
        e.goesOn = goesOn;
        e.retry = retry_;
        e.number = attempt.number;
        // Entries hold offsets into values_, not pointers, because the vector may move when it
        // grows.
        e.start = values_.size();
        values_.insert(values_.end(), start_.begin(), start_.begin() + n_);
        e.end = values_.size();
        for (size_t i = 0; i < n_; ++i) values_.push_back(solver.get_value(i));
        e.keptJacobian = kept;
        if (kept) {
            e.jacobian = values_.size();
            values_.insert(values_.end(), packed_.begin(), packed_.begin() + packed_size());
            // The point follows directly after the packed Jacobian; take and check read it at that
            // offset.
            values_.insert(values_.end(), system_.kept_jacobian_at(),
                           system_.kept_jacobian_at() + n_);
        }
        e.replayable = replayable;
        if (replayable) {
            e.evaluation = values_.size();
            values_.insert(values_.end(), evaluation, evaluation + n_);
            e.evaluationStatus = solver.last_evaluation_status();
        }
        e.messagesBegin = messages_.size();
        if (list != nullptr && attempt.messagesBefore != nullptr) {
            for (const PendingNode* node = attempt.messagesBefore->next; node != nullptr;
                 node = node->next) {
                const PendingMessage& m = *node->message;
                messages_.push_back(Message{m.level, m.subsystem, m.timeKind, m.time, m.text});
            }
        }
        e.messagesEnd = messages_.size();
        entries_.push_back(e);
    } catch (const std::bad_alloc&) {
        values_.resize(valuesBefore);
        messages_.resize(messagesBefore);
        full_ = true;
    }
}

// Compares what record stored with what the repeated attempt just did: result, last evaluation,
// end values, kept Jacobian and message texts. Values are compared by their bits, because take
// promises the same outcome and not a close one.
void SolveLedger::check(const Attempt& attempt, const NonlinearSolverBase& solver, int result,
                        bool goesOn) {
    const Entry& e = entries_[attempt.repeats];
    if (result != e.result || goesOn != e.goesOn) mismatch(ATTEMPT_MISMATCH);
    const double* evaluation = replayableEvaluation(solver);
    const bool replayable = evaluation != nullptr;
    if (replayable != e.replayable ||
        (replayable && (!sameBits(evaluation, values_.data() + e.evaluation, n_) ||
                        solver.last_evaluation_status() != e.evaluationStatus)))
        mismatch(ATTEMPT_MISMATCH);
    for (size_t i = 0; i < n_; ++i) {
        const double v = solver.get_value(i);
        if (!sameBits(&v, values_.data() + e.end + i, 1)) mismatch(ATTEMPT_MISMATCH);
    }
    const bool kept = system_.kept_jacobian_count() != attempt.keptBefore;
    if (kept != e.keptJacobian) mismatch(ATTEMPT_MISMATCH);
    if (kept) {
        const double* recorded = values_.data() + e.jacobian;
        if (!pack(system_.kept_jacobian(), packed_.data()) ||
            !sameBits(packed_.data(), recorded, packed_size()) ||
            !sameBits(system_.kept_jacobian_at(), recorded + packed_size(), n_))
            mismatch(ATTEMPT_MISMATCH);
    }
    size_t k = e.messagesBegin;
    PendingMessageList* list = pendingMessageList(system_.simulation_data());
    if (list != nullptr && list->mark != attempt.markBefore) return;  // rolled back meanwhile
    if (list != nullptr) {
        for (const PendingNode* node = attempt.messagesBefore->next; node != nullptr;
             node = node->next, ++k) {
            // Testing for the end first keeps messages_[k] within this entry's range when the
            // attempt gave more messages than recorded. The test after the loop catches the case
            // of fewer.
            if (k == e.messagesEnd || messages_[k].text != node->message->text)
                mismatch(ATTEMPT_MISMATCH);
        }
    }
    if (k != e.messagesEnd) mismatch(ATTEMPT_MISMATCH);
}

// Does not return. It is reached only with checkRepeats on, from check and from the tests of a
// predicted loop.
void SolveLedger::mismatch(const char* what) const {
    throw TerminateSimulationException(what, EXIT_INTERNAL_ERROR);
}

// ---------------------------------------------------------------------------
// Kept Jacobians in the system's pattern
// ---------------------------------------------------------------------------

size_t SolveLedger::packed_size() const {
    // One value per entry of the pattern, then one per row for the places outside it. Needs a
    // pattern, so callers test pattern_ first.
    return pattern_->nonzeros() + n_;
}

// A coloured difference Jacobian holds (f_i - f_i) / h outside the pattern:
// one value per row (0, or NaN where f_i is not finite), whatever the column.
bool SolveLedger::pack(const double* jacobian, double* packed) {
    // Take a 2 by 2 matrix with columns (3, 0) and (4, 5), where only row 1 of column 0 lies
    // outside the pattern. It packs to 3, 4, 5 followed by the row values 0, 0. The result is
    // false when a row has differing values outside the pattern, and the packed data must then not
    // be used.
    const JacobianColoring& pattern = *pattern_;
    double* rowValue = packed + pattern.nonzeros();
    std::fill(rowSeen_.begin(), rowSeen_.end(), 0);
    bool fits = true;
    size_t k = 0;
    for (size_t j = 0; j < n_; ++j) {
        const double* column = jacobian + j * n_;
        for (const size_t* r = pattern.rows_begin(j); r != pattern.rows_end(j); ++r) {
            packed[k++] = column[*r];
            inColumn_[*r] = 1;
        }
        for (size_t i = 0; i < n_; ++i) {
            if (inColumn_[i]) continue;
            if (!rowSeen_[i]) {
                rowValue[i] = column[i];
                rowSeen_[i] = 1;
            } else if (!sameBits(rowValue + i, column + i, 1)) {
                fits = false;
            }
        }
        // Clears only the flags set for this column. The next column and the next call rely on
        // finding inColumn_ all zero, as nothing else resets it.
        for (const size_t* r = pattern.rows_begin(j); r != pattern.rows_end(j); ++r)
            inColumn_[*r] = 0;
    }
    for (size_t i = 0; i < n_; ++i) {
        if (!rowSeen_[i]) rowValue[i] = 0.0;  // a row full in the pattern
    }
    return fits;
}

void SolveLedger::unpack(const double* packed, double* jacobian) const {
    // Reverses pack and has to walk columns and rows in the same order. Each column is first
    // filled with the row values and then overwritten where the pattern has entries; the other way
    // round, the fill would wipe them out.
    const JacobianColoring& pattern = *pattern_;
    const double* rowValue = packed + pattern.nonzeros();
    size_t k = 0;
    for (size_t j = 0; j < n_; ++j) {
        double* column = jacobian + j * n_;
        std::copy(rowValue, rowValue + n_, column);
        for (const size_t* r = pattern.rows_begin(j); r != pattern.rows_end(j); ++r)
            column[*r] = packed[k++];
    }
}
