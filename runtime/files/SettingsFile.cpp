// Expat reader and writer of the simulation settings file.
#include "runtime/files/SettingsFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Kernel/c_runtime/ModelicaTypes.h"

namespace {

// Process-wide reader state.
XML_Parser settingsParser = nullptr;
// Borrowed pointer to the record that the handlers fill. Releasing the parser clears it without
// deleting the record, so the caller keeps ownership and must keep the record alive while chunks
// are being parsed.
SimFileData* settingsData = nullptr;
bool readerVerbose = false;
// Number of elements currently open. The start handler raises it after dispatching, so the root
// element is handled at depth 0 and its children at depth 1.
int32_t elementDepth = 0;

// The dump of an unknown element is indented by its depth up to this many
// levels; deeper elements get the same indentation, so that a small, deeply
// nested document cannot make the dump grow with the square of its depth.
constexpr int32_t MAX_DUMP_INDENT_DEPTH = 32;

// Diagnostic of the reader: standard error, only while verbose.
void diag(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The verbose switch silences the text and nothing else: callers still set their error bits and
// return codes, so code that must react to a problem has to look at those.
void diag(const char* format, ...) {
    if (!readerVerbose) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

bool equals(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// The position in this table is the id that goes into a variable's partition, for example
// "PAR_NUM" is 3. Reordering or inserting entries changes stored ids and must go together with the
// VariablePartition constants; the same holds for the kind, direction and initType tables below
// and their ids.
const char* const partitionNames[] = {"STATE",   "ALG_NUM", "ALG_STR", "PAR_NUM",
                                      "PAR_STR", "EXTOBJ",  "DER"};
const char* const kindNames[] = {"VARIABLE", "STATE", "DYN_STATE", "DUMMY_DER",  "DUMMY_STATE",
                                 "DISCRETE", "PARAM", "CONSTANT",  "DERIVATIVE", "UNDEF"};
const char* const directionNames[] = {"OUTPUT", "INPUT", "BIDIR"};
const char* const initTypeNames[] = {"approx", "calc", "exact", "unknown"};

// Position of text in a name table, or -1.
template <size_t N>
int32_t findName(const char* const (&names)[N], const char* text) {
    // The match is exact and case-sensitive. N is deduced from the table, so the loop follows
    // along when entries are added, whereas the id-to-name functions are bounded by a named last
    // constant that has to be moved by hand.
    for (size_t i = 0; i < N; ++i) {
        if (equals(names[i], text)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t parseIndex(const char* text) {
    long value = std::atol(text);
    // An index that does not fit an int32 can only be out of range.
    if (value < INT32_MIN || value > INT32_MAX) {
        // Clamps instead of letting the cast wrap: where long has 64 bits, "3000000000" becomes
        // INT32_MAX, while a plain cast could yield a small or negative number that looks like a
        // real index.
        return value < 0 ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

// The message is printed before the throw, so it shows up even when a caller catches the exception
// and discards it.
[[noreturn]] void poorMansUniquePtrCopyError() {
    static const char text[] =
        "PoorMans_unique_ptr: Internal error: attempt to copy a non-null owning pointer";
    std::fprintf(stderr, "%s\n", text);
    throw std::invalid_argument(text);
}

// Accepts three spellings each of true and false, then whole decimal integers: "0" is false and
// "2" or "-1" is true. A null or empty text is false without a message. Anything else, such as
// "yes" or "1x", is false with a message on standard error that does not depend on the verbose
// switch.
bool parseBoolean(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    if (equals(text, "true") || equals(text, "True") || equals(text, "TRUE")) {
        return true;
    }
    if (equals(text, "false") || equals(text, "False") || equals(text, "FALSE")) {
        return false;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Both conditions are needed: end == text means that no digits were found, and a remaining
    // character means that the number is followed by something else, as in "1x".
    if (end != text && *end == '\0') {
        return value != 0;
    }
    std::fprintf(stderr, "parseBoolean: Unrecognized value, treating as false: %s\n", text);
    return false;
}

// ---------------------------------------------------------------------------
// Name tables
// ---------------------------------------------------------------------------

bool parseStoragePartitionName(const char* text, int32_t* out) {
    // On an unknown name *out keeps its previous value, so the caller has to look at the return
    // value before using it.
    int32_t id = findName(partitionNames, text);
    if (id < 0) {
        return false;
    }
    *out = id;
    return true;
}

// Variant for printing: an id outside the table gives an empty string, which can go straight into
// a %s, while storagePartitionNameOrNull lets the caller tell that case apart.
const char* storagePartitionName(int32_t id) {
    const char* name = storagePartitionNameOrNull(id);
    return name != nullptr ? name : "";
}

const char* storagePartitionNameOrNull(int32_t id) {
    // The upper bound relies on DER being the last entry of partitionNames. A partition added
    // behind it would be found by name but get no name here until the bound is changed.
    return id >= 0 && id <= VariablePartition::DER ? partitionNames[id] : nullptr;
}

// Ids outside the table, including the mark for an unset kind if it lies outside, give "" rather
// than null because writeSimVariable hands the result directly to fprintf.
const char* variableKindName(int32_t id) {
    return id >= 0 && id <= VariableKind::UNDEF ? kindNames[id] : "";
}

const char* variableDirectionName(int32_t id) {
    return id >= 0 && id <= VariableDirection::BIDIR ? directionNames[id] : "";
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

const char* SimOption::lookup(const char* key, const char* fallback) const {
    // A linear search in file order, so with duplicate keys the first entry wins. The returned
    // pointer refers to the entry's own string and becomes invalid once that string is changed or
    // the option is destroyed. The fallback is handed back untouched and may be null.
    for (const auto& entry : values) {
        if (entry->name == key) {
            return entry->value.c_str();
        }
    }
    return fallback;
}

// Collects one bit for each missing attribute instead of stopping at the first, so a single run
// reports them all. Only presence is tested here; whether the text is a usable number is not
// looked at. tolerance and displayTimeUnit are absent from the table and therefore optional.
int32_t SimFileData::check_simulation() const {
    int32_t bits = 0;
    struct Required {
        const OptionalString* field;
        int32_t bit;
        const char* message;
    };
    const Required required[] = {
        {&version, SIMFILE_NO_VERSION, "Simulation element: No 'version' attribute.\n"},
        {&start, SIMFILE_NO_START, "Simulation element: No 'start' attribute.\n"},
        {&end, SIMFILE_NO_END, "Simulation element: No 'end' attribute.\n"},
        {&stepSize, SIMFILE_NO_STEPSIZE, "Simulation element: No 'stepSize' attribute.\n"},
        {&outputSteps, SIMFILE_NO_OUTPUTSTEPS, "Simulation element: No 'outputSteps' attribute.\n"},
        {&method, SIMFILE_NO_METHOD, "Simulation element: No 'method' attribute.\n"},
        {&filePath, SIMFILE_NO_FILEPATH, "Simulation element: No 'filePath' attribute.\n"},
        {&resultFilePath, SIMFILE_NO_RESULTFILEPATH,
         "Simulation element: No 'resultFilePath' attribute.\n"},
        {&name, SIMFILE_NO_NAME, "Simulation element: No 'name' attribute.\n"},
    };
    for (const Required& r : required) {
        if (!r.field->present) {
            diag("%s", r.message);
            bits |= r.bit;
        }
    }
    return bits;
}

int32_t SimModel::check_attributes() const {
    int32_t bits = 0;
    if (!name.present) {
        diag("Model element: No 'name' attribute.\n");
        bits |= SIMMODEL_NO_NAME;
    }
    if (!description.present) {
        diag("Model element: No 'description' attribute.\n");
        bits |= SIMMODEL_NO_DESCRIPTION;
    }
    return bits;
}

// Reports missing attributes as bits, like the checks above. It must run after the whole attribute
// list was read, since XML puts no order on attributes and several tests combine two fields.
int32_t SimVariable::check_attributes() const {
    int32_t bits = 0;
    if (!name.present) {
        diag("Variable element: No 'name' attribute.\n");
        bits |= SIMVAR_NO_NAME;
    }
    // A variable of clock type needs no value. The type may still be null at this point; it then
    // differs from clock_type, so the missing value is reported along with the missing type.
    if (!value.present && type != modelicaTypeRegistry.clock_type) {
        diag("Variable element: No 'value' attribute.\n");
        bits |= SIMVAR_NO_VALUE;
    }
    if (!equationBound.present) {
        diag("Variable element: No 'equationBound' attribute.\n");
        bits |= SIMVAR_NO_EQUATIONBOUND;
    }
    // Either of the two attributes is enough. An unknown partition or kind name leaves its field
    // unchanged, so a variable with nothing but unknown names ends up here as well.
    if (partition == VariablePartition::UNSET && kind == VariableKind::UNSET) {
        diag("Variable element: No 'kind' attribute.\n");
        bits |= SIMVAR_NO_KIND;
    }
    if (type == nullptr) {
        diag("Variable element: No 'type' attribute.\n");
        bits |= SIMVAR_NO_TYPE;
    }
    if (direction == VariableDirection::UNSET) {
        diag("Variable element: No 'direction' attribute.\n");
        bits |= SIMVAR_NO_DIRECTION;
    }
    if (!unit.present) {
        diag("Variable element: No 'unit' attribute.\n");
        bits |= SIMVAR_NO_UNIT;
    }
    if (!description.present) {
        diag("Variable element: No 'description' attribute.\n");
        bits |= SIMVAR_NO_DESCRIPTION;
    }
    // -1 is the mark for "no index", so a file that says index="-1" is reported as missing it too,
    // whereas -2 passes this test and is left to later range checks.
    if (index == -1) {
        diag("Variable element: No 'index' attribute.\n");
        bits |= SIMVAR_NO_INDEX;
    }
    return bits;
}

// ---------------------------------------------------------------------------
// Element handlers
// ---------------------------------------------------------------------------

void SimFileData::read_simulation(const XML_Char** attributes) {
    struct Known {
        const char* attribute;
        OptionalString* field;
    };
    const Known known[] = {
        {"version", &version},
        {"start", &start},
        {"end", &end},
        {"stepSize", &stepSize},
        {"displayTimeUnit", &displayTimeUnit},
        {"outputSteps", &outputSteps},
        {"tolerance", &tolerance},
        {"method", &method},
        {"filePath", &filePath},
        {"resultFilePath", &resultFilePath},
        {"name", &name},
    };
    // Expat passes attributes as one array of alternating names and values, closed by a null name.
    // That is why this loop and the other handlers advance by two and test only a[0].
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        OptionalString* field = nullptr;
        for (const Known& k : known) {
            if (equals(a[0], k.attribute)) {
                field = k.field;
                break;
            }
        }
        // An unknown attribute is skipped and sets no error bit, so additional attributes do not
        // make a file unusable.
        if (field == nullptr) {
            diag("Simulation element: Unknown simulation attribute: %s", a[0]);
            continue;
        }
        // A text comparison, so "1.00" counts as different as well. The mismatch is only a
        // diagnostic: the value is stored below like any other and reading goes on.
        if (field == &version && !equals(a[1], "1.0")) {
            diag("Simulation element: The version of the simulation settings file is not the "
                 "same as the reader.\n");
        }
        field->set(a[1]);
    }
    errorFlags = check_simulation();
}

void SimFileData::read_model(const XML_Char** attributes) {
    // Starts from an empty model. A second model element therefore discards the first one together
    // with the variables and clocks read into it.
    model.reset(new SimModel());
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (equals(a[0], "name")) {
            model->name.set(a[1]);
        } else if (equals(a[0], "description")) {
            model->description.set(a[1]);
        } else if (equals(a[0], "directory")) {
            model->directory.set(a[1]);
        } else if (equals(a[0], "numOfVariables")) {
            // The count is implied by the variable elements.
        } else {
            diag("Model element: Unknown model attribute: %s", a[0]);
        }
    }
    model->errorFlags = model->check_attributes();
}

// Turns one variable element into a new entry of the current model. The entry is appended before
// its attributes are examined and stays there even if they are bad; problems are recorded in its
// errorFlags for later checks, and reading continues with the next element.
void SimFileData::read_variable(const XML_Char** attributes) {
    if (!model) {
        diag("Variable element outside of a model element ignored.\n");
        return;
    }
    model->variables.emplace_back(new SimVariable());
    SimVariable& v = *model->variables.back();
    // Remembered separately because check_attributes sees a substituted type and could not tell
    // that the type text was unusable.
    bool malformedType = false;
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        const char* key = a[0];
        const char* text = a[1];
        if (equals(key, "name")) {
            v.name.set(text);
        } else if (equals(key, "value")) {
            v.value.set(text);
        } else if (equals(key, "defaultValue")) {
            v.defaultValue.set(text);
        } else if (equals(key, "hasStartValue")) {
            v.hasStartValue = parseBoolean(text);
        } else if (equals(key, "min")) {
            v.min.set(text);
        } else if (equals(key, "max")) {
            v.max.set(text);
        } else if (equals(key, "type")) {
            const ModelicaPrimitiveType* type = modelicaTypeRegistry.find_type(text);
            if (type == nullptr) {
                diag("Variable element: Unrecognized 'type' attribute: %s\n",
                     modelicaTypeRegistry.last_error.c_str());
                // The placeholder keeps an unrecognized type from being mistaken for an absent
                // one: the variable gets the malformed bit, not the "no type" bit.
                type = modelicaTypeRegistry.malformed_enumeration_type;
                malformedType = true;
            } else {
                malformedType = false;
            }
            v.type = type;
        } else if (equals(key, "partition")) {
            int32_t id = findName(partitionNames, text);
            // With an unknown name the field keeps its earlier state instead of receiving -1 from
            // findName. Kind, direction and initType follow the same pattern.
            if (id < 0) {
                diag("Variable element: Unknown variable storage partition: %s", text);
            } else {
                v.partition = id;
            }
        } else if (equals(key, "kind")) {
            int32_t id = findName(kindNames, text);
            if (id < 0) {
                diag("Variable element: Unknown variable kind: %s", text);
            } else {
                v.kind = id;
            }
        } else if (equals(key, "direction")) {
            // An empty direction text is taken to mean BIDIR and raises no diagnostic, although ""
            // is not in the name table. A missing direction attribute is a different case and sets
            // an error bit.
            int32_t id = text[0] == '\0' ? int32_t(VariableDirection::BIDIR)
                                         : findName(directionNames, text);
            if (id < 0) {
                diag("Variable element: Unknown variable direction: %s", text);
            } else {
                v.direction = id;
            }
        } else if (equals(key, "initType")) {
            int32_t id = findName(initTypeNames, text);
            if (id < 0) {
                diag("Variable element: Unknown variable initType: %s", text);
            } else {
                v.initType = id;
            }
        } else if (equals(key, "quantity")) {
            // Not used by the runtime.
        } else if (equals(key, "unit")) {
            v.unit.set(text);
        } else if (equals(key, "displayUnit")) {
            v.displayUnit.set(text);
        } else if (equals(key, "description")) {
            v.description.set(text);
        } else if (equals(key, "index")) {
            v.index = parseIndex(text);
        } else if (equals(key, "equationBound")) {
            v.equationBound.set(text);
        } else if (equals(key, "useEquation")) {
            v.useEquation = parseBoolean(text);
        } else if (equals(key, "protected")) {
            v.protected_ = parseBoolean(text);
        } else if (equals(key, "final")) {
            v.final_ = parseBoolean(text);
        } else if (equals(key, "saFlag")) {
            v.saFlag = parseBoolean(text);
        } else if (equals(key, "store")) {
            // Stricter than parseBoolean: "True" or "1" is not accepted and gives DEFAULT, so that
            // a doubtful text forces neither storing nor dropping.
            if (equals(text, "true")) {
                v.store = StoreRequest::STORE;
            } else if (equals(text, "false")) {
                v.store = StoreRequest::DROP;
            } else {
                diag("Variable element: Unknown variable store value: %s", text);
                v.store = StoreRequest::DEFAULT;
            }
        } else if (equals(key, "clock")) {
            v.clock.set(text);
        } else {
            diag("Variable element: Unknown attribute: %s\n", key);
        }
    }
    // The malformed bit is merged in here because check_attributes looks at the fields alone and
    // knows nothing of how the type was obtained.
    v.errorFlags = v.check_attributes() | (malformedType ? SIMVAR_MALFORMED_TYPE : 0);
}

void SimFileData::read_clock(const XML_Char** attributes) {
    if (!model) {
        diag("Clock element outside of a model element ignored.\n");
        return;
    }
    // The new clock becomes the last in the list, and the method and state handlers find their
    // clock by taking that last entry. They depend on this handler running first for the enclosing
    // clock element, which Expat's document order ensures.
    model->clocks.emplace_back(new SimClock());
    SimClock& clock = *model->clocks.back();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (equals(a[0], "name")) {
            clock.name.set(a[1]);
        } else {
            diag("Clock element: Unknown attribute: %s\n", a[0]);
        }
    }
}

void SimFileData::read_method(const XML_Char** attributes) {
    // Tests whether some clock has been read. The short circuit matters: model must be known to
    // exist before its clocks are looked at.
    if (!model || model->clocks.empty()) {
        diag("Method element outside of a clock element ignored.\n");
        return;
    }
    // A second method element for the same clock overwrites the name and id of the first, since a
    // clock holds one method.
    SimClock& clock = *model->clocks.back();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (equals(a[0], "name")) {
            clock.methodName.set(a[1]);
        } else if (equals(a[0], "id")) {
            clock.methodId = parseIndex(a[1]);
        } else {
            diag("Method element: Unknown attribute: %s\n", a[0]);
        }
    }
}

void SimFileData::read_state(const XML_Char** attributes) {
    if (!model || model->clocks.empty()) {
        diag("State element outside of a clock element ignored.\n");
        return;
    }
    SimClock& clock = *model->clocks.back();
    // Appends a null entry first and fills it only when a name attribute turns up. A state element
    // without a name thus still takes its place in the list, and code that walks the states must
    // be ready for null entries.
    clock.states.emplace_back();
    std::unique_ptr<OptionalString>& entry = clock.states.back();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (equals(a[0], "name")) {
            entry.reset(new OptionalString());
            entry->set(a[1]);
        } else {
            diag("State element: Unknown attribute: %s\n", a[0]);
        }
    }
}

// Creates the option on seeing its name attribute and makes it the target of the OptionValue
// elements that follow. An Option without a name creates nothing, so its values are dropped unless
// an enclosing option is still current.
void SimFileData::read_option(const XML_Char** attributes) {
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (!equals(a[0], "name")) {
            continue;
        }
        SimOption* option = new SimOption();
        option->name = a[1];
        // Verbosity is kept apart from the general list, so a walk over options does not meet it.
        // If it occurs twice, the later one replaces and destroys the earlier, while other options
        // with equal names stay side by side in the list.
        if (option->name == "Verbosity") {
            verbosityOption.reset(option);
        } else {
            options.emplace_back(option);
        }
        // Non-owning pointer to the object just handed over. It stays valid when the options list
        // grows, because the list holds pointers and the option itself does not move.
        currentOption = option;
    }
}

void SimFileData::read_option_value(const XML_Char** attributes) {
    if (currentOption == nullptr) {
        diag("OptionValue element outside of a named Option element ignored.\n");
        return;
    }
    // Values are appended in file order without looking for duplicates; lookup later decides in
    // favour of the first one with a given name.
    currentOption->values.emplace_back(new SimOptionValue());
    SimOptionValue& entry = *currentOption->values.back();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (equals(a[0], "name")) {
            entry.name = a[1];
        } else if (equals(a[0], "value")) {
            entry.value = a[1];
        }
    }
}

void SimFileData::read_library(const XML_Char** attributes) {
    libraries.emplace_back(new SimLibrary());
    SimLibrary& library = *libraries.back();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (equals(a[0], "name")) {
            library.name.set(a[1]);
        } else if (equals(a[0], "uri")) {
            library.uri.set(a[1]);
        } else if (equals(a[0], "path")) {
            library.path = a[1];
            // The flag separates path="" from a library that has no path attribute, which the
            // string alone could not show.
            library.pathPresent = true;
        }
    }
}

// ---------------------------------------------------------------------------
// Expat callbacks and reader state
// ---------------------------------------------------------------------------

void XMLCALL settingsStartElement(void* userData, const XML_Char* element,
                                  const XML_Char** attributes) {
    SimFileData* data = static_cast<SimFileData*>(userData);
    if (data == nullptr) {
        diag("Simulation data is not allocated.\n");
        return;
    }
    typedef void (SimFileData::*Handler)(const XML_Char**);
    struct Element {
        const char* name;
        Handler handler;  // null: a container without attributes of its own
    };
    // Dispatch goes by element name alone; nesting is not checked here. Handlers that need a
    // surrounding element test for it themselves through model, clocks or currentOption. A new
    // element needs just a row in this table, and a container needs one too, with a null handler,
    // so that it is not dumped as unknown.
    static const Element elements[] = {
        {"simulation", &SimFileData::read_simulation},
        {"model", &SimFileData::read_model},
        {"variable", &SimFileData::read_variable},
        {"SynchronousSolvers", nullptr},
        {"clock", &SimFileData::read_clock},
        {"method", &SimFileData::read_method},
        {"state", &SimFileData::read_state},
        {"Options", nullptr},
        {"Option", &SimFileData::read_option},
        {"OptionValue", &SimFileData::read_option_value},
        {"ExternalLibraries", nullptr},
        {"Library", &SimFileData::read_library},
    };
    bool known = false;
    for (const Element& e : elements) {
        if (equals(element, e.name)) {
            known = true;
            if (e.handler != nullptr) {
                (data->*e.handler)(attributes);
            }
            break;
        }
    }
    if (!known) {
        // Two blanks per level: an unknown element at depth 3 is indented by 6 blanks, and one at
        // depth 500 by 64, the same as at depth 32.
        const int32_t indent =
            elementDepth < MAX_DUMP_INDENT_DEPTH ? elementDepth : MAX_DUMP_INDENT_DEPTH;
        for (int32_t i = 0; i < indent; ++i) {
            std::fputs("  ", stdout);
        }
        diag("Unknown element %s", element);
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            std::fprintf(stdout, " %s='%s'", a[0], a[1]);
        }
        std::fputs("\n\n", stdout);
    }
    // Counts unknown elements too, because their end tags also reach settingsEndElement and lower
    // the depth again. Both handlers skip the count when there is no record, which keeps the two
    // sides balanced.
    ++elementDepth;
}

void XMLCALL settingsEndElement(void* userData, const XML_Char* element) {
    SimFileData* data = static_cast<SimFileData*>(userData);
    if (data == nullptr) {
        diag("Simulation data is not allocated.\n");
        return;
    }
    --elementDepth;
    // Ends the collection of values. Without this, an OptionValue after the closing tag would be
    // added to the option that was just finished.
    if (equals(element, "Option")) {
        data->currentOption = nullptr;
    }
}

// Prepares the process-wide reader for one document. The order of use is this function, then
// parseSettingsFile for each chunk, then releaseSettingsParser. Returns 0, 1 for a null record or
// 4 when Expat could not create a parser. As the state is shared, two documents cannot be read at
// the same time.
int createSettingsParser(SimFileData* data) {
    if (data == nullptr) {
        diag("Simulation data is not allocated.\n");
        return 1;
    }
    settingsData = data;
    // A document that ended in a parse error leaves its depth behind.
    elementDepth = 0;
    // Frees a parser left over from an earlier document. An Expat parser that has finished or
    // failed cannot simply go on with new input, and overwriting the pointer would leak it.
    if (settingsParser != nullptr) {
        XML_ParserFree(settingsParser);
        settingsParser = nullptr;
    }
    settingsParser = XML_ParserCreate(nullptr);
    if (settingsParser == nullptr) {
        diag("Could not allocate memory for parser.\n");
        return 4;
    }
    // Expat hands this pointer to both callbacks as userData, which is how they reach the record
    // without using settingsData.
    XML_SetUserData(settingsParser, data);
    XML_SetElementHandler(settingsParser, settingsStartElement, settingsEndElement);
    return 0;
}

// Feeds one chunk to Expat, which keeps its state between calls, so a chunk may end in the middle
// of a tag. The last call must pass a nonzero isFinal; only then does Expat report a document that
// stops too early. Returns 0, 1 without a record, 2 without a parser or 3 for an XML error.
int parseSettingsFile(const char* buffer, int length, int isFinal) {
    if (settingsData == nullptr) {
        diag("Simulation data is not initiated.\n");
        return 1;
    }
    if (settingsParser == nullptr) {
        diag("Parser is not initiated.\n");
        return 2;
    }
    // The parser is kept after an error so that the caller can still ask for the line and the
    // error text. Whatever was read before the error remains in the record.
    if (XML_Parse(settingsParser, buffer, length, isFinal) == XML_STATUS_ERROR) {
        diag("Parse error at line %d:\n%s\n", settingsParserLine(), settingsParserErrorText());
        return 3;
    }
    return 0;
}

// A repeated call has no effect, as both pointers are already null. After it the line query gives
// -1 and the error text is null, so those must be fetched beforehand.
void releaseSettingsParser() {
    if (settingsParser != nullptr) {
        XML_ParserFree(settingsParser);
        settingsParser = nullptr;
    }
    settingsData = nullptr;
}

// Holds for the whole process until it is set again; creating or releasing a parser does not reset
// it.
void setSettingsReaderVerbose(bool flag) {
    readerVerbose = flag;
}
bool settingsReaderVerbose() {
    return readerVerbose;
}

int settingsParserLine() {
    if (settingsParser == nullptr) {
        return -1;
    }
    return static_cast<int>(XML_GetCurrentLineNumber(settingsParser));
}

// The text is a constant string inside Expat, so the caller must not free it. Null means that
// there is no parser, which is why the result needs a check before it is printed.
const char* settingsParserErrorText() {
    if (settingsParser == nullptr) {
        return nullptr;
    }
    return XML_ErrorString(XML_GetErrorCode(settingsParser));
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

namespace {

// Escapes an attribute value for a double-quoted attribute. Tab, line feed
// and carriage return become character references, since a parser would turn
// them into blanks otherwise. False for characters that XML cannot carry.
bool escapeAttribute(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be
                // negative and fall below 0x20, so every non-ASCII name would be rejected. On
                // failure, out holds the part escaped so far and must not be used.
                if (static_cast<unsigned char>(c) < 0x20) {
                    return false;
                }
                out += c;
        }
    }
    return true;
}

// Escapes values one after the other and remembers whether any failed.
struct Escaper {
    // Goes to false on the first failure and is not set back, so a writer can escape all its
    // values and test once at the end.
    bool ok = true;
    std::string operator()(const std::string& text) {
        std::string out;
        if (!escapeAttribute(text, out)) {
            ok = false;
        }
        return out;
    }
};

// 0 for a successful formatted write, else its negative result.
int writeResult(int written) {
    // fprintf returns the number of characters written; mapping that to 0 lets the writers chain
    // calls with a simple result == 0 test. Output is buffered, so some write errors appear only
    // when the stream is flushed or closed, which is left to the caller.
    return written < 0 ? written : 0;
}

// Result of a write whose values could not all be escaped.
int unrepresentableValue() {
    // Setting errno lets the caller report this case like a failed write, instead of showing a
    // stale error from some earlier call.
    errno = EILSEQ;
    return -1;
}

}  // namespace

