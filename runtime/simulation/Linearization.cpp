#include "runtime/simulation/Linearization.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "Kernel/c_runtime/SimulationExceptions.h"
#include "Kernel/c_runtime/UserInterrupt.h"
#include "runtime/equations/EventIteration.h"
#include "runtime/equations/ModelReset.h"
#include "runtime/equations/NonlinearSystem.h"
#include "runtime/files/FileReplacement.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/simulation/GuardedStep.h"
#include "runtime/simulation/fmu/ImportedFmus.h"
#include "runtime/simulation/initialization/CustomInitialization.h"
#include "runtime/simulation/initialization/ModelInitialization.h"
#include "runtime/simulation/integrators/SolverInterface.h"

namespace {

constexpr int LINEARIZATION_EXCEPTION = 1;

// The words of the symbolic language: the state-space model head, numeric
// evaluation, text to expression and text replacement, and the language's
// power-of-ten notation.
constexpr const char* kStateSpaceHead = "StateSpaceModel";
constexpr const char* kNumericValue = "N";
constexpr const char* kToExpression = "ToExpression";
constexpr const char* kStringReplace = "StringReplace";
constexpr const char* kPowerOfTen = "*1.0*^";
constexpr int kExactDigits = 32;

const char* const kBoundParametersFailed = "Calculation of bound parameters failed.";

// Puts back the record's derivative and output arrays, which the
// differences point at work vectors.
class ArraysRestorer {
public:
    explicit ArraysRestorer(SimulationData* sim)
        : sim_(sim), derivatives_(sim->statesDerivatives), outputs_(sim->outputVars) {}
    ~ArraysRestorer() { restore(); }
    ArraysRestorer(const ArraysRestorer&) = delete;
    ArraysRestorer& operator=(const ArraysRestorer&) = delete;
    void restore() {
        sim_->statesDerivatives = derivatives_;
        sim_->outputVars = outputs_;
    }

private:
    SimulationData* sim_;
    double* derivatives_;
    double* outputs_;
};

void evaluateModel() {
    functionODE();
    functionDAE_output();
    functionDAE_output2();
}

void evaluateModelWithOutputs() {
    evaluateModel();
    output_hook();
}

// One matrix of forward differences: element (i, j) is the change of
// base[i] when variable j moves by h, from a fresh evaluation of the
// unperturbed model (into base) and one of the perturbed model (into
// perturbed), both written through *target. The perturbation is undone by
// subtracting h again. A user interrupt ends it before the next element.
template <typename Unperturbed, typename Perturbed>
void differences(NamedDoubleMatrix& m, double h, double* variables, double** target,
                 std::vector<double>& base, std::vector<double>& perturbed,
                 Unperturbed&& evaluateUnperturbed, Perturbed&& evaluatePerturbed) {
    for (int64_t i = 0; i < m.rows; ++i) {
        for (int64_t j = 0; j < m.columns; ++j) {
            checkUserInterrupt();
            *target = base.data();
            evaluateUnperturbed();
            *target = perturbed.data();
            variables[j] += h;
            evaluatePerturbed();
            variables[j] -= h;
            m.at(i, j) = (perturbed[i] - base[i]) / h;
        }
    }
}

// The matrices A, B, C and D of the linear model at the current point.
void computeDifferences(SimulationData* sim, double h, NamedDoubleMatrix& a, NamedDoubleMatrix& b,
                        NamedDoubleMatrix& c, NamedDoubleMatrix& d) {
    std::vector<double> f0(static_cast<size_t>(sim->nStates)), f1(f0.size());
    std::vector<double> y0(static_cast<size_t>(sim->nOutputs)), y1(y0.size());
    double** derivatives = &sim->statesDerivatives;
    double** outputs = &sim->outputVars;
    differences(
        a, h, sim->states, derivatives, f0, f1,
        [] {
            input_hook();
            evaluateModel();
        },
        evaluateModel);
    const auto inputsAndDerivatives = [] {
        input_hook();
        functionODE();
    };
    differences(b, h, sim->inputVars, derivatives, f0, f1, inputsAndDerivatives,
                inputsAndDerivatives);
    differences(c, h, sim->states, outputs, y0, y1, evaluateModelWithOutputs,
                evaluateModelWithOutputs);
    const auto inputsAndOutputs = [] {
        input_hook();
        evaluateModelWithOutputs();
    };
    differences(d, h, sim->inputVars, outputs, y0, y1, inputsAndOutputs, inputsAndOutputs);
}

// Writes text to the file `name`, which takes the place of a file there only
// once it is written whole; false after logging when it cannot be created or
// written.
bool writeTextFile(const SimulationData* sim, const std::string& name, const std::string& text) {
    FileReplacement replacement(name);
    FILE* file = replacement.open();
    if (file == nullptr) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Could not create file: %s", name.c_str());
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || !replacement.commit(nullptr)) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Could not write file: %s", name.c_str());
        return false;
    }
    return true;
}

