// Application of a parsed settings file to the run.
#include "runtime/files/SettingsApply.h"
#include "Kernel/c_runtime/ExitCodes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelicaTypes.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/StringServices.h"
#include "runtime/files/ConstantParameters.h"
#include "runtime/files/MatFile.h"
#include "runtime/files/NonlinearTolerance.h"
#include "runtime/files/ResultVariables.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/files/WholeFile.h"

// Display unit of the time axis as the settings file names it. applyExperiment overwrites it on
// each application without testing whether the attribute is present, so nothing of an earlier
// value survives.
std::string displayTimeUnit;

namespace {

// The largest settings file read (16 MiB): the model's own files, which list
// every one of its variables with its description, hold about 1 MB.
constexpr int64_t kLargestSettingsFile = int64_t{16} << 20;

// A null run gives a null sink, so helpers such as parsePropertyFloat and checkSimFileData need no
// null test of their own before they log.
const LoggerSink* sinkOf(const SimulationData* sim) {
    return sim != nullptr ? sim->sink : nullptr;
}

// The signalling NaN of malformed or empty numbers.
double signallingNaN() {
    // The exponent bits are all ones and the fraction is not zero, which makes a NaN. The top
    // fraction bit is clear, which makes it signalling. Without the final 1 the same pattern would
    // be infinity.
    const uint64_t bits = 0x7FF0000000000001ull;
    double value;
    // The bit pattern is copied as it is. An assignment would convert the integer to a large
    // ordinary number instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The low `digits` bits of value as binary digits, most significant first.
std::string binaryText(uint32_t value, int digits) {
    std::string text;
    // Counts down so that the highest bit comes first: value 5 with 4 digits gives "0101". Higher
    // bits are dropped silently. The shift needs digits of at most 32; the callers pass 32 and 16.
    for (int bit = digits - 1; bit >= 0; --bit) {
        text += ((value >> bit) & 1u) != 0 ? '1' : '0';
    }
    return text;
}

// A message of this file in several parts; emitted when it goes out of scope.
LogStream logStream(const SimulationData* sim, int level, int subsystem = LOG_INPUT) {
    // Used as a temporary, the message goes out at the end of the statement. A caller that builds
    // its text in a loop must hold the stream in a named variable, as warnOfUnknownKeys does.
    return LogStream(sinkOf(sim), level, subsystem, LOG_NO_TIME, 0.0);
}

// Verbosity option keys, in the order in which they are applied.
struct SubsystemKey {
    const char* name;
    int subsystem;
};
// One table serves both to apply the levels and to list the known keys in the warning about
// unknown ones. The order shows when a level is invalid: the keys before it have been stored by
// then, the ones after it have not.
const SubsystemKey verbosityKeys[] = {
    {"general", LOG_GENERAL},
    {"event", LOG_EVENT},
    {"linear-system", LOG_LINEAR_SYSTEM},
    {"nonlinear-system", LOG_NONLINEAR_SYSTEM},
    {"init", LOG_INIT},
    {"input", LOG_INPUT},
    {"communication", LOG_COMMUNICATION},
    {"dynamic-state-selection", LOG_DYNAMIC_STATE_SELECTION},
    {"ModelicaMessage", LOG_MODELICA_MESSAGE},
    {"FMU-wrapper", LOG_FMU_WRAPPER},
    {"terminate", LOG_TERMINATE},
    {"assert", LOG_ASSERT},
};

// OutputSettings keys with their globalSaveFlags bits, in application order.
struct SaveFlagKey {
    const char* key;
    uint32_t bit;
};
// The bits are those of the SAVE_ constants in ResultVariables.h, written out again, so a change
// there has to be made here too. knownOptions builds the key list of OutputSettings from this
// table, so a new row is applied and recognised at once.
const SaveFlagKey saveFlagKeys[] = {
    {"StoreStates", 0x1},
    {"StoreDerivatives", 0x2},
    {"StoreAlgebraics", 0x4},
    {"StoreParameters", 0x8},
    {"StoreConstants", 0x10},
    {"StoreProtected", 0x20},
    {"StoreClocks", 0x800},
    {"StoreApplyHideResultFalse", 0x200},
    {"StoreApplyHideResultTrue", 0x100},
    {"StoreEventPoints", 0x40},
    {"StoreSimulationLog", 0x80},
    {"StoreWithTimeDifferences", 0x400},
};

// Result flag bits of the store attribute.
constexpr int32_t RESULT_FLAG_STORE = 0x8;
// These two bits equal RESULT_STORE and RESULT_DROP of ResultVariables.h and have to stay equal,
// because the flag words written here are the ones the result file's storing rule works on.
constexpr int32_t RESULT_FLAG_DROP = 0x10;

// Bits are added and never cleared, so the flags that the model tables set beforehand stay, and a
// word can end up holding both the store and the drop bit. Any other request leaves the word as it
// was. The index must have passed checkIndex.
void applyStoreRequest(int32_t* resultFlags, int32_t index, int32_t store) {
    if (resultFlags == nullptr) {
        return;
    }
    if (store == StoreRequest::STORE) {
        resultFlags[index] |= RESULT_FLAG_STORE;
    } else if (store == StoreRequest::DROP) {
        resultFlags[index] |= RESULT_FLAG_DROP;
    }
}

// A null table is skipped without a message, so a variable class that has no such table can still
// take its start values.
void setUseEquation(unsigned char* table, int32_t index, bool useEquation) {
    if (table != nullptr) {
        table[index] = useEquation ? 1 : 0;
    }
}

// Gives an empty text for a missing table or entry, so the result can go straight into a %s. The
// index is not tested here; the caller has to do that first.
const char* tableName(const char* const* names, int32_t index) {
    return names != nullptr && names[index] != nullptr ? names[index] : "";
}

// Logs the warning of an index outside [0, count); true when it is inside.
bool checkIndex(const SimulationData* sim, const SimVariable& v, int count, const char* what) {
    // The index comes from the settings file and is used to write into several arrays, so this
    // test has to come before the first of those writes. With a count of 3, the indices 0 to 2
    // pass, while -1 and 3 are refused.
    if (v.index >= 0 && v.index < count) {
        return true;
    }
    logStream(sim, LOG_WARNING) << what << " has invalid index (" << static_cast<long>(v.index)
                                << "): " << v.name.value;
    return false;
}

// Copies a string start value into its 3000-character buffer; 0 or 101.
int copyStringValue(const SimulationData* sim, const SimVariable& v, char* buffer,
                    const char* overlongMessage) {
    const std::string& text = v.value.value;
    // size() does not count the terminating zero, so a text of exactly the buffer size would need
    // one byte too many. With 3000 characters of storage the longest text taken is 2999.
    if (text.size() >= STRING_VARIABLE_SIZE) {
        logStream(sim, LOG_WARNING) << overlongMessage << STRING_VARIABLE_SIZE << "): " << text;
        return EXIT_INTERNAL_ERROR;
    }
    if (buffer == nullptr) {
        logStream(sim, LOG_WARNING) << "String variable has no storage: " << v.name.value;
        return EXIT_INTERNAL_ERROR;
    }
    // The extra byte is the terminating zero that c_str() guarantees. The copy takes the length
    // from the string, not from a search for the end.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return EXIT_OK;
}

// Copies the start value of an input or output variable into its own array.
// 0, or 101 when the name is not among the model's names.
int applyInterfaceValue(const SimulationData* sim, const SimVariable& v, double value,
                        const char* const* names, int count, double* values, const char* arrayName,
                        const char* unknownMessage) {
    // The position among the names is also the index into the values array; it has nothing to do
    // with the variable's own index in the algebraics. The names and the values must therefore be
    // in the same order.
    long position = findVariableName(v.name.value.c_str(), names, count);
    if (position < 0) {
        // The message is itself the format string, so callers have to pass one with exactly one %s
        // for the variable's name.
        logMessage(sinkOf(sim), LOG_WARNING, LOG_INPUT, LOG_NO_TIME, 0.0, unknownMessage,
                   v.name.value.c_str());
        return EXIT_INTERNAL_ERROR;
    }
    // A missing array is no error: the value is dropped, the debug line still appears and the
    // result is success.
    if (values != nullptr) {
        values[position] = value;
    }
    logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
               "setting %s simData->%s[%ld] = %g from \"%s\"", v.name.value.c_str(), arrayName,
               position, value, v.value.value.c_str());
    return EXIT_OK;
}

// Start value, flags and bounds of one numeric variable; 0, 11 or 101.
struct NumericTarget {
    // Describes where one class of numeric variables lives. All arrays are indexed by the same
    // variable index and count is the bound for all of them, so they must have at least that many
    // entries. Each pointer may be null; null bounds switch the min/max check off for the class.
    int count;
    const char* indexMessage;
    unsigned char* useEquation;
    int32_t* resultFlags;
    double* values;
    const double* minValues;
    const double* maxValues;
    const char* arrayName;
};

// The steps run from the index check over the flags to the value, and a failure stops them. A
// value outside its bounds is no failure here: outOfRange is set and the result is still 0, so the
// remaining variables are applied and reported too.
int applyNumericVariable(const SimulationData* sim, const SimulationSettings& settings,
                         const SimVariable& v, const NumericTarget& target, const char* logName,
                         bool& outOfRange) {
    if (!checkIndex(sim, v, target.count, target.indexMessage)) {
        return EXIT_INTERNAL_ERROR;
    }
    setUseEquation(target.useEquation, v.index, v.useEquation);
    applyStoreRequest(target.resultFlags, v.index, v.store);
    if (!parseVariableStartValue(v, v.index, target.values, target.minValues, target.maxValues,
                                 outOfRange, sim, settings)) {
        return EXIT_UNUSABLE_INPUT_FILE;
    }
    // The value is read back from the array, not parsed a second time, so the debug line shows
    // what was really stored. Without an array there is nothing to read back and the line shows
    // NaN.
    double value = target.values != nullptr ? target.values[v.index] : signallingNaN();
    logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
               "setting %s simData->%s[%ld] = %g from \"%s\" useEquation(%s)", logName,
               target.arrayName, static_cast<long>(v.index), value, v.value.value.c_str(),
               booleanText(v.useEquation));
    return EXIT_OK;
}