// Escapes everything before the first write, so a value that cannot be represented leaves no
// half-finished element in the stream. Returns 0 or a negative number. Attributes are written
// whether or not the field was present; ids go out by name.
int writeSimVariable(FILE* stream, const SimVariable& variable) {
    Escaper esc;
    const std::string name = esc(variable.name.value);
    const std::string value = esc(variable.value.value);
    const std::string unit = esc(variable.unit.value);
    const std::string description = esc(variable.description.value);
    // A variable without a type is written with type="" instead of dereferencing the null pointer.
    const std::string type = esc(variable.type != nullptr ? variable.type->name : std::string());
    if (!esc.ok) {
        return unrepresentableValue();
    }
    // useEquation is written only when set, which the reader's default
    // (false) leaves out; without it a written file read back would switch
    // off every binding of the variables it lists.
    return writeResult(std::fprintf(
        stream,
        "  <variable  name=\"%s\"  value=\"%s\"  direction=\"%s\"  unit=\"%s\""
        "  description=\"%s\"  partition=\"%s\"  type=\"%s\"  kind=\"%s\"  index=\"%i\"%s />\n",
        name.c_str(), value.c_str(), variableDirectionName(variable.direction), unit.c_str(),
        description.c_str(), storagePartitionName(variable.partition), type.c_str(),
        variableKindName(variable.kind), variable.index,
        variable.useEquation ? "  useEquation=\"true\"" : ""));
}

