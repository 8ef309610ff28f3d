/*
 * Reads an XML file of named model variables, each with a value and a fixed flag, and looks for
 * values of the free ones that bring the fixed ones closest to their given values. Constructing
 * the object parses the file, binds each name to a slot of the simulation record and stores the
 * values there; run() comes afterwards and minimises. The optimisers call back into residual(),
 * which writes a trial point into the record, evaluates the model and returns the sum of squared
 * deviations of the fixed entries. One file-wide pointer leads the simplex callback to its object,
 * so two minimisations cannot overlap. The last function writes a starting file in the format that
 * the reader accepts.
 */
#include "runtime/simulation/initialization/CustomInitialization.h"

#include <expat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/files/FileReplacement.h"
#include "runtime/files/MatFile.h"
#include "runtime/files/WholeFile.h"
#include "runtime/simulation/initialization/Optimizers.h"

namespace {

// One radius serves all unknowns: they are handed over in the units of the model, without scaling.
constexpr double kNewuoaInitialRadius = 50.0;
// The residual of an evaluation that failed recoverably, and of every
// evaluation after a user interrupt (a flat function ends the minimiser's
// iterations quickly).
constexpr double kFailedResidual = 1e10;
// The shortest text one entry can take ("<elem/>"): no file declares more
// entries than its length allows.
constexpr int64_t kShortestEntry = 7;
// The largest file read (16 MiB): a file that lists every variable of a
// model with a few hundred thousand of them stays below it.
constexpr int64_t kLargestFile = int64_t{16} << 20;
// The least time between two progress lines of the minimisation (seconds).
constexpr double kProgressInterval = 1.0;

// The minimisation that the simplex objective (which has no user data) works
// on.
CustomInitialization* runningInitialization = nullptr;

// Indexed by entry kind, so the order must follow the CUSTOM_INIT constants. The text goes into
// the "type" attribute of the default file, which the reader does not look at: it finds the kind
// by name lookup.
const char* const kindNames[] = {"state", "derivative", "parameter", "input", "output"};

const char* booleanText(bool value) {
    return value ? "true" : "false";
}

// The format must take exactly one string. Messages with other arguments, or none, call logMessage
// directly.
void logInitError(const LoggerSink* sink, const char* format, const char* text) {
    logMessage(sink, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0, format, text);
}

// Ends the reading: the message is logged already.
[[noreturn]] void failReading(int code) {
    throw TerminateSimulationException(std::string(), code);
}

// Valid only while run() is active, because runningInitialization is null otherwise. The count is
// ignored, since residual() finds the number of unknowns from the entries.
int simplexObjective(int* n, double* x, double* f) {
    (void)n;
    *f = runningInitialization->residual(x);
    return 0;
}

// Attribute value of an element, or null.
const char* attribute(const XML_Char** attributes, const char* name) {
    // Expat passes names and values alternately in one array that ends with a null, such as
    // "size", "3", null; hence the step of two.
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

// The shortest decimal text that reads back as the same double ("nan",
// "inf" and "-inf" for the others, which atof reads back too).
std::string shortestText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The longest shortest form of a double has 24 characters, as in -1.7976931348623157e+308, so
    // the conversion cannot run out of room. No terminator is written, which is why the string is
    // built up to r.ptr.
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// A variable name escaped for an attribute value in double quotes.
std::string escapedAttribute(const char* text) {
    // A single pass over the input, so the ampersand of an entity just written is not escaped
    // again. An apostrophe stays as it is, because the value stands in double quotes.
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += *c; break;
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

namespace {

// The index is not checked here; resolve() takes it from the position of the name in the table of
// the same kind. The pointer is writable even through a const record, and get() uses it for
// reading alone.
double* variableOf(const SimulationData* sim, int kind, int64_t index) {
    switch (kind) {
        case CUSTOM_INIT_STATE: return sim->states + index;
        case CUSTOM_INIT_DERIVATIVE: return sim->statesDerivatives + index;
        case CUSTOM_INIT_PARAMETER: return sim->parameters + index;
        case CUSTOM_INIT_INPUT: return sim->inputVars + index;
        case CUSTOM_INIT_OUTPUT: return sim->outputVars + index;
        default: return nullptr;
    }
}

}  // namespace

// An entry of unknown kind is skipped silently here and reads as 0 in get().
void CustomInitializationEntry::set(SimulationData* sim, double x) const {
    double* v = variableOf(sim, kind, index);
    if (v != nullptr) *v = x;
}

double CustomInitializationEntry::get(const SimulationData* sim) const {
    const double* v = variableOf(sim, kind, index);
    return v != nullptr ? *v : 0.0;
}

// Positive when the model lies above the value in the file. That value is a target for fixed
// entries; for free ones it is the starting point, so residual() asks for the deviation of fixed
// entries only.
double CustomInitializationEntry::deviation(const SimulationData* sim) const {
    return get(sim) - value;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

struct CustomInitialization::Reader {
    // The state of one parse, handed to expat as user data. A handler that finds bad input records
    // the failure instead of throwing, since an exception would have to unwind through the C
    // frames of the parser; read() throws once XML_Parse has returned.
    CustomInitialization* owner;
    XML_Parser parser;
    // In bytes; it bounds the entry count that the file may declare.
    int64_t fileLength;
    // The first failure inside a handler: the parser is stopped and the
    // reading ends with this code after the handler's message.
    int failure = 0;

    // Stopping with XML_FALSE makes the stop final: the parser cannot be resumed, and the
    // XML_Parse call in progress returns an error status.
    void fail(const char* format, const char* text) {
        logInitError(owner->sink_, format, text);
        failure = EXIT_UNUSABLE_INPUT_FILE;
        XML_StopParser(parser, XML_FALSE);
    }

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        Reader* reader = static_cast<Reader*>(data);
        // Expat may still deliver some calls after it has been stopped; without this test they
        // could log a second failure or add entries.
        if (reader->failure != 0) return;
        // An element of another name is reported but does not stop the reading, and the elements
        // inside it are still handled.
        if (std::strcmp(name, "data") == 0)
            reader->startData(attributes);
        else if (std::strcmp(name, "elem") == 0)
            reader->startElem(attributes);
        else
            logMessage(reader->owner->sink_, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0,
                       "Incorrect input file.");
    }

    static void end(void*, const XML_Char*) {}

    void startData(const XML_Char** attributes) {
        const char* text = attribute(attributes, "size");
        if (text == nullptr) {
            fail("Missing attribute \"%s\" of element \"data\" in initial values file.", "size");
            return;
        }
        char* rest = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good size.
        errno = 0;
        const long long size = std::strtoll(text, &rest, 10);
        // Refuses text without digits as well as text with something after them, such as "12x".
        if (rest == text || *rest != '\0') {
            fail("Incorrect size specified in initial values file: %s", text);
            return;
        }
        // A file of 700 bytes may declare at most 700 / 7 = 100 entries.
        if (errno == ERANGE || size < 0 || size > fileLength / kShortestEntry) {
            fail("Size specified in initial values file is out of range: %s", text);
            return;
        }
        // A further "data" element nested in the first starts over: its size replaces the earlier
        // one and the entries read so far are dropped.
        owner->declaredSize_ = size;
        owner->entries_.clear();
    }

    void startElem(const XML_Char** attributes) {
        // All three attributes are checked first, so the conversions below can use the results of
        // attribute() without testing for null.
        for (const char* required : {"variable", "value", "fixed"}) {
            if (attribute(attributes, required) == nullptr) {
                fail("Missing attribute \"%s\" of element \"elem\" in initial values file.",
                     required);
                return;
            }
        }
        // Tested before the entry is added, so with a declared size of 2 the third element fails.
        // Too few entries are noticed at the end of resolve().
        if (static_cast<int64_t>(owner->entries_.size()) >= owner->declaredSize_) {
            const std::string size = std::to_string(owner->declaredSize_);
            fail("More \"elem\" elements in initial values file than its declared size %s.",
                 size.c_str());
            return;
        }
        CustomInitializationEntry entry;
        entry.variable = attribute(attributes, "variable");
        // atof reports no error: text that does not begin with a number gives 0.
        entry.value = std::atof(attribute(attributes, "value"));
        // Only the exact text "true" fixes an entry; any other spelling leaves it free.
        entry.fixed = std::strcmp(attribute(attributes, "fixed"), "true") == 0;
        owner->entries_.push_back(std::move(entry));
    }
};

namespace {

// Lets a unique_ptr own the parser, so that it is freed as well when failReading throws out of the
// parse.
struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

void CustomInitialization::read(const std::string& fileName) {
    // Neither a FIFO, a device or a directory nor a file beyond the bound is
    // read, nor one that grows beyond it while it is read.
    const InputFileRead read = readInputFile(fileName, kLargestFile);
    // Shared by the two size outcomes, too large when opened and grown past the bound during
    // reading. It does not return, as failReading throws.
    auto refuseSize = [&](int64_t bytes) {
        logMessage(sink_, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0,
                   "Initialization file %s holds %lld bytes, more than the %lld bytes an "
                   "initialization file may hold.",
                   fileName.c_str(), static_cast<long long>(bytes),
                   static_cast<long long>(kLargestFile));
        failReading(EXIT_UNUSABLE_INPUT_FILE);
    };
    // A file that cannot be opened or read ends with EXIT_FILE_ERROR, one with an unacceptable
    // size or content with EXIT_UNUSABLE_INPUT_FILE.
    if (read.outcome == InputFileOutcome::kNotRegular) {
        logInitError(sink_, "Initialization file is not a regular file: %s", fileName.c_str());
        failReading(EXIT_FILE_ERROR);
    }
    if (read.outcome == InputFileOutcome::kTooLarge) refuseSize(read.sizeWhenOpened);
    if (read.outcome == InputFileOutcome::kMissing) {
        logInitError(sink_, "Failed to open initialization file: %s", fileName.c_str());
        failReading(EXIT_FILE_ERROR);
    }
    if (read.outcome == InputFileOutcome::kReadError) {
        logMessage(sink_, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0, "Read error.");
        failReading(EXIT_FILE_ERROR);
    }
    if (read.outcome == InputFileOutcome::kGrown) refuseSize(read.sizeReached);
    const std::string& text = read.text;

    // With a null encoding expat goes by the declaration in the document itself.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        logMessage(sink_, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0,
                   "Could not allocate memory for parser.");
        failReading(EXIT_OUT_OF_MEMORY);
    }
    // Expat keeps a plain pointer to this object, so it has to stay in scope until the last piece
    // is parsed.
    Reader reader{this, parser.get(), static_cast<int64_t>(text.size())};
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), Reader::start, Reader::end);