// Start value and flag of one string variable; 0 or 101.
struct StringTarget {
    // The string counterpart of NumericTarget. Each entry of buffers points to a character buffer
    // of STRING_VARIABLE_SIZE bytes that belongs to the model; the text is copied into it and the
    // pointer itself is not replaced.
    int count;
    const char* indexMessage;
    unsigned char* useEquation;
    char** buffers;
    const char* overlongMessage;
    const char* arrayName;
};

int applyStringVariable(const SimulationData* sim, const SimVariable& v,
                        const StringTarget& target) {
    if (!checkIndex(sim, v, target.count, target.indexMessage)) {
        return EXIT_INTERNAL_ERROR;
    }
    setUseEquation(target.useEquation, v.index, v.useEquation);
    // A missing table and a missing buffer both end up as a null pointer, which copyStringValue
    // refuses with a warning. After that call the buffer is known to exist, so the debug line
    // below can print it.
    char* buffer = target.buffers != nullptr ? target.buffers[v.index] : nullptr;
    int result = copyStringValue(sim, v, buffer, target.overlongMessage);
    if (result != 0) {
        return result;
    }
    logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
               "setting %s simData->%s[%ld] = \"%s\" from \"%s\" useEquation(%s)",
               v.name.value.c_str(), target.arrayName, static_cast<long>(v.index), buffer,
               v.value.value.c_str(), booleanText(v.useEquation));
    return EXIT_OK;
}

// Chooses the arrays by partition, which infer_partitions must have filled in before. A variable
// whose partition is still unset falls into the default case and ends the application with 101.
int applyVariable(SimulationData* sim, const SimulationSettings& settings, const SimVariable& v,
                  bool& outOfRange) {
    switch (v.partition) {
        case VariablePartition::STATE: {
            NumericTarget target{sim->nStates,           "State variable", sim->statesUseEquation,
                                 sim->statesResultFlags, sim->states,      sim->statesMin,
                                 sim->statesMax,         "states"};
            // The name is looked up before applyNumericVariable checks the index, so the range
            // test has to be made here as well; tableName would otherwise read beyond the table.
            // An invalid index gives an empty name and is then refused in the call below.
            const char* logName =
                v.index >= 0 && v.index < sim->nStates ? tableName(sim->statesNames, v.index) : "";
            return applyNumericVariable(sim, settings, v, target, logName, outOfRange);
        }
        case VariablePartition::DER: {
            // Derivatives are counted by nStates, since there is one for each state. They have no
            // bounds, so the min/max check does not apply to them.
            NumericTarget target{sim->nStates,
                                 "Derivative variable",
                                 sim->statesDerivativesUseEquation,
                                 sim->statesDerivativesResultFlags,
                                 sim->statesDerivatives,
                                 nullptr,
                                 nullptr,
                                 "statesDerivatives"};
            return applyNumericVariable(sim, settings, v, target, v.name.value.c_str(), outOfRange);
        }
        case VariablePartition::ALG_NUM: {
            NumericTarget target{
                sim->nAlgebraics,           "Algebraic variable", sim->algebraicsUseEquation,
                sim->algebraicsResultFlags, sim->algebraics,      sim->algebraicsMin,
                sim->algebraicsMax,         "algebraics"};
            int result =
                applyNumericVariable(sim, settings, v, target, v.name.value.c_str(), outOfRange);
            // Inputs and outputs are algebraics whose value is held a second time in an interface
            // array. The algebraic must have been applied first, because the value copied below is
            // read back from its array.
            if (result != 0) {
                return result;
            }
            double value = sim->algebraics != nullptr ? sim->algebraics[v.index] : signallingNaN();
            if (v.direction == VariableDirection::INPUT) {
                return applyInterfaceValue(sim, v, value, sim->inputNames, sim->nInputs,
                                           sim->inputVars, "inputVars",
                                           "Unrecognized input variable: %s");
            }
            if (v.direction == VariableDirection::OUTPUT) {
                return applyInterfaceValue(sim, v, value, sim->outputNames, sim->nOutputs,
                                           sim->outputVars, "outputVars",
                                           "Unrecognized output variable: %s");
            }
            return EXIT_OK;
        }
        case VariablePartition::PAR_NUM: {
            NumericTarget target{
                sim->nParameters,           "Parameter variable", sim->parametersUseEquation,
                sim->parametersResultFlags, sim->parameters,      sim->parametersMin,
                sim->parametersMax,         "parameters"};
            // parameterFlags is written before applyNumericVariable makes its own index check, so
            // the check is needed here too. Without it an invalid index would write outside the
            // flag array.
            if (!checkIndex(sim, v, sim->nParameters, target.indexMessage)) {
                return EXIT_INTERNAL_ERROR;
            }
            if (sim->parameterFlags != nullptr) {
                sim->parameterFlags[v.index] = v.saFlag ? 1 : 0;
            }
            // The counter is set to 0 in applySimFileOptions just before the variables are
            // applied. Without that, a second application would add to the count of the first.
            if (v.saFlag) {
                ++sim->nSensitivityParameters;
            }
            return applyNumericVariable(sim, settings, v, target, v.name.value.c_str(), outOfRange);
        }
        case VariablePartition::ALG_STR:
            return applyStringVariable(sim, v,
                                       {sim->nStringAlgebraics, "Algebraic string variable",
                                        sim->stringAlgebraicsUseEquation, sim->stringAlgebraics,
                                        "Algebraic string parameter value exceeds maximum string "
                                        "length (",
                                        "stringVariables.algebraics"});
        case VariablePartition::PAR_STR:
            return applyStringVariable(sim, v,
                                       {sim->nStringParameters, "String parameter variable",
                                        sim->stringParametersUseEquation, sim->stringParameters,
                                        "String parameter value exceeds maximum string length (",
                                        "stringVariables.parameters"});
        // Nothing from the settings file is stored for this partition; such a variable is accepted
        // and passed over, not treated as undefined storage.
        case VariablePartition::EXTOBJ: return EXIT_OK;
        default:
            logStream(sim, LOG_WARNING) << "Variable has undefined storage: " << v.name.value;
            return EXIT_INTERNAL_ERROR;
    }
}