// Writes the matrices to a new MAT file `name`, which takes the place of a
// file there only once it is written whole; false after logging when that
// fails.
bool writeMatFile(const SimulationData* sim, const std::string& name,
                  const std::vector<const NamedDoubleMatrix*>& matrices) {
    try {
        matfile::MatFile file(name);
        FileReplacement replacement(name);
        FILE* stream = replacement.open();
        if (stream == nullptr) throw matfile::MATFileError("Failed to open file: " + name);
        file.open_stream(stream, matfile::MatFile::kCreate);
        for (const NamedDoubleMatrix* m : matrices) m->write(file);
        file.close();
        if (!replacement.commit(nullptr))
            throw matfile::MATFileError("Failed to write file " + name + ": " +
                                        std::strerror(errno));
        return true;
    } catch (const Exception& e) {
        logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                   "Could not write file %s: %s", name.c_str(), e.what());
        return false;
    }
}

// The code of the simulation exception in flight after logging it (and the
// pending messages before it) when it is not 0.
int codeOfCurrentException(SimulationData* sim) {
    int code = 0;
    try {
        throw;
    } catch (const TerminateSimulationException& e) {
        code = e.code;
        if (code != 0) {
            flushPendingMessagesToSink(sim);
            e.log(sim->sink);
        }
    } catch (RecoverableSimulationException* e) {
        code = e->error_code();
        if (code != 0) {
            flushPendingMessagesToSink(sim);
            e->log(sim->sink);
        }
        delete e;
    }
    return code;
}

// The steps after the initial equations that both modes share: the initial
// event iteration and the custom initialisation.
void finishInitialization(SimulationData* sim, bool customInitialization,
                          const std::string& customInitializationFile, int customLogTime) {
    std::vector<int32_t> rootInfo(
        sim->nZeroCrossings > 0 ? static_cast<size_t>(sim->nZeroCrossings) : 0, 1);
    evaluateZeroCrossings(sim);
    // The continuous equations first, so that no output reads values of the
    // initial equations that they would change.
    functionODE();
    functionDAE_output();
    if (!runEventIteration(sim, &rootInfo, 0, nullptr))
        throw TerminateSimulationException(sim->time, "Initial event iteration didn't converge.",
                                           EXIT_EVENT_ITERATION);
    if (customInitialization) {
        logMessage(sim->sink, LOG_NORMAL, LOG_INIT, customLogTime, sim->time,
                   "Running custom initialization...");
        CustomInitialization custom(customInitializationFile, sim);
        custom.run(sim);
    }
    forEachFmi2MeInstance(sim, fmi2EnterContinuousTimeMode, "fmi2EnterContinuousTimeMode");
    evaluateModelWithOutputs();
}