    // XML_Parse takes an int length and needs to know the final piece, since only then can it
    // report a document that breaks off early.
    feedWholeDocument(text, [&](const char* piece, int length, bool last) {
        const XML_Status status =
            XML_Parse(parser.get(), piece, length, last ? XML_TRUE : XML_FALSE);
        // Tested before the status: a parser stopped by a handler also returns an error, which
        // would add a second, misleading message to the one from fail().
        if (reader.failure != 0) failReading(reader.failure);
        if (status != XML_STATUS_OK) {
            logMessage(sink_, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0,
                       "Error in initialization file %s at line %lu: %s", fileName.c_str(),
                       static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
                       XML_ErrorString(XML_GetErrorCode(parser.get())));
            failReading(EXIT_UNUSABLE_INPUT_FILE);
        }
        return true;
    });
}

void CustomInitialization::resolve(SimulationData* sim) {
    // Names by kind in lookup order; the first kind that knows a name wins.
    struct Table {
        const char* const* names;
        int count;
        const char* format;
    };
    // Indexed by kind, so the rows must keep the order of the constants. The formats all take
    // name, value and flag text, which lets one log call below serve every kind.
    const Table tables[] = {
        {sim->statesNames, sim->nStates, "Found state %s = %g, fixed = %s"},
        {sim->statesDerivativesNames, sim->nStates, "Found derivative %s = %g, fixed = %s"},
        {sim->parametersNames, sim->nParameters, "Found parameter %s = %g, fixed = %s"},
        {sim->inputNames, sim->nInputs, "Found input %s = %g, fixed = %s"},
        {sim->outputNames, sim->nOutputs, "Found output %s = %g, fixed = %s"},
    };
    // emplace leaves an existing key alone, and that is how the first kind wins: a name that is
    // both a parameter and an output is bound to the parameter.
    std::unordered_map<std::string, std::pair<int, int64_t>> lookup;
    for (int kind = CUSTOM_INIT_STATE; kind <= CUSTOM_INIT_OUTPUT; ++kind) {
        const Table& t = tables[kind];
        if (t.names == nullptr) continue;
        for (int i = 0; i < t.count; ++i)
            if (t.names[i] != nullptr) lookup.emplace(t.names[i], std::make_pair(kind, int64_t{i}));
    }
    for (CustomInitializationEntry& entry : entries_) {
        if (!entry.fixed) ++freeCount_;
        const auto found = lookup.find(entry.variable);
        // Entries before the unknown name have been stored in the record by then; the exception
        // does not undo them.
        if (found == lookup.end())
            throw TerminateSimulationException(
                "Custom initialization variable not found: " + entry.variable, EXIT_INTERNAL_ERROR);
        entry.kind = found->second.first;
        entry.index = found->second.second;
        // Fixed and free values are both stored here, while residual() later rewrites just the
        // free ones. If a name occurs twice, both entries share one slot and the later one
        // prevails.
        entry.set(sim, entry.value);
        logMessage(sink_, LOG_VERBOSE, LOG_INIT, LOG_NO_TIME, 0.0, tables[entry.kind].format,
                   entry.variable.c_str(), entry.value, booleanText(entry.fixed));
    }
    // A file that declares more entries than it holds: the first missing
    // entry has no name.
    if (static_cast<int64_t>(entries_.size()) < declaredSize_)
        throw TerminateSimulationException("Custom initialization variable not found: ",
                                           EXIT_INTERNAL_ERROR);
}