// ---------------------------------------------------------------------------
// Option values
// ---------------------------------------------------------------------------

// The values of one real key: a finite number between low and high (each
// bound taken or not), `takes` as the message states them, and the exit code
// of a value that is no number or lies outside.
struct RealRange {
    // Each bound has its own flag for whether the bound itself is allowed. The nonlinear
    // tolerance, for example, has 0 and 1 with both flags false, so "0" and "1" are refused and
    // "0.5" passes. The text in takes must be kept in step with the numbers, as it is what the
    // user reads.
    double low;
    bool lowTaken;
    double high;
    bool highTaken;
    const char* takes;
    int code;
};

// The values of one integer key, as RealRange.
struct IntegerRange {
    // Both bounds belong to the range here, so there are no flags for them.
    int64_t low;
    int64_t high;
    const char* takes;
    int code;
};

// Stands for a side without a bound. An infinite value does not get through by it, because
// readReal also demands a finite number.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// Tolerances, thresholds, output and real-time settings end the run with 12
// (invalid settings), the integrator's step limits with 11 (unusable file).
constexpr RealRange kNonlinearToleranceRange{
    0.0, false, 1.0, false, "a number above 0 and below 1", EXIT_INVALID_SETTINGS};
constexpr RealRange kHysteresisRange{0.0, false, kUnbounded, false, "a finite number above 0",
                                     EXIT_INVALID_SETTINGS};
constexpr RealRange kMaxStepSizeRange{0.0, true, kUnbounded, false,
                                      "a finite number of 0 or more (0: the output interval)",
                                      EXIT_UNUSABLE_INPUT_FILE};
constexpr RealRange kRealTimeScaleRange{0.0, false, kUnbounded, false, "a finite number above 0",
                                        EXIT_INVALID_SETTINGS};
constexpr RealRange kCommunicationRateRange{
    0.0, true, kUnbounded, false, "a finite number of 0 or more (0: no pacing)",
    EXIT_INVALID_SETTINGS};
// A reciprocal condition estimate lies in [0, 1]; a threshold of 0 or less
// is off.
constexpr RealRange kRcondThresholdRange{-kUnbounded, false, 1.0, true,
                                         "a finite number of at most 1 (0 or less: off)",
                                         EXIT_INVALID_SETTINGS};
// The upper bound is the largest 64-bit value, so no comparison can find a number above it. Only
// the overflow test in readInteger refuses larger texts.
constexpr IntegerRange kMaxInternalStepsRange{0, INT64_MAX, "an integer of 0 or more (0: no limit)",
                                              EXIT_UNUSABLE_INPUT_FILE};
// The bounds are those of the 32-bit field that takes the value, so the narrowing cast in
// applyOutputPointLimit loses nothing.
constexpr IntegerRange kOutputPointLimitRange{
    INT32_MIN, INT32_MAX, "an integer from -2147483648 to 2147483647 (0 or less: no limit)",
    EXIT_INVALID_SETTINGS};

// Logs why the value of a key is refused; gives the exit code.
int refuseValue(const SimulationData* sim, const SimOption& option, const char* key,
                const char* text, const char* why, const char* takes, int code) {
    // Returns the code it was given, so that a reader can log and leave in a single return
    // statement.
    logStream(sim, LOG_ERROR, LOG_GENERAL) << "Option " << option.name << ": " << key << " = \""
                                           << text << "\" " << why << "; it takes " << takes
                                           << ".";
    return code;
}

// The real value of a key into `value`: 0, or the range's code after the
// message (value unchanged).
int readReal(const SimulationData* sim, const SimOption& option, const char* key,
             const char* text, const RealRange& range, double& value) {
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    // end equal to text means that no number was found, as for an empty value. A character left at
    // end means trailing text, as in "1e-6x" or "1e-6 ". The text "nan" parses, yet counts as no
    // number too.
    if (end == text || *end != '\0' || std::isnan(number)) {
        return refuseValue(sim, option, key, text, "is no number", range.takes, range.code);
    }
    const bool aboveLow = range.lowTaken ? number >= range.low : number > range.low;
    const bool belowHigh = range.highTaken ? number <= range.high : number < range.high;
    // strtod turns "inf" and overflowing texts such as "1e999" into infinity, which is reported as
    // out of range. For MaxStepSize the text "0" passes, as 0 >= 0 holds with the bound taken; for
    // EventHysteresisEpsilon 0 > 0 fails and it is refused.
    if (!std::isfinite(number) || !aboveLow || !belowHigh) {
        return refuseValue(sim, option, key, text, "is out of range", range.takes, range.code);
    }
    // The target is written only after all tests have passed, so callers may pass a settings field
    // directly and keep its old value on a refusal.
    value = number;
    return EXIT_OK;
}

// The integer value of a key into `value`, as readReal.
int readInteger(const SimulationData* sim, const SimOption& option, const char* key,
                const char* text, const IntegerRange& range, int64_t& value) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would look like an overflow.
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    // Parsing stops at the first character that is no decimal digit, so "1e4" and "10.0" leave
    // text behind and are refused as no integer.
    if (end == text || *end != '\0') {
        return refuseValue(sim, option, key, text, "is no integer", range.takes, range.code);
    }
    // On overflow strtoll returns the nearest limit: "9223372036854775808" gives INT64_MAX, which
    // lies inside the range of MaxNoInternalSteps. Only errno shows that the text meant something
    // else.
    if (errno == ERANGE || number < range.low || number > range.high) {
        return refuseValue(sim, option, key, text, "is out of range", range.takes, range.code);
    }
    value = number;
    return EXIT_OK;
}

// Warns of every key of a known option that is none of its keys; such a key
// is ignored.
void warnOfUnknownKeys(const SimOption& option, const std::vector<std::string>& keys,
                       const SimulationData* sim) {
    for (const auto& entry : option.values) {
        // The comparison is exact, including upper and lower case, so a key "maxstepsize" is
        // reported here as unknown.
        if (std::find(keys.begin(), keys.end(), entry->name) != keys.end()) {
            continue;
        }
        // The stream is named so that it lives through the loop over the known keys. It goes out
        // at the end of this iteration, giving one message for each unknown key.
        LogStream line = logStream(sim, LOG_WARNING);
        line << "Unknown key \"" << entry->name << "\" of option " << option.name
             << " is ignored; the option's keys are: ";
        for (size_t i = 0; i < keys.size(); ++i) {
            line << (i == 0 ? "" : ", ") << keys[i];
        }
    }
}

// One real key into `field`, with its debug line; 0, or the code of a value
// it cannot take. An absent key leaves the field as it is.
int applyRealKey(const SimulationData* sim, const SimOption& option, const char* key,
                 const RealRange& range, double& field, const char* debugFormat) {
    const char* text = option.lookup(key);
    if (text == nullptr) {
        return EXIT_OK;
    }
    // The field is handed over as the target itself; readReal leaves it alone when it refuses the
    // text. The debug line comes afterwards and so shows the new value; its format must hold one
    // %g.
    if (int code = readReal(sim, option, key, text, range, field)) {
        return code;
    }
    logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, debugFormat, field);
    return EXIT_OK;
}