// The names of the non-finite values among the states, derivatives, inputs
// and outputs (the point the matrices describe), separated by ", ".
std::string nonFinitePoint(const SimulationData* sim) {
    std::string names;
    const auto add = [&names](const double* values, const char* const* table, int count) {
        for (int i = 0; i < count; ++i) {
            if (std::isfinite(values[i])) continue;
            if (!names.empty()) names += ", ";
            names += table != nullptr && table[i] != nullptr ? table[i] : "?";
        }
    };
    add(sim->states, sim->statesNames, sim->nStates);
    add(sim->statesDerivatives, sim->statesDerivativesNames, sim->nStates);
    add(sim->inputVars, sim->inputNames, sim->nInputs);
    add(sim->outputVars, sim->outputNames, sim->nOutputs);
    return names;
}

// The non-finite elements of the matrices: how many, and the first few as
// "A[i,j] = value" (1-based), followed by ", ..." when there are more.
std::string nonFiniteElements(const std::vector<const NamedDoubleMatrix*>& matrices,
                              size_t* count) {
    constexpr size_t kListed = 5;
    std::ostringstream listed;
    *count = 0;
    for (const NamedDoubleMatrix* m : matrices) {
        if (m->matrix == nullptr) continue;
        for (int64_t i = 0; i < m->rows; ++i) {
            for (int64_t j = 0; j < m->columns; ++j) {
                const double v = m->matrix->at(static_cast<int32_t>(i), static_cast<int32_t>(j));
                if (std::isfinite(v)) continue;
                if ((*count)++ < kListed)
                    listed << (*count > 1 ? ", " : "") << m->matrix->name << "[" << i + 1 << ","
                           << j + 1 << "] = " << v;
            }
        }
    }
    if (*count > kListed) listed << ", ...";
    return listed.str();
}