// The sink is set first because read() logs through it, and resolve() needs the entries that
// read() has collected. Either may throw, and then no object comes into being.
CustomInitialization::CustomInitialization(const std::string& fileName, SimulationData* sim)
    : sink_(sim->sink) {
    read(fileName);
    resolve(sim);
}

CustomInitialization::~CustomInitialization() {
    // Leaves the pointer alone when it belongs to another object.
    if (runningInitialization == this) runningInitialization = nullptr;
}

// ---------------------------------------------------------------------------
// Minimisation
// ---------------------------------------------------------------------------

double CustomInitialization::residual(const double* x) {
    // After an interrupt nothing more is evaluated: the minimiser sees a
    // flat function and returns, and run() ends the run.
    if (interrupted_ || userInterruptRaised()) {
        // Remembered, so that later calls return at once and run() can tell an interrupt from a
        // normal end.
        interrupted_ = true;
        return kFailedResidual;
    }
    SimulationData* sim = sim_;
    // x holds the free entries alone, in entry order, just as run() fills it. With A free, B fixed
    // and C free, x[0] goes to A and x[1] to C.
    size_t k = 0;
    for (const CustomInitializationEntry& entry : entries_)
        if (!entry.fixed) entry.set(sim, x[k++]);
    try {
        // The model functions take no arguments and find the trial point in the record, so the
        // entries must be stored before these calls.
        sim->evaluatingOutputs = 0;
        functionODE();
        functionDAE_output();
        functionDAE_output2();
        output_hook();
        sim->evaluatingOutputs = 1;
    } catch (RecoverableSimulationException* e) {
        // Thrown as a pointer, so the handler owns the object and deletes it. The failed point
        // still counts as an evaluation.
        delete e;
        return progress(kFailedResidual);
    } catch (const TerminateSimulationException& e) {
        // A user stop raised inside the model is not passed on through the optimiser; it is noted
        // here, and run() throws after the optimiser has returned.
        if (e.code == EXIT_USER_STOP) {
            interrupted_ = true;
            return kFailedResidual;
        }
        // Messages still pending are put out first, so that they precede the error that followed
        // them.
        flushPendingMessagesToSink(sim);
        e.log(sim->sink);
        logMessage(sim->sink, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0,
                   "Unable to deal with irrecoverable error in custom initialization residual. "
                   "Aborting.");
        std::exit(EXIT_INTERNAL_ERROR);
    } catch (...) {
        flushPendingMessagesToSink(sim);
        logMessage(sim->sink, LOG_ERROR, LOG_INIT, LOG_NO_TIME, 0.0,
                   "Unable to deal with irrecoverable error in custom initialization residual. "
                   "Aborting.");
        std::exit(EXIT_INTERNAL_ERROR);
    }
    // With targets 0 and 2 and model values 0.5 and 1 the sum is 0.25 + 1 = 1.25. It is 0 when no
    // entry is fixed.
    double sum = 0.0;
    for (const CustomInitializationEntry& entry : entries_) {
        if (!entry.fixed) continue;
        const double d = entry.deviation(sim);
        sum += d * d;
    }
    logMessage(sim->sink, LOG_DEBUG, LOG_INIT, LOG_NO_TIME, 0.0, "Current residual = %g", sum);
    // A point where the model gives no number counts as a failed one: the
    // optimisers cannot compare NaN and would never stop.
    return progress(std::isfinite(sum) ? sum : kFailedResidual);
}