// Solver option; 0, 11 or 12.
int applySolverOption(const SimOption& option, bool, SimulationData* sim,
                      SimulationSettings* settings) {
    const LoggerSink* sink = sinkOf(sim);
    // The keys are applied in this fixed order, whatever their order in the file, and the first
    // refused value ends the option. Keys handled before it have already changed the settings,
    // which does no harm in readSimFile, as it ends the process on a nonzero code.
    if (int code = applyRealKey(sim, option, "MaxStepSize", kMaxStepSizeRange,
                                settings->maxStepSize, "setting maxStepSize = %g")) {
        return code;
    }
    if (int code = applyRealKey(sim, option, "EventHysteresisEpsilon", kHysteresisRange,
                                settings->eventHysteresisEpsilon,
                                "setting eventHystersisEps = %g")) {
        return code;
    }
    if (int code = applyRealKey(sim, option, "NonLinearSolverTolerance", kNonlinearToleranceRange,
                                settings->nonLinearSolverTolerance,
                                "setting nonLinearSolverTolerance = %g")) {
        return code;
    }
    if (const char* text = option.lookup("MaxNoInternalSteps")) {
        if (int code = readInteger(sim, option, "MaxNoInternalSteps", text, kMaxInternalStepsRange,
                                   settings->maxInternalSteps)) {
            return code;
        }
        // The cast makes the argument match %lld on platforms where int64_t is a long.
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "setting maxInternalSteps = %lld",
                   static_cast<long long>(settings->maxInternalSteps));
    }
    // applyExperiment has already derived this switch from the integration method. Options are
    // applied after it, so a key given here takes precedence over the method's choice.
    if (const char* text = option.lookup("EventDetection")) {
        settings->eventDetectionEnabled = parseBoolean(text) ? 1 : 0;
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "setting eventDetectionEnabled = %s",
                   booleanText(settings->eventDetectionEnabled != 0));
    }
    return EXIT_OK;
}

// Warns when the run's nonlinear solver tolerance lies beyond what its solves
// work with (judgeNonlinearTolerance), naming the value, what it does and
// what to set.
void warnOfUnworkableNonlinearTolerance(const SimFileData& data, const SimulationData* sim,
                                        const SimulationSettings& settings) {
    bool given = false;
    // The settings alone do not show whether their tolerance came from the file or was there
    // before. The options are searched again for the key, so that the warning text can take this
    // into account.
    for (const auto& option : data.options)
        given = given || (option->name == "Solver" && option->lookup("NonLinearSolverTolerance"));
    const std::string warning = nonlinearToleranceWarning(settings, given);
    // The finished text is passed as an argument, not as the format, so a percent sign in it is
    // printed as it is.
    if (!warning.empty())
        logMessage(sinkOf(sim), LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0, "%s", warning.c_str());
}

// A boolean "enable" key into one int32 switch, with its debug line.
void applyEnableKey(const SimOption& option, const SimulationData* sim, int32_t& field,
                    const char* debugFormat) {
    // An absent key leaves the switch and the log untouched. The format has to hold one %s, which
    // receives "true" or "false".
    if (const char* text = option.lookup("enable")) {
        field = parseBoolean(text) ? 1 : 0;
        logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, debugFormat,
                   booleanText(field != 0));
    }
}

// The three condition-estimate thresholds with their enable keys and the
// threshold an enabled one takes when none is given, in application order.
struct ConditionEstimateKey {
    // The last member points to a field of SimulationSettings and not to one object, so the table
    // can be constant and be used with whichever settings are being filled.
    const char* enableKey;
    const char* thresholdKey;
    double defaultThreshold;
    double SimulationSettings::*threshold;
};
const ConditionEstimateKey conditionEstimateKeys[] = {
    {"EnableRank", "RCondRankThreshold", 1e-10, &SimulationSettings::rcondRankThreshold},
    {"EnableWarning", "RCondWarningThreshold", 1e-5, &SimulationSettings::rcondWarningThreshold},
    {"EnableError", "RCondErrorThreshold", 1e-7, &SimulationSettings::rcondErrorThreshold},
};

// ConditionEstimates option; 0 or 12.
int applyConditionEstimates(const SimOption& option, bool, SimulationData* sim,
                            SimulationSettings* settings) {
    // First pass: the three thresholds are checked before any of them is applied, and the parsed
    // number is discarded. apply_condition_estimate reads the text again with parsePropertyFloat,
    // which turns malformed text into NaN instead of refusing it; after this pass it meets only
    // finite numbers of at most 1.
    for (const ConditionEstimateKey& key : conditionEstimateKeys) {
        double threshold = 0.0;
        const char* text = option.lookup(key.thresholdKey);
        if (text == nullptr) {
            continue;
        }
        if (int code = readReal(sim, option, key.thresholdKey, text, kRcondThresholdRange,
                                threshold)) {
            return code;
        }
    }
    bool anyEnabled = false;
    // The |= on a bool evaluates its right side each time. Writing it as anyEnabled || call would
    // skip the remaining keys once one is enabled, and their thresholds would not be applied.
    for (const ConditionEstimateKey& key : conditionEstimateKeys) {
        anyEnabled |= option.apply_condition_estimate(sim, key.enableKey, key.thresholdKey,
                                                      key.defaultThreshold,
                                                      settings->*key.threshold);
    }
    // An explicit "enable" decides over the three single keys, also when it switches off. Without
    // it, one enabled threshold is enough to switch the estimates on, and with none enabled the
    // switch keeps the value it had.
    if (option.lookup("enable") != nullptr) {
        applyEnableKey(option, sim, settings->conditionEstimates,
                       "setting option ConditionEstimates enable = %s");
    } else if (anyEnabled) {
        settings->conditionEstimates = 1;
        logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "setting implicit ConditionEstimates enable = %s", "true");
    }
    return EXIT_OK;
}

int applySimulationLog(const SimOption& option, bool logFormFromCommandLine, SimulationData* sim,
                       SimulationSettings*) {
    const char* consumer = option.lookup("consumer");
    if (consumer == nullptr) {
        return EXIT_OK;
    }
    const LoggerSink* sink = sinkOf(sim);
    // The command line wins over the file. The consumer named in the file is then not even
    // compared with the known names, so an unknown one gives no warning in this case. No path
    // through this function fails the run.
    if (logFormFromCommandLine) {
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "ignoring option SimulationLog consumer = %s in favor of command line argument",
                   consumer);
    } else if (std::strcmp(consumer, "human") == 0 || std::strcmp(consumer, "machine") == 0) {
        setLogOutputMode(std::strcmp(consumer, "human") == 0 ? LOG_OUTPUT_HUMAN
                                                             : LOG_OUTPUT_MACHINE);
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "setting option SimulationLog consumer = %s", consumer);
    } else {
        logMessage(sink, LOG_WARNING, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "Ignoring unrecognized SimulationLog consumer: %s", consumer);
    }
    return EXIT_OK;
}

// Each key changes its own bit and an absent key leaves that bit alone. Starting from 0x35f,
// "StoreProtected" read as true gives 0x37f; "StoreStates" read as false then gives 0x37e.
int applyOutputSettings(const SimOption& option, bool, SimulationData* sim,
                        SimulationSettings* settings) {
    for (const SaveFlagKey& key : saveFlagKeys) {
        applySaveFlag(option.lookup(key.key), key.bit);
    }
    if (const char* text = option.lookup("StoreInDoublePrecision")) {
        settings->storeInDoublePrecision = parseBoolean(text) ? 1 : 0;
    }
    logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "setting globalSaveFlags = %s",
               binaryText(globalSaveFlags, 32).c_str());
    return EXIT_OK;
}

// SyncWithRealTime option; 0 or 12.
int applySyncWithRealTime(const SimOption& option, bool, SimulationData* sim,
                          SimulationSettings* settings) {
    // The two keys are independent: a scale is checked and stored even when the switch is off, so
    // an invalid scale ends the run in either case.
    applyEnableKey(option, sim, settings->syncWithRealTime, "setting option SyncWithRealTime = %s");
    return applyRealKey(sim, option, "scale", kRealTimeScaleRange, settings->syncWithRealTimeScale,
                        "setting option SyncWithRealTimeScale = %g");
}

// InteractiveCommunication option (an empty rate is none given); 0 or 12.
int applyInteractiveCommunication(const SimOption& option, bool, SimulationData* sim,
                                  SimulationSettings* settings) {
    const char* text = option.lookup("rate");
    // An empty rate has to be sorted out here, because applyRealKey would pass it on to readReal,
    // which refuses it as no number and would end the run with 12.
    if (text == nullptr || text[0] == '\0') {
        return EXIT_OK;
    }
    return applyRealKey(sim, option, "rate", kCommunicationRateRange, settings->communicationRate,
                        "setting option communicationRate = %g");
}

