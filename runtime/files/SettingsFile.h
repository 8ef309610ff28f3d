// Reader and writer of the simulation settings file (".sim", XML).
//
// The reader is an event-driven Expat parser that fills a SimFileData record:
// the experiment attributes of the simulation element, the model with one
// record per variable element, the clocks of the synchronous solvers, the
// named options and the external libraries. It is lenient: unknown elements,
// attributes and enumeration texts never fail a parse; missing attributes are
// marked in error bit sets and diagnostics go to standard error only while
// the reader's verbose flag is set. Applying the records is SettingsApply.h.
#ifndef GRIDSIM_RUNTIME_FILES_SETTINGSFILE_H
#define GRIDSIM_RUNTIME_FILES_SETTINGSFILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <expat.h>

class ModelicaPrimitiveType;

// Owning pointer of the reader's records. Copying a null pointer is allowed;
// copying a non-null one is an internal error (it would double-delete).
template <class T>
class PoorMans_unique_ptr {
public:
    PoorMans_unique_ptr() = default;
    explicit PoorMans_unique_ptr(T* p) : ptr(p) {}
    PoorMans_unique_ptr(const PoorMans_unique_ptr& other) : ptr(nullptr) {
        if (other.ptr != nullptr) {
            copyError();
        }
    }
    PoorMans_unique_ptr(PoorMans_unique_ptr&& other) noexcept : ptr(other.ptr) {
        other.ptr = nullptr;
    }
    PoorMans_unique_ptr& operator=(const PoorMans_unique_ptr& other) {
        if (other.ptr != nullptr) {
            copyError();
        }
        reset();
        return *this;
    }
    PoorMans_unique_ptr& operator=(PoorMans_unique_ptr&& other) noexcept {
        if (this != &other) {
            reset(other.ptr);
            other.ptr = nullptr;
        }
        return *this;
    }
    ~PoorMans_unique_ptr() { reset(); }

    // Deletes the held record and takes p instead.
    void reset(T* p = nullptr) {
        T* old = ptr;
        ptr = p;
        delete old;
    }
    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    // Prints the error and throws std::invalid_argument with the same text.
    static void copyError();
    T* ptr = nullptr;
};

// Shared by every instantiation of PoorMans_unique_ptr.
[[noreturn]] void poorMansUniquePtrCopyError();

template <class T>
void PoorMans_unique_ptr<T>::copyError() {
    poorMansUniquePtrCopyError();
}

// An attribute text that remembers whether the attribute was present.
struct OptionalString {
    std::string value;
    bool present = false;

    void set(const char* text) {
        value = text;
        present = true;
    }
};

// Storage partition of a variable.
struct VariablePartition {
    enum : int32_t {
        STATE = 0,
        ALG_NUM = 1,
        ALG_STR = 2,
        PAR_NUM = 3,
        PAR_STR = 4,
        EXTOBJ = 5,
        DER = 6,
        UNSET = 7
    };
};

struct VariableKind {
    enum : int32_t {
        VARIABLE = 0,
        STATE = 1,
        DYN_STATE = 2,
        DUMMY_DER = 3,
        DUMMY_STATE = 4,
        DISCRETE = 5,
        PARAM = 6,
        CONSTANT = 7,
        DERIVATIVE = 8,
        UNDEF = 9,
        UNSET = 10
    };
};

struct VariableDirection {
    enum : int32_t { OUTPUT = 0, INPUT = 1, BIDIR = 2, UNSET = 3 };
};

struct VariableInitType {
    enum : int32_t { APPROX = 0, CALC = 1, EXACT = 2, UNKNOWN = 3 };
};

// Value of the store attribute.
struct StoreRequest {
    enum : int32_t { STORE = 0, DROP = 1, DEFAULT = 2 };
};

// Error bits of the three record kinds (one code space, disjoint bits).
enum SimFileErrorBits : int32_t {
    SIMFILE_NO_VERSION = 0x4,
    SIMFILE_NO_START = 0x8,
    SIMFILE_NO_END = 0x10,
    SIMFILE_NO_STEPSIZE = 0x20,
    SIMFILE_NO_OUTPUTSTEPS = 0x40,
    SIMFILE_NO_METHOD = 0x100,
    SIMFILE_NO_FILEPATH = 0x200,
    SIMFILE_NO_RESULTFILEPATH = 0x400,
    SIMFILE_NO_NAME = 0x800,
    SIMMODEL_NO_NAME = 0x1000,
    SIMMODEL_NO_DESCRIPTION = 0x2000,
    SIMVAR_NO_NAME = 0x8000,
    SIMVAR_NO_VALUE = 0x10000,
    SIMVAR_NO_TYPE = 0x40000,
    SIMVAR_NO_KIND = 0x80000,
    SIMVAR_NO_DIRECTION = 0x100000,
    SIMVAR_NO_UNIT = 0x200000,
    SIMVAR_NO_DESCRIPTION = 0x400000,
    SIMVAR_NO_INDEX = 0x800000,
    SIMVAR_NOT_READ = 0x1000000,
    SIMVAR_NO_EQUATIONBOUND = 0x2000000,
    SIMVAR_MALFORMED_TYPE = 0x4000000
};

struct SimulationData;
struct SimulationSettings;