// Hands its argument back unchanged so that residual() can return through it. Evaluations skipped
// because of an interrupt do not come here and are not counted.
double CustomInitialization::progress(double value) {
    ++evaluations_;
    if (!(value >= leastResidual_)) leastResidual_ = value;
    // Below verbose level the clock is not read at all.
    if (getVerbosity(LOG_INIT) < LOG_VERBOSE) return value;
    WallClockSample now;
    getWallClock(&now);
    // The interval is in seconds and the elapsed time in milliseconds: 1.0 * 1000.0 = 1000.
    if (elapsedMilliseconds(&now, &lastProgress_) >= kProgressInterval * 1000.0) {
        lastProgress_ = now;
        logMessage(sim_->sink, LOG_VERBOSE, LOG_INIT, LOG_NO_TIME, 0.0,
                   "Custom initialization: %lld evaluations, least residual %g",
                   static_cast<long long>(evaluations_), leastResidual_);
    }
    return value;
}

// The data pointer is the object that run() passes along, so this path does without the file-wide
// pointer. The unnamed argument is not needed, since residual() walks the entries itself.
double customInitializationObjective(void* data, long, const double* x) {
    return static_cast<CustomInitialization*>(data)->residual(x);
}

void CustomInitialization::run(SimulationData* sim) {
    // Whatever ends the minimisation, the objective forgets this object.
    struct Running {
        // The destructor runs on normal return and when throwUserInterrupt leaves the function, so
        // no stale pointer to the object or the record is kept.
        CustomInitialization* owner;
        ~Running() {
            runningInitialization = nullptr;
            owner->sim_ = nullptr;
        }
    } running{this};
    sim_ = sim;
    runningInitialization = this;
    interrupted_ = false;
    evaluations_ = 0;
    // Starts at infinity so that the first evaluation sets the least residual.
    leastResidual_ = INFINITY;
    getWallClock(&lastProgress_);
    std::vector<double> x;
    // The search starts from the values in the file, not from what the record holds by now.
    for (const CustomInitializationEntry& entry : entries_)
        if (!entry.fixed) x.push_back(entry.value);
    const int n = static_cast<int>(x.size());
    logMessage(sim->sink, LOG_VERBOSE, LOG_INIT, LOG_NO_TIME, 0.0,
               "Custom initialization: minimizing over %d free of %zu entries", n, entries_.size());
    // With no free entry neither optimiser runs; the evaluation below still computes and logs the
    // residual, and does not read x. A false result from NEWUOA is treated as an interrupt.
    if (n >= 2) {
        if (!minimizeWithNewuoa(customInitializationObjective, this, n, x.data(),
                                kNewuoaInitialRadius))
            interrupted_ = true;
    } else if (n == 1) {
        // NEWUOA needs two unknowns at least; one is left to the simplex.
        double value = 0.0;
        minimizeWithSimplex(simplexObjective, n, x.data(), &value,
                            getVerbosity(LOG_INIT) >= LOG_VERBOSE);
    }
    if (interrupted_) throwUserInterrupt();
    // The last point an optimiser tried need not be its best, so the model is evaluated once more
    // at the result to leave the record consistent with x. If this evaluation fails recoverably,
    // the logged residual is 1e10.
    const double value = residual(x.data());
    // Tested again because the final evaluation can be interrupted too.
    if (interrupted_) throwUserInterrupt();
    for (const CustomInitializationEntry& entry : entries_)
        logMessage(sim->sink, LOG_NORMAL, LOG_INIT, LOG_NO_TIME, 0.0, " %s = %g",
                   entry.variable.c_str(), entry.get(sim));
    logMessage(sim->sink, LOG_NORMAL, LOG_INIT, LOG_NO_TIME, 0.0, "Residual value %g", value);
}