// StopAtMaxNoOutputPoints option; 0 or 12.
int applyOutputPointLimit(const SimOption& option, bool, SimulationData* sim,
                          SimulationSettings* settings) {
    const char* text = option.lookup("limit");
    if (text == nullptr) {
        return EXIT_OK;
    }
    // Read into a 64-bit variable, since readInteger works on that type, and narrowed only after
    // the range check.
    int64_t limit = 0;
    if (int code = readInteger(sim, option, "limit", text, kOutputPointLimitRange, limit)) {
        return code;
    }
    settings->stopAtMaxNoOutputPoints = static_cast<int32_t>(limit);
    logMessage(sinkOf(sim), LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
               "setting option StopAtMaxNoOutputPoints = %d", settings->stopAtMaxNoOutputPoints);
    return EXIT_OK;
}

int applyInputVariableDataFile(const SimOption& option, bool, SimulationData* sim,
                               SimulationSettings* settings) {
    if (const char* text = option.lookup("FilePath")) {
        // The path goes through checkSandboxFilename and then enforceSandboxFilename, and the
        // settings receive the result of the second. Code that needs the file has to use the
        // stored name and not the text of the option.
        settings->inputVariableDataFile =
            enforceSandboxFilename(checkSandboxFilename(text, "InputVariableDataFile"));
        logStream(sim, LOG_DEBUG) << "setting option InputVariableDataFile = "
                                  << settings->inputVariableDataFile;
    }
    return EXIT_OK;
}

// One option that the program knows: its name, its keys and how it is
// applied (0 or the exit code of a value it cannot take).
using OptionApplier = int (*)(const SimOption& option, bool logFormFromCommandLine,
                              SimulationData* sim, SimulationSettings* settings);
// Ties an option to the function that applies it. The keys must list what that function looks up:
// a key missing from the list would still be applied, while the user is told that it is ignored.
struct KnownOption {
    const char* name;
    std::vector<std::string> keys;
    OptionApplier apply;
};

// An option whose one key, "enable", sets a switch.
template <int32_t SimulationSettings::*Switch>
int applySwitchOption(const SimOption& option, bool, SimulationData* sim,
                      SimulationSettings* settings) {
    // The name has matched an entry of knownOptions, so it holds no percent sign that could
    // disturb the format. The string has to outlive the call below, which is why it is kept in a
    // variable.
    const std::string debugFormat = "setting option " + option.name + " = %s";
    applyEnableKey(option, sim, settings->*Switch, debugFormat.c_str());
    return EXIT_OK;
}

// The list is built on the first call and shared afterwards. The keys of ConditionEstimates and
// OutputSettings come from their own tables, so a row added there needs no change here; for the
// other options the keys are written out and must be kept in step with their functions.
const std::vector<KnownOption>& knownOptions() {
    static const std::vector<KnownOption> options = [] {
        std::vector<std::string> conditionKeys;
        for (const ConditionEstimateKey& key : conditionEstimateKeys) {
            conditionKeys.push_back(key.thresholdKey);
            conditionKeys.push_back(key.enableKey);
        }
        conditionKeys.push_back("enable");
        std::vector<std::string> outputKeys;
        for (const SaveFlagKey& key : saveFlagKeys) {
            outputKeys.push_back(key.key);
        }
        outputKeys.push_back("StoreInDoublePrecision");
        return std::vector<KnownOption>{
            {"SimulationLog", {"consumer"}, applySimulationLog},
            {"CheckMinMax", {"enable"}, applySwitchOption<&SimulationSettings::checkMinMax>},
            {"ConditionEstimates", conditionKeys, applyConditionEstimates},
            {"StopAtSteadyState", {"enable"},
             applySwitchOption<&SimulationSettings::stopAtSteadyState>},
            {"SyncWithRealTime", {"enable", "scale"}, applySyncWithRealTime},
            {"InteractiveCommunication", {"rate"}, applyInteractiveCommunication},
            {"StopAtMaxNoOutputPoints", {"limit"}, applyOutputPointLimit},
            {"InputVariableDataFile", {"FilePath"}, applyInputVariableDataFile},
            {"OutputSettings", outputKeys, applyOutputSettings},
            {"Solver",
             {"MaxStepSize", "EventHysteresisEpsilon", "NonLinearSolverTolerance",
              "MaxNoInternalSteps", "EventDetection"},
             applySolverOption},
            {"ContinueSimulation", {"enable"},
             applySwitchOption<&SimulationSettings::continueSimulation>},
        };
    }();
    return options;
}

// One option by its name; 0 or the exit code of a value it cannot take. An
// option of another name is ignored.
int applyOption(const SimOption& option, bool logFormFromCommandLine, SimulationData* sim,
                SimulationSettings* settings) {
    // Names are compared exactly. An unknown option gives no message here, unlike an unknown key
    // of a known option.
    for (const KnownOption& known : knownOptions()) {
        if (option.name == known.name) {
            // The warnings come before the values are applied, so they also appear when one of the
            // values is refused and the run ends.
            warnOfUnknownKeys(option, known.keys, sim);
            return known.apply(option, logFormFromCommandLine, sim, settings);
        }
    }
    return EXIT_OK;
}

// Experiment attributes of the simulation element; 0 or 101.
int applyExperiment(const SimFileData& data, const SimulationData* sim,
                    SimulationSettings* settings) {
    // Malformed or empty numbers for start, end, step size and tolerance are logged and become NaN
    // without failing. Only outputSteps can make this function return an error.
    if (data.start.present) {
        settings->start = parsePropertyFloat(data.start.value.c_str(), "simulation start", sim);
    }
    if (data.end.present) {
        settings->stop = parsePropertyFloat(data.end.value.c_str(), "simulation end", sim);
    }
    displayTimeUnit = data.displayTimeUnit.value;
    if (data.method.present) {
        // An unknown method name is replaced by dassl with a warning. The replacement must be
        // stored before the event detection switch is derived from the method below.
        if (!parseIntegrationMethod(data.method.value.c_str(), settings)) {
            logMessage(sinkOf(sim), LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Unrecognized solver (using %s instead): %s", "dassl",
                       data.method.value.c_str());
            settings->method = INTEGRATION_METHOD_DASSL;
        }
        settings->eventDetectionEnabled = isFixedStepMethod(settings->method) ? 0 : 1;
    }
    if (data.stepSize.present) {
        settings->stepSize =
            parsePropertyFloat(data.stepSize.value.c_str(), "simulation stepSize", sim);
    }
    if (data.outputSteps.present) {
        const char* text = data.outputSteps.value.c_str();
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(text, &end, 10);
        // A long can be wider than 32 bits, and then "3000000000" is read without ERANGE. The
        // explicit comparison keeps the accepted values the same on platforms with a 32-bit and a
        // 64-bit long.
        if (*end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
            logStream(sim, LOG_ERROR)
                << "Malformed 'outputSteps' integer string in .sim file: " << text;
            return EXIT_INTERNAL_ERROR;
        }
        settings->outputSteps = static_cast<double>(value);
    }
    if (data.tolerance.present) {
        settings->tolerance =
            parsePropertyFloat(data.tolerance.value.c_str(), "simulation tolerance", sim);
    }
    return EXIT_OK;
}

// applyClockSolvers compares the names in the file with these texts, so the spelling stands in one
// place. A method without a case of its own is given the name of explicit Euler.
const char* clockSolverName(int32_t method) {
    switch (method) {
        case CLOCK_SOLVER_IMPLICIT_EULER: return "implicit-euler";
        case CLOCK_SOLVER_IMPLICIT_TRAPEZOID: return "implicit-trapezoid";
        default: return "explicit-euler";
    }
}