// -ci without a file: the default file, written to `name` at the
// initialised point, so that the minimisation of the file read back starts
// from there. A failed initialisation still writes the file, with the values
// it reached, and gives its code.
template <typename Initialize>
int writeDefaultFile(SimulationData* sim, const std::string& name, int timeKind,
                     Initialize&& initialize) {
    int result = 0;
    try {
        initialize();
    } catch (const TerminateSimulationException&) {
        result = codeOfCurrentException(sim);
    } catch (RecoverableSimulationException*) {
        result = codeOfCurrentException(sim);
    }
    logMessage(sim->sink, LOG_NORMAL, LOG_INIT, timeKind, sim->time,
               "Generating xml file for custom intialization...");
    if (!writeDefaultCustomInitializationFile(sim, name)) return EXIT_FILE_ERROR;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// NamedDoubleMatrix
// ---------------------------------------------------------------------------

NamedDoubleMatrix::NamedDoubleMatrix(const std::string& name, int64_t n)
    : NamedDoubleMatrix(name, 1, n) {}

NamedDoubleMatrix::NamedDoubleMatrix(const std::string& name, int64_t rows, int64_t columns)
    : rows(rows), columns(columns) {
    if (rows == 0 || columns == 0) return;
    try {
        if (rows < 0 || columns < 0 || rows > INT32_MAX || columns > INT32_MAX)
            throw std::bad_alloc();
        matrix = new matfile::DoubleMatrix(name, static_cast<int32_t>(rows),
                                           static_cast<int32_t>(columns), false);
    } catch (const std::bad_alloc&) {
        throw TerminateSimulationException("Failed to allocate memory for matfile::DoubleMatrix.",
                                           EXIT_OUT_OF_MEMORY);
    }
    std::fill(matrix->data, matrix->data + rows * columns, 0.0);
}

NamedDoubleMatrix::~NamedDoubleMatrix() {
    deleteDoubleMatrix(*this);
}

void deleteDoubleMatrix(NamedDoubleMatrix& m) {
    delete m.matrix;
    m.matrix = nullptr;
}

void NamedDoubleMatrix::fill(const double* values) {
    if (matrix == nullptr) return;
    for (int64_t i = 0; i < columns; ++i) at(0, i) = values[i];
}

void NamedDoubleMatrix::write(matfile::MatFile& file) const {
    if (matrix == nullptr) return;
    if (matrix->transposed)
        file.write_matrix(matrix->name, matrix->cols, matrix->rows, matrix->data);
    else
        file.write_matrix(matrix->name, matrix->rows, matrix->cols, matrix->data);
}

void NamedDoubleMatrix::write_text(std::ostream& out) const {
    out << "{";
    for (int64_t i = 0; i < rows; ++i) {
        if (i > 0) out << ", ";
        out << "{";
        for (int64_t j = 0; matrix != nullptr && j < columns; ++j) {
            if (j > 0) out << ", ";
            out << exactNumberText(matrix->at(static_cast<int32_t>(i), static_cast<int32_t>(j)));
        }
        out << "}";
    }
    out << "}";
}

void NamedDoubleMatrix::write_named_text(std::ostream& out, const char* const* names) const {
    out << "{";
    for (int64_t i = 0; matrix != nullptr && i < columns; ++i) {
        if (i > 0) out << ", ";
        out << "{\"" << (names != nullptr && names[i] != nullptr ? names[i] : "") << "\", "
            << exactNumberText(matrix->at(0, static_cast<int32_t>(i))) << "}";
    }
    out << "}";
}

std::string exactNumberText(double x) {
    std::ostringstream decimal;
    decimal << std::setprecision(kExactDigits) << x;
    std::ostringstream out;
    out << kNumericValue << "[" << kToExpression << "[" << kStringReplace << "[\"" << decimal.str()
        << "\", \"e\" -> \"" << kPowerOfTen << "\"]]]";
    return out.str();
}

// ---------------------------------------------------------------------------
// The two modes
// ---------------------------------------------------------------------------

int linearize(SimulationData* sim, const std::string& outputFile, double h, bool textOutput,
              bool customInitialization, const std::string& customInitializationFile) {
    const auto initialize = [&](bool custom) {
        guardedStep(sim, LOG_STARRED_TIME, kBoundParametersFailed, [] { bound_parameters(1); });
        fmuSetupExperiment(sim, true, h, 0.0, false, 0.0);
        bound_variables();
        if (step_event_check(sim)) step_event_handler(sim);
        sim->initial = 1;
        guardedStep(sim, LOG_STARRED_TIME, "Error in initialization. Storing results and exiting.",
                    [sim] { initializeModel(sim, 0); });
        guardedStep(sim, LOG_STARRED_TIME, kBoundParametersFailed, [] { bound_parameters(0); });
        bound_variables();
        fmuFinishInitialization(sim, true, h);
        finishInitialization(sim, custom, customInitializationFile, LOG_STARRED_TIME);
    };
    if (customInitialization && customInitializationFile.empty())
        return writeDefaultFile(sim, outputFile, LOG_STARRED_TIME, [&] {
            initialize(false);
            fmuTerminateAll(sim);
        });
    // The tolerance is the step of the differences: anything but a positive
    // finite step gives matrices of NaN.
    if (!checkTolerance(sim, h)) return EXIT_INVALID_SETTINGS;

    const int n = sim->nStates;
    const int m = sim->nInputs;
    const int p = sim->nOutputs;
    try {
        NamedDoubleMatrix a("A", n, n), b("B", n, m), c("C", p, n), d("D", p, m);

        initialize(customInitialization);
        // Matrices at a point that is not a number describe nothing.
        const std::string invalid = nonFinitePoint(sim);
        if (!invalid.empty()) {
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                       "Linearization point is invalid (not finite) for the following "
                       "variables: %s",
                       invalid.c_str());
            return EXIT_INTERNAL_ERROR;
        }

        {
            ArraysRestorer restorer(sim);
            // The model is initialised: its systems keep their Jacobians
            // between the evaluations of the differences as between events,
            // with the stricter acceptance the quotients need.
            const KeptJacobiansForDifferences kept;
            try {
                computeDifferences(sim, h, a, b, c, d);
            } catch (const Exception& e) {
                restorer.restore();
                logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                           "Linearizing model: %s", e.what());
                return LINEARIZATION_EXCEPTION;
            }
        }
        fmuTerminateAll(sim);

        size_t nonFinite = 0;
        const std::string elements = nonFiniteElements({&a, &b, &c, &d}, &nonFinite);
        if (nonFinite > 0) {
            logMessage(sim->sink, LOG_ERROR, LOG_GENERAL, LOG_STARRED_TIME, sim->time,
                       "Linearization gives elements that are not finite (%zu of them): %s",
                       nonFinite, elements.c_str());
            return EXIT_INTERNAL_ERROR;
        }

        if (textOutput) {
            std::ostringstream text;
            text << kStateSpaceHead << "[{\n";
            a.write_text(text);
            text << ", ";
            b.write_text(text);
            text << ", ";
            c.write_text(text);
            text << ", ";
            d.write_text(text);
            text << "}]\n";
            return writeTextFile(sim, outputFile, text.str()) ? 0 : EXIT_FILE_ERROR;
        }
        return writeMatFile(sim, outputFile, {&a, &b, &c, &d}) ? 0 : EXIT_FILE_ERROR;
    } catch (const TerminateSimulationException&) {
        return codeOfCurrentException(sim);
    } catch (RecoverableSimulationException*) {
        return codeOfCurrentException(sim);
    }
}