int writeSimModel(FILE* stream, const SimModel& model) {
    Escaper esc;
    const std::string name = esc(model.name.value);
    const std::string description = esc(model.description.value);
    if (!esc.ok) {
        return unrepresentableValue();
    }
    // The count is informative: read_model recognizes the attribute and ignores its value.
    int result = writeResult(
        std::fprintf(stream, "  <model name=\"%s\" description=\"%s\" numOfVariables=\"%zu\">\n",
                     name.c_str(), description.c_str(), model.variables.size()));
    // Stops at the first variable that fails and passes its result on. The opening tag and earlier
    // variables are already in the stream by then, so a negative result means that the output is
    // incomplete and must be discarded.
    for (size_t i = 0; result == 0 && i < model.variables.size(); ++i) {
        result = writeSimVariable(stream, *model.variables[i]);
    }
    return result != 0 ? result : writeResult(std::fprintf(stream, "  </model>\n"));
}

int writeSimFile(FILE* stream, const SimFileData& data) {
    Escaper esc;
    const std::string version = esc(data.version.value);
    const std::string name = esc(data.name.value);
    const std::string start = esc(data.start.value);
    const std::string end = esc(data.end.value);
    const std::string displayTimeUnit = esc(data.displayTimeUnit.value);
    const std::string stepSize = esc(data.stepSize.value);
    const std::string outputSteps = esc(data.outputSteps.value);
    const std::string tolerance = esc(data.tolerance.value);
    const std::string method = esc(data.method.value);
    const std::string filePath = esc(data.filePath.value);
    const std::string resultFilePath = esc(data.resultFilePath.value);
    // Tested before the XML declaration is written, so a bad simulation attribute leaves the
    // stream untouched. The model and its variables are escaped later, and a failure there comes
    // after output has begun.
    if (!esc.ok) {
        return unrepresentableValue();
    }
    int result = writeResult(std::fprintf(stream, "<?xml version=\"1.0\"?>\n"));
    // Each step runs only if all earlier ones succeeded, so the first negative result is the one
    // returned and nothing is appended after a failed write.
    if (result == 0) {
        result = writeResult(
            std::fprintf(stream, "<!DOCTYPE simulation SYSTEM \"simulation_settings.dtd\">\n"));
    }
    if (result == 0) {
        result = writeResult(std::fprintf(
            stream,
            "<simulation version=\"%s\" name=\"%s\" start=\"%s\" end=\"%s\"  displayTimeUnit=\"%s\""
            " stepSize=\"%s\" outputSteps=\"%s\" tolerance=\"%s\" method=\"%s\" filePath=\"%s\""
            " resultFilePath=\"%s\">\n",
            version.c_str(), name.c_str(), start.c_str(), end.c_str(), displayTimeUnit.c_str(),
            stepSize.c_str(), outputSteps.c_str(), tolerance.c_str(), method.c_str(),
            filePath.c_str(), resultFilePath.c_str()));
    }
    // The model is optional: without one, the simulation element is written with no content.
    if (result == 0 && data.model) {
        result = writeSimModel(stream, *data.model);
    }
    if (result == 0) {
        result = writeResult(std::fprintf(stream, "</simulation>\n"));
    }
    return result;
}