// Synchronous solvers of the clocks; 0 or 101 for a clock that names no
// entry of clockSolverMethods.
int applyClockSolvers(const SimModel& model, const SimulationData* sim,
                      SimulationSettings* settings) {
    for (const auto& clock : model.clocks) {
        // Starts out as explicit Euler, so an unrecognised name only needs its warning and
        // continues with this value.
        int32_t method = CLOCK_SOLVER_EXPLICIT_EULER;
        const std::string& methodName = clock->methodName.value;
        if (methodName == clockSolverName(CLOCK_SOLVER_IMPLICIT_EULER)) {
            method = CLOCK_SOLVER_IMPLICIT_EULER;
        } else if (methodName == clockSolverName(CLOCK_SOLVER_IMPLICIT_TRAPEZOID)) {
            method = CLOCK_SOLVER_IMPLICIT_TRAPEZOID;
        } else if (methodName != clockSolverName(CLOCK_SOLVER_EXPLICIT_EULER)) {
            logMessage(sinkOf(sim), LOG_WARNING, LOG_INPUT, LOG_NO_TIME, 0.0,
                       "Unrecognized synchronous solver setting: %s, using explicit-euler.",
                       methodName.c_str());
        }
        // The sign is tested before the cast, which would turn a negative id into a huge unsigned
        // number. An unknown solver name is only a warning, but an id outside the table ends the
        // application, since there is no entry to write.
        if (clock->methodId < 0 ||
            static_cast<size_t>(clock->methodId) >= settings->clockSolverMethods.size()) {
            logStream(sim, LOG_ERROR)
                << "Clock has invalid synchronous solver id (" << static_cast<long>(clock->methodId)
                << "): " << clock->name.value;
            return EXIT_INTERNAL_ERROR;
        }
        // If two clocks have the same id, the later one in the model's list decides.
        settings->clockSolverMethods[clock->methodId] = method;
    }
    return EXIT_OK;
}

// Releases the parser and the parsed records and ends the process.
[[noreturn]] void abandonSimFile(SimFileData* data, int code) {
    // std::exit does not run the destructors of local objects on the stack, so the parser and the
    // records are released by hand. The parser goes first, as it was created on these records. A
    // null data is allowed, because delete does nothing with it.
    releaseSettingsParser();
    delete data;
    std::exit(code);
}

}  // namespace

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

const char* booleanText(bool flag) {
    return flag ? "true" : "false";
}

void applySaveFlag(const char* text, uint32_t bit) {
    if (text == nullptr) {
        return;
    }
    // Setting uses the bit itself and clearing its complement, so the other bits stay. Clearing
    // 0x40 in 0x35f, for example, leaves 0x31f.
    if (parseBoolean(text)) {
        globalSaveFlags |= bit;
    } else {
        globalSaveFlags &= ~bit;
    }
}