int computeInitialValues(SimulationData* sim, const std::string& outputFile, bool textOutput,
                         bool customInitialization, const std::string& customInitializationFile,
                         SimulationSettings* settings) {
    const auto initialize = [&](bool custom) {
        bound_parameters(1);
        fmuSetupExperiment(sim, true, settings->tolerance, settings->start,
                           isStopTimeReached(*settings), settings->stop);
        bound_variables();
        if (step_event_check(sim)) step_event_handler(sim);
        sim->initial = 1;
        initializeModel(sim, 0);
        bound_parameters(0);
        bound_variables();
        fmuFinishInitialization(sim, true, settings->tolerance);
        finishInitialization(sim, custom, customInitializationFile, LOG_NO_TIME);
        fmuTerminateAll(sim);
    };
    if (customInitialization && customInitializationFile.empty())
        return writeDefaultFile(sim, outputFile, LOG_NO_TIME, [&] { initialize(false); });

    try {
        NamedDoubleMatrix states("states", sim->nStates), derivatives("derivatives", sim->nStates),
            inputs("inputs", sim->nInputs), outputs("outputs", sim->nOutputs),
            algebraics("algebraics", sim->nAlgebraics), parameters("parameters", sim->nParameters);
        int result = 0;
        try {
            initialize(customInitialization);
        } catch (const TerminateSimulationException&) {
            result = codeOfCurrentException(sim);
        } catch (RecoverableSimulationException*) {
            result = codeOfCurrentException(sim);
        }
        states.fill(sim->states);
        derivatives.fill(sim->statesDerivatives);
        inputs.fill(sim->inputVars);
        outputs.fill(sim->outputVars);
        algebraics.fill(sim->algebraics);
        parameters.fill(sim->parameters);
        if (textOutput) {
            std::ostringstream text;
            const std::pair<const NamedDoubleMatrix*, const char* const*> lists[] = {
                {&states, sim->statesNames},         {&inputs, sim->inputNames},
                {&outputs, sim->outputNames},        {&derivatives, sim->statesNames},
                {&algebraics, sim->algebraicsNames}, {&parameters, sim->parametersNames}};
            text << "{";
            for (const auto& list : lists) {
                if (list.first != &states) text << ", ";
                list.first->write_named_text(text, list.second);
            }
            text << "}\n";
            if (!writeTextFile(sim, outputFile, text.str())) return EXIT_FILE_ERROR;
        } else if (!writeMatFile(sim, outputFile, {&states, &derivatives, &inputs, &outputs})) {
            return EXIT_FILE_ERROR;
        }
        return result;
    } catch (const TerminateSimulationException&) {
        // The vectors could not be allocated.
        return codeOfCurrentException(sim);
    }
}