struct SimVariable {
    OptionalString name;
    OptionalString value;
    OptionalString defaultValue;
    bool hasStartValue = true;
    OptionalString min;
    OptionalString max;
    int32_t direction = VariableDirection::UNSET;
    int32_t initType = VariableInitType::UNKNOWN;
    OptionalString unit;
    OptionalString displayUnit;
    OptionalString description;
    int32_t partition = VariablePartition::UNSET;
    const ModelicaPrimitiveType* type = nullptr;  // registry-owned
    int32_t kind = VariableKind::UNSET;
    int32_t index = -1;
    OptionalString equationBound;
    bool useEquation = false;
    bool protected_ = false;
    bool final_ = false;
    int32_t store = StoreRequest::DEFAULT;
    bool saFlag = false;
    OptionalString clock;
    int32_t errorFlags = SIMVAR_NOT_READ;

    // Error bits of the record as read so far (verbose diagnostics included);
    // does not store them.
    int32_t check_attributes() const;
};

struct SimClock {
    OptionalString name;
    OptionalString methodName;
    int32_t methodId = -1;
    std::vector<std::unique_ptr<OptionalString>> states;
};

struct SimOptionValue {
    std::string name;
    std::string value;
};

struct SimOption {
    std::string name;
    std::vector<std::unique_ptr<SimOptionValue>> values;

    // Value of the first entry whose name equals key, else fallback.
    const char* lookup(const char* key, const char* fallback = nullptr) const;

    // Applies the Verbosity entry of one logging subsystem (SettingsApply.cpp).
    bool apply_subsystem_verbosity(const char* subsystemName, int subsystem,
                                   SimulationData* sim) const;
    // Applies one condition-estimate threshold with its enable key; the result
    // tells whether the threshold ends up enabled (SettingsApply.cpp).
    bool apply_condition_estimate(SimulationData* sim, const char* enableKey,
                                  const char* thresholdKey, double defaultThreshold,
                                  double& threshold) const;
};

struct SimLibrary {
    OptionalString name;
    OptionalString uri;
    std::string path;
    bool pathPresent = false;
};

struct SimModel {
    OptionalString name;
    OptionalString description;
    OptionalString directory;
    std::vector<std::unique_ptr<SimVariable>> variables;
    std::vector<std::unique_ptr<SimClock>> clocks;
    int32_t errorFlags = 0;

    int32_t check_attributes() const;
};

// One parsed settings file.
struct SimFileData {
    OptionalString version;
    OptionalString start;
    OptionalString end;
    OptionalString stepSize;
    OptionalString displayTimeUnit;
    OptionalString outputSteps;
    OptionalString tolerance;
    OptionalString method;
    OptionalString filePath;
    OptionalString resultFilePath;
    OptionalString name;
    PoorMans_unique_ptr<SimOption> verbosityOption;
    std::vector<std::unique_ptr<SimOption>> options;
    std::vector<std::unique_ptr<SimLibrary>> libraries;
    PoorMans_unique_ptr<SimModel> model;
    SimOption* currentOption = nullptr;  // the Option element being read
    int32_t errorFlags = 0;

    // Element handlers; each takes the Expat attribute list.
    void read_simulation(const XML_Char** attributes);
    void read_model(const XML_Char** attributes);
    void read_variable(const XML_Char** attributes);
    void read_clock(const XML_Char** attributes);
    void read_method(const XML_Char** attributes);
    void read_state(const XML_Char** attributes);
    void read_option(const XML_Char** attributes);
    void read_option_value(const XML_Char** attributes);
    void read_library(const XML_Char** attributes);

    int32_t check_simulation() const;

    // Gives a storage partition to every variable without one, by its kind
    // (SettingsApply.cpp).
    void infer_partitions(SimulationData* sim);
    // Applies the Verbosity option; false on an invalid level. The output
    // flag tells whether a Verbosity option was applied (SettingsApply.cpp).
    bool apply_verbosity_option(SimulationData* sim, bool* verbosityFromSettingsFile) const;
};

// "true"/"True"/"TRUE" and "false"/"False"/"FALSE"; otherwise a base-10
// number (non-zero is true); anything else is false with a diagnostic on
// standard error. The empty text is false.
bool parseBoolean(const char* text);

// Reader set-up: 0 on success, 1 without data, 4 when no parser can be made.
int createSettingsParser(SimFileData* data);
// Feeds one chunk; isFinal marks the last. 0 on success, 1 without data,
// 2 without a parser, 3 on an XML error.
int parseSettingsFile(const char* buffer, int length, int isFinal);
// Frees the parser and forgets the data record (the record is not touched).
void releaseSettingsParser();

void XMLCALL settingsStartElement(void* data, const XML_Char* element, const XML_Char** attributes);
void XMLCALL settingsEndElement(void* data, const XML_Char* element);

void setSettingsReaderVerbose(bool flag);
bool settingsReaderVerbose();

// Current line of the parser, -1 without a parser.
int settingsParserLine();
// Text of the parser's current error code, null without a parser.
const char* settingsParserErrorText();

// Name tables of the variable enumerations.
bool parseStoragePartitionName(const char* text, int32_t* out);
const char* storagePartitionName(int32_t id);
const char* storagePartitionNameOrNull(int32_t id);
const char* variableKindName(int32_t id);
const char* variableDirectionName(int32_t id);

// Writer of the same format (clocks, options and libraries are not written;
// a variable's useEquation attribute is written when it is set).
// Each returns 0 on success, else the negative result of the failing write.
// Attribute values are escaped so that the reader reads them back unchanged;
// a value holding a character that XML cannot carry (a control character
// other than tab, line feed and carriage return) fails the write with -1.
int writeSimFile(FILE* stream, const SimFileData& data);
int writeSimModel(FILE* stream, const SimModel& model);
int writeSimVariable(FILE* stream, const SimVariable& variable);

#endif