long findVariableName(const char* name, const char* const* names, long count) {
    if (name == nullptr || names == nullptr) {
        return -1;
    }
    // A linear search that skips null entries. If a name occurs twice, the first position is
    // returned.
    for (long i = 0; i < count; ++i) {
        if (names[i] != nullptr && std::strcmp(names[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

double parsePropertyFloat(const char* text, const char* propertyName, const SimulationData* sim) {
    if (text != nullptr && text[0] != '\0') {
        char* end = nullptr;
        double value = std::strtod(text, &end);
        // A text without any number leaves end at its start. As the text is known here not to be
        // empty, *end is then some character and the text is refused; the test for an empty text
        // above is what makes this one comparison sufficient.
        if (*end == '\0') {
            return value;
        }
        logMessage(sinkOf(sim), LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                   "Property '%s' has malformed float string in .sim file, treating as NaN: %s",
                   propertyName, text);
    } else {
        logMessage(sinkOf(sim), LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                   "Property '%s' has empty value in .sim file that will be treated as NaN.",
                   propertyName);
    }
    // Both failures come here after their message, so the caller gets no error code and has to
    // expect NaN. "nan" and "inf" are accepted above as ordinary values.
    return signallingNaN();
}

bool parseVariableStartValue(const SimVariable& variable, int32_t index, double* values,
                             const double* minValues, const double* maxValues, bool& outOfRange,
                             const SimulationData* sim, const SimulationSettings& settings) {
    // NaN stays in place when the text is empty, so a variable without a start value can be told
    // from one that starts at 0.
    double value = signallingNaN();
    const ModelicaPrimitiveType* type = variable.type;
    // A clock variable starts at 0 whatever its text says; the text is not parsed and so cannot be
    // malformed. The type ids are compared, not the addresses of the type objects.
    if (type != nullptr && type->type_id() == modelicaTypeRegistry.clock_type->type_id()) {
        value = 0.0;
    } else if (!variable.value.value.empty()) {
        // A text without a type cannot be parsed and counts as malformed. The function returns
        // before the value is stored, so the array keeps its old entry.
        if (type == nullptr || !type->parse_value(variable.value.value.c_str(), &value)) {
            logMessage(sinkOf(sim), LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0,
                       "Variable %s has malformed value (for type %s) in .sim file: %s",
                       variable.name.value.c_str(), type != nullptr ? type->name.c_str() : "",
                       variable.value.value.c_str());
            return false;
        }
    } else if (!variable.useEquation) {
        logMessage(sinkOf(sim), LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                   "Variable %s has empty value in .sim file that will be treated as NaN.",
                   variable.name.value.c_str());
    }
    // The value is stored before the range check, so one outside its bounds is in the array as
    // well. It is the caller that ends the run, through outOfRange.
    if (values != nullptr) {
        values[index] = value;
    }
    // The bounds belong to the allowed region: with min 0 and max 10, the value 10 passes and 12
    // is reported. NaN compares false with both bounds, so a missing start value is not reported.
    // checkMinMax comes from an option, so the options must have been applied before the
    // variables.
    if (settings.checkMinMax != 0 && variable.initType != VariableInitType::CALC &&
        !variable.useEquation && minValues != nullptr && maxValues != nullptr &&
        (value < minValues[index] || value > maxValues[index])) {
        logStream(sim, LOG_ERROR) << "The start value of variable " << variable.name.value << " = "
                                  << value << " is outside the region [" << minValues[index] << ", "
                                  << maxValues[index]
                                  << "] defined by its 'min' and 'max' attributes.";
        // Set here and not cleared anywhere in this function, so one flag can gather the outcome
        // over all variables. The result stays true, because the text itself was readable.
        outOfRange = true;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Members of the parsed records that apply them
// ---------------------------------------------------------------------------

bool SimOption::apply_subsystem_verbosity(const char* subsystemName, int subsystem,
                                          SimulationData* sim) const {
    // A missing key counts as success and leaves the subsystem's level unchanged.
    const char* text = lookup(subsystemName);
    if (text == nullptr) {
        return true;
    }
    // The level names are compared one by one, which relies on the levels being consecutive
    // integers from LOG_ERROR to LOG_DEBUG.
    for (int level = LOG_ERROR; level <= LOG_DEBUG; ++level) {
        if (std::strcmp(text, logLevelName(level)) == 0) {
            // Stored as it is, also the levels error and warning.
            storeVerbosity(level, static_cast<unsigned>(subsystem));
            return true;
        }
    }
    // The message names the level that stays in force, yet the false returned below makes
    // readSimFile end the process with 101.
    logStream(sim, LOG_ERROR) << "Logging verbosity for '" << subsystemName
                              << "' has invalid value in .sim file, leaving at \""
                              << logLevelName(getVerbosity(subsystem)) << "\": " << text;
    return false;
}

// Settles one threshold and tells whether its estimate is on. The threshold doubles as the switch:
// above 0 is on, anything else is off. The enable key can therefore change the number, as the
// cases below show.
bool SimOption::apply_condition_estimate(SimulationData* sim, const char* enableKey,
                                         const char* thresholdKey, double defaultThreshold,
                                         double& threshold) const {
    const LoggerSink* sink = sinkOf(sim);
    if (const char* text = lookup(thresholdKey)) {
        threshold = parsePropertyFloat(text, thresholdKey, sim);
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "setting option ConditionEstimates %s = %g", thresholdKey, threshold);
    }
    const char* enableText = lookup(enableKey);
    if (enableText == nullptr) {
        // Without the enable key the number decides, whether it was given in this option or was
        // already in the settings. "RCondRankThreshold" of 0.001 alone thus switches the rank
        // estimate on, and a threshold of 0 leaves it off.
        bool enabled = threshold > 0.0;
        if (enabled) {
            logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
                       "setting implicit ConditionEstimates %s = %s", enableKey, "true");
        }
        return enabled;
    }
    bool enable = parseBoolean(enableText);
    logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
               "setting option ConditionEstimates %s = %s", enableKey, booleanText(enable));
    if (!enable) {
        // The threshold is overwritten with a value that means off, so code that looks at the
        // number alone also sees the estimate as disabled, even if the same option gave a positive
        // threshold.
        threshold = -1.0;
        return false;
    }
    // Written as a negation so that NaN is replaced by the default as well; threshold <= 0.0 would
    // be false for it. With "EnableWarning" true and no positive threshold, the value becomes
    // 1e-5.
    if (!(threshold > 0.0)) {
        threshold = defaultThreshold;
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
                   "using default ConditionEstimates %s = %g", thresholdKey, defaultThreshold);
    }
    return threshold > 0.0;
}

// The output flag is cleared first and set only after all keys have been applied. A caller sees
// true only if the file has a verbosity option and all its levels were valid; it may pass null if
// it does not want to know.
bool SimFileData::apply_verbosity_option(SimulationData* sim,
                                         bool* verbosityFromSettingsFile) const {
    if (verbosityFromSettingsFile != nullptr) {
        *verbosityFromSettingsFile = false;
    }
    if (!verbosityOption) {
        return true;
    }
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const SubsystemKey& key : verbosityKeys) {
            names.push_back(key.name);
        }
        return names;
    }();
    warnOfUnknownKeys(*verbosityOption, keys, sim);
    for (const SubsystemKey& key : verbosityKeys) {
        // The first invalid level ends the loop. Levels stored for earlier keys stay in force, so
        // messages logged after this already follow them.
        if (!verbosityOption->apply_subsystem_verbosity(key.name, key.subsystem, sim)) {
            return false;
        }
    }
    if (verbosityFromSettingsFile != nullptr) {
        *verbosityFromSettingsFile = true;
    }
    return true;
}

// Fills in the partition of variables for which the file gave none, from their kind and type; a
// partition that is already set is kept. It has to run before applyVariable, which works by
// partition alone.
void SimFileData::infer_partitions(SimulationData* sim) {
    if (!model) {
        return;
    }
    const LoggerSink* sink = sinkOf(sim);
    for (const auto& variable : model->variables) {
        SimVariable& v = *variable;
        if (v.partition != VariablePartition::UNSET) {
            continue;
        }
        // A variable without a type counts as not being a string. The distinction matters for
        // algebraics and parameters only; states and derivatives have one numeric partition each.
        const bool isString =
            v.type != nullptr && v.type->type_id() == modelicaTypeRegistry.string_type->type_id();
        switch (v.kind) {
            case VariableKind::VARIABLE:
            case VariableKind::DUMMY_DER:
            case VariableKind::DUMMY_STATE:
            case VariableKind::DISCRETE:
                v.partition = isString ? VariablePartition::ALG_STR : VariablePartition::ALG_NUM;
                break;
            case VariableKind::STATE:
            case VariableKind::DYN_STATE: v.partition = VariablePartition::STATE; break;
            case VariableKind::PARAM:
                v.partition = isString ? VariablePartition::PAR_STR : VariablePartition::PAR_NUM;
                break;
            case VariableKind::DERIVATIVE: v.partition = VariablePartition::DER; break;
            case VariableKind::CONSTANT:
                // The partition stays unset in this case and in the two below. The warning is
                // therefore not the end of it: applyVariable refuses such a variable and the run
                // ends with 101.
                logMessage(sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                           "Unexpected variable with CONSTANT kind in .sim file: %s",
                           v.name.value.c_str());
                break;
            case VariableKind::UNDEF:
                logMessage(sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                           "Unexpected variable with UNDEF kind in .sim file: %s",
                           v.name.value.c_str());
                break;
            default:
                logMessage(sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0,
                           "Encountered variable with bad kind in .sim file: %s",
                           v.name.value.c_str());
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Checks and application
// ---------------------------------------------------------------------------

bool checkSimFileData(const SimFileData& data, const SimulationData* sim) {
    // The result is true when the data is unusable, the reverse of apply_verbosity_option.
    // Checking goes on after an error, so that one run reports as many problems as possible.
    const LoggerSink* sink = sinkOf(sim);
    bool failed = false;
    auto error = [&](const char* text) {
        logText(sink, LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0, text);
        failed = true;
    };
    // In contrast to error, this leaves failed alone, so a missing description or unit does not
    // stop the run.
    auto warning = [&](const char* text) {
        logText(sink, LOG_WARNING, LOG_GENERAL, LOG_NO_TIME, 0.0, text);
    };
    if (data.errorFlags != 0) {
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "tmpData.error: %s",
                   binaryText(static_cast<uint32_t>(data.errorFlags), 16).c_str());
    }
    // Presence is tested on the attributes themselves, so that a document
    // without a simulation element fails the same way.
    if (!data.start.present) {
        error("No simulation start time.");
    }
    if (!data.end.present) {
        error("No simulation end time.");
    }
    if (!data.outputSteps.present) {
        error("No simulation stepSize, tolerance or outputSteps.");
    }
    if (!data.method.present) {
        error("No simulation method specified.");
    }
    if (!data.filePath.present) {
        error("No simulation filePath specified.");
    }
    // The order of the tests matters: the model and its name are known to exist when the name is
    // compared below. A missing run, or a run without a model name, counts as a settings file for
    // another model.
    if (!data.model || !data.model->name.present) {
        error("No model name.");
    } else if (sim == nullptr || sim->modelName == nullptr ||
               data.model->name.value != sim->modelName) {
        error("The simulation settings are not for this simulation.");
    }
    // Without a model there are no variables to check, and the code below reads through the
    // pointer. The missing model has been recorded as an error above.
    if (!data.model) {
        return failed;
    }
    if (!data.model->description.present) {
        warning("No description for the model specified.");
    }
    struct VariableCheck {
        int32_t bit;
        bool isError;
        const char* message;
    };
    static const VariableCheck checks[] = {
        {SIMVAR_NO_NAME, true, "No variable name."},
        {SIMVAR_NO_VALUE, true, "No variable value."},
        {SIMVAR_NO_TYPE, true, "No variable type."},
        {SIMVAR_MALFORMED_TYPE, true, "Malformed variable type."},
        {SIMVAR_NO_KIND, true, "No variable kind."},
        {SIMVAR_NO_DIRECTION, true, "No variable direction."},
        {SIMVAR_NO_INDEX, true, "No variable index."},
        {SIMVAR_NO_UNIT, false, "No variable unit."},
        {SIMVAR_NO_DESCRIPTION, false, "No variable description."},
    };
    for (const auto& variable : data.model->variables) {
        for (const VariableCheck& check : checks) {
            // errorFlags holds one bit for each thing the parser missed, so one variable can
            // produce several messages. The message does not name the variable.
            if ((variable->errorFlags & check.bit) == 0) {
                continue;
            }
            if (check.isError) {
                error(check.message);
            } else {
                warning(check.message);
            }
        }
    }
    return failed;
}

// Applies the data in an order that later steps depend on: experiment attributes first, then
// options, which may override them, then start values, which need checkMinMax from the options,
// and the clock solvers last. The first nonzero code ends it and leaves the steps before it
// applied.
int applySimFileOptions(SimFileData& data, bool logFormFromCommandLine, SimulationData* sim,
                        SimulationSettings* settings) {
    const LoggerSink* sink = sinkOf(sim);
    int result = applyExperiment(data, sim, settings);
    if (result != 0) {
        return result;
    }
    // Options are applied in the order of data.options, so if one appears twice, the later one
    // overwrites the keys it gives.
    for (const auto& option : data.options) {
        result = applyOption(*option, logFormFromCommandLine, sim, settings);
        if (result != 0) {
            return result;
        }
    }
    // Set before the test for a model, so the count is 0 and not left over when there are no
    // variables to apply.
    sim->nSensitivityParameters = 0;
    if (!data.model) {
        return EXIT_OK;
    }
    const SimModel& model = *data.model;
    logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
               "Setting start values for %zu variables", model.variables.size());
    bool outOfRange = false;
    for (const auto& variable : model.variables) {
        result = applyVariable(sim, *settings, *variable, outOfRange);
        if (result != 0) {
            return result;
        }
    }
    // Tested after the loop and not inside it, so that the start values outside their bounds are
    // all logged before the run ends.
    if (outOfRange) {
        return EXIT_MIN_MAX_VIOLATION;
    }
    warnOfConstantParameterValues(model, sim);
    return applyClockSolvers(model, sim, settings);
}

// Returns only when the file was read, checked and applied completely; each failure ends the
// process with its exit code. Callers therefore need no error handling after the call.
void readSimFile(const std::string& simFilePath, bool logFormFromCommandLine, SimulationData* sim,
                 SimulationSettings* settings, bool* verbosityFromSettingsFile) {
    const LoggerSink* sink = sinkOf(sim);
    // A FIFO, a device or a directory is not read, nor a file far beyond any
    // settings file (it would be read whole before the parser sees its first
    // byte), nor one that grows beyond that bound while it is read.
    const InputFileRead read = readInputFile(simFilePath, kLargestSettingsFile);
    if (read.outcome == InputFileOutcome::kNotRegular) {
        logStream(sim, LOG_ERROR) << "Settings file is not a regular file: " << simFilePath;
        std::exit(EXIT_FILE_ERROR);
    }
    if (read.outcome == InputFileOutcome::kMissing) {
        logStream(sim, LOG_ERROR) << "Could not open .sim file: " << simFilePath;
        logText(sink, LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0,
                "Please specify .sim file by using -f <simfile>.");
        std::exit(EXIT_FILE_ERROR);
    }
    // Serves two cases that differ in the size they report: a file that was too large when it was
    // opened, and one that outgrew the limit during the read.
    auto refuseSize = [&](int64_t bytes, SimFileData* data) {
        logStream(sim, LOG_ERROR) << "Settings file " << simFilePath << " holds " << bytes
                                  << " bytes, more than the " << kLargestSettingsFile
                                  << " bytes a settings file may hold.";
        abandonSimFile(data, EXIT_UNUSABLE_INPUT_FILE);
    };
    // The records have not been created yet, so there is nothing to delete and null is passed.
    if (read.outcome == InputFileOutcome::kTooLarge) refuseSize(read.sizeWhenOpened, nullptr);
    logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "Reading input from .sim file: %s",
               simFilePath.c_str());
    // This looks at the level in force before the file's own verbosity option is applied. A level
    // given in the file comes too late to make the reader verbose for that same file.
    if (getVerbosity(LOG_INPUT) >= LOG_VERBOSE) {
        setSettingsReaderVerbose(true);
    }

    // Held by a plain pointer because the failure paths leave through std::exit, which would not
    // run a smart pointer's destructor. From here on each exit has to go through abandonSimFile or
    // reach the release at the end.
    SimFileData* data = new SimFileData();
    if (createSettingsParser(data) != 0) {
        logText(sink, LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0,
                "Failed to initialize input data structures.");
        abandonSimFile(data, EXIT_UNUSABLE_INPUT_FILE);
    }

    logText(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "Parsing .sim file.");
    // The reading took place above; its failure is reported here, when parser and records exist,
    // and abandonSimFile releases both.
    if (read.outcome == InputFileOutcome::kReadError) {
        logStream(sim, LOG_ERROR) << "Error when reading .sim file: " << simFilePath;
        abandonSimFile(data, EXIT_FILE_ERROR);
    }
    if (read.outcome == InputFileOutcome::kGrown) refuseSize(read.sizeReached, data);
    // The parser reports success as 0, while the callback reports it as true, hence the
    // comparison. The parser also needs to be told which piece is the last.
    const bool parsed = feedWholeDocument(read.text, [](const char* piece, int length, bool last) {
        return parseSettingsFile(piece, length, last ? 1 : 0) == 0;
    });
    if (!parsed) {
        if (settingsReaderVerbose()) {
            logStream(sim, LOG_ERROR) << "Error when parsing .sim file: " << simFilePath;
        } else {
            logText(sink, LOG_ERROR, LOG_INPUT, LOG_NO_TIME, 0.0,
                    "Error when parsing .sim file.  Enable verbose logging of 'Settings' for "
                    "more details.");
        }
        abandonSimFile(data, EXIT_UNUSABLE_INPUT_FILE);
    }

    // Applied before the checks and the settings, so the messages of those steps already follow
    // the levels the file asks for.
    if (!data->apply_verbosity_option(sim, verbosityFromSettingsFile)) {
        abandonSimFile(data, EXIT_INTERNAL_ERROR);
    }

    logMessage(sink, LOG_NORMAL, LOG_INPUT, LOG_NO_TIME, 0.0, "Simulation settings file: %s",
               simFilePath.c_str());
    logText(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "Checking .sim file for errors.");
    // True means that errors were found. The check must precede the application, which uses
    // indices, types and values without asking whether the file gave them.
    if (checkSimFileData(*data, sim)) {
        abandonSimFile(data, EXIT_UNUSABLE_INPUT_FILE);
    }

    data->infer_partitions(sim);

    logText(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
            "Begin application of .sim file settings.");
    int result = applySimFileOptions(*data, logFormFromCommandLine, sim, settings);
    if (result != 0) {
        abandonSimFile(data, result);
    }
    // Comes after the options have been applied, since the tolerance it judges may have been set
    // by one of them. It also needs the records, so it has to stay before the delete below.
    warnOfUnworkableNonlinearTolerance(*data, sim, *settings);
    logText(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0,
            "Finished application of .sim file settings.");
    // The same order as in abandonSimFile: the parser first, then the records it was created on.
    releaseSettingsParser();
    delete data;
}

void applySimulationSettings(const std::string& simFilePath, bool logFormFromCommandLine,
                             SimulationData* sim, SimulationSettings* settings,
                             bool* verbosityFromSettingsFile) {
    // A failure does not come back from this call, so the settings logged below are complete and
    // include what was already set before the file was read.
    readSimFile(simFilePath, logFormFromCommandLine, sim, settings, verbosityFromSettingsFile);
    const LoggerSink* sink = sinkOf(sim);
    // The value is passed through a variable argument list, so its type has to match the format:
    // this helper takes a long and needs %ld, the one below takes a double and needs %g.
    auto debug = [&](const char* format, long value) {
        logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, format, value);
    };
    auto verbose = [&](const char* format, double value) {
        logMessage(sink, LOG_VERBOSE, LOG_INPUT, LOG_NO_TIME, 0.0, format, value);
    };
    // Reads globalSaveFlags when it is called, after the file has been applied. The comparison
    // turns the masked bit into 0 or 1; without it, bit 0x200 would be printed as 512.
    auto flag = [](uint32_t bit) { return static_cast<long>((globalSaveFlags & bit) != 0); };
    logMessage(sink, LOG_DEBUG, LOG_INPUT, LOG_NO_TIME, 0.0, "using method = %d",
               static_cast<int>(settings->method));
    verbose("using start = %g", settings->start);
    verbose("using stop = %g", settings->stop);
    verbose("using stepSize = %g", settings->stepSize);
    verbose("using outputSteps = %g", settings->outputSteps);
    verbose("using tolerance = %g", settings->tolerance);
    // The masks repeat the SAVE_ constants of ResultVariables.h, as saveFlagKeys does, so a change
    // of a bit concerns all three places.
    debug("using StoreStates = %ld", flag(0x1));
    debug("using StoreDerivatives = %ld", flag(0x2));
    debug("using StoreAlgebraics = %ld", flag(0x4));
    debug("using StoreParameters = %ld", flag(0x8));
    debug("using StoreConstants = %ld", flag(0x10));
    debug("using StoreProtected = %ld", flag(0x20));
    debug("using StoreEventPoints = %ld", flag(0x40));
    debug("using StoreSimulationLog = %ld", flag(0x80));
    debug("using StoreApplyHideResultFalse = %ld", flag(0x200));
    debug("using StoreApplyHideResultTrue = %ld", flag(0x100));
    debug("using StoreInDoublePrecision = %ld",
          static_cast<long>(settings->storeInDoublePrecision));
    debug("using StoreWithTimeDifferences = %ld", flag(0x400));
    debug("using StoreClocks = %ld", flag(0x800));
}