// ---------------------------------------------------------------------------
// The default file
// ---------------------------------------------------------------------------

bool writeDefaultCustomInitializationFile(SimulationData* sim, const std::string& fileName) {
    // The file takes the place of one at its path only once it is whole.
    FileReplacement replacement(fileName);
    // Declared after the replacement and so destroyed before it: on an early return the stream is
    // closed before the replacement is cleaned up.
    std::unique_ptr<FILE, FileCloser> file(replacement.open());
    if (!file) {
        logInitError(sim->sink, "Failed to create initialization file: %s", fileName.c_str());
        return false;
    }
    // A parameter counts as free when its fixed flag is not set, or when there are no flags at
    // all. The loop that writes the parameters must use the same condition, or the declared size
    // would not match and the file could not be read back.
    int freeParameters = 0;
    for (int i = 0; i < sim->nParameters; ++i)
        if (sim->parametersFixed == nullptr || !sim->parametersFixed[i]) ++freeParameters;
    FILE* out = file.get();
    std::fprintf(out, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n");
    // Two states, one input, one output and three free parameters give 2 * 2 + 1 + 1 + 3 = 9; each
    // state counts twice because its derivative has an entry of its own.
    std::fprintf(out, "<!DOCTYPE data><data size=\"%d\">\n",
                 2 * sim->nStates + sim->nInputs + sim->nOutputs + freeParameters);
    // A missing name is written as an empty one rather than left out, which keeps the number of
    // elements equal to the declared size.
    auto element = [out](const char* name, double value, const char* fixed, int kind) {
        std::fprintf(out, "\t<elem variable=\"%s\" value=\"%s\" fixed=\"%s\" type=\"%s\"/>\n",
                     escapedAttribute(name != nullptr ? name : "").c_str(),
                     shortestText(value).c_str(), fixed, kindNames[kind]);
    };
    // The free entries hold the model's current values, where the
    // minimisation of the file read back starts; the fixed ones the targets
    // of a rest point: every derivative 0, every input 0.
    for (int i = 0; i < sim->nStates; ++i)
        element(sim->statesNames[i], sim->states[i], "false", CUSTOM_INIT_STATE);
    for (int i = 0; i < sim->nStates; ++i)
        element(sim->statesDerivativesNames[i], 0.0, "true", CUSTOM_INIT_DERIVATIVE);
    for (int i = 0; i < sim->nParameters; ++i)
        if (sim->parametersFixed == nullptr || !sim->parametersFixed[i])
            element(sim->parametersNames[i], sim->parameters[i], "false", CUSTOM_INIT_PARAMETER);
    for (int i = 0; i < sim->nInputs; ++i)
        element(sim->inputNames[i], 0.0, "true", CUSTOM_INIT_INPUT);
    for (int i = 0; i < sim->nOutputs; ++i)
        element(sim->outputNames[i], sim->outputVars[i], "false", CUSTOM_INIT_OUTPUT);
    std::fprintf(out, "</data>");
    // Flushing first brings out errors, such as a full disk, that buffered output would hide until
    // the close.
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    // The order matters: the file is committed only after a complete write and a successful close.
    // release() gives up ownership before fclose, so the stream is not closed twice; after a
    // failed write it stays with the unique_ptr, which closes it on return.
    if (!written || std::fclose(file.release()) != 0 || !replacement.commit(nullptr)) {
        logInitError(sim->sink, "Failed to create initialization file: %s", fileName.c_str());
        return false;
    }
    return true;
}
