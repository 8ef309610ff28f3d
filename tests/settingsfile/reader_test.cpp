// The settings file reader: records, error bits, enumerations, lenient
// handling of unknown content, chunked parsing and the writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Kernel/c_runtime/ModelicaTypes.h"
#include "runtime/files/SettingsFile.h"

namespace {

// A file that cannot be opened gives an empty string and no failure here, so a wrong fixture name
// only shows in what the caller does with the text.
std::string readFixture(const char* name) {
    std::ifstream in(std::string(GRIDSIM_SOURCE_DIR) + "/tests/settingsfile/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses a whole document in chunks of `chunk` bytes; returns the last
// parse result.
int parseDocument(SimFileData& data, const std::string& text, size_t chunk = 0) {
    // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // returning int. A failure is recorded and the parse is still tried.
    EXPECT_EQ(createSettingsParser(&data), 0);
    if (chunk == 0) {
        // Zero means one single call. For a text of 11 bytes chunk becomes 12, n is cut to 11, and
        // last is already true on the first pass.
        chunk = text.size() + 1;
    }
    size_t pos = 0;
    // The test comes at the end so that an empty text still makes one call, with n = 0 and the
    // last flag set.
    do {
        size_t n = std::min(chunk, text.size() - pos);
        // The final chunk must carry the flag that ends the document. Ten bytes in chunks of 7
        // give n = 7 with last false, then n = 3 with 7 + 3 >= 10, so last is true.
        bool last = pos + n >= text.size();
        int result = parseSettingsFile(text.data() + pos, static_cast<int>(n), last ? 1 : 0);
        // Nothing more is fed after an error. The parser is not released either, so a test can
        // still ask it for the line and text of the error.
        if (result != 0) {
            return result;
        }
        pos += n;
    } while (pos < text.size());
    return 0;
}

// A document with one model holding the given variable elements.
std::string withVariables(const std::string& variables) {
    // The text is pasted in unescaped, so callers pass well-formed elements. The root leaves out
    // tolerance and displayTimeUnit on purpose of neither being required; WriterFormat sees both
    // come out as empty attributes.
    return "<simulation version=\"1.0\" start=\"0\" end=\"1\" stepSize=\"0.1\" outputSteps=\"10\""
           " method=\"dassl\" filePath=\"f\" resultFilePath=\"r\" name=\"n\">"
           "<model name=\"m\" description=\"d\">" +
           variables + "</model></simulation>";
}

// The reference points into data, which must outlive it. With no variables at(0) throws, which
// ends the test with a failure instead of reading past the vector.
const SimVariable& onlyVariable(const SimFileData& data) {
    EXPECT_TRUE(data.model);
    EXPECT_EQ(data.model->variables.size(), 1u);
    return *data.model->variables.at(0);
}

// The verbose switch and the parser belong to the process, not to a SimFileData, so they are put
// back around each test. TearDown also runs when an ASSERT leaves a test early, which keeps one
// failure from changing the tests after it.
class SettingsFileReader : public ::testing::Test {
protected:
    void SetUp() override { setSettingsReaderVerbose(false); }
    void TearDown() override {
        setSettingsReaderVerbose(false);
        releaseSettingsParser();
    }
};

TEST_F(SettingsFileReader, ParseBooleanTexts) {
    struct Case {
        const char* text;
        bool value;
        bool diagnostic;
    };
    // Each word is taken in three spellings only, and a nonzero number, negative ones included, is
    // true. Blanks may lead a number but not follow a word. An empty text is quietly false, while
    // a text of blanks is false with a diagnostic.
    const Case cases[] = {
        {"true", true, false},   {"True", true, false},   {"TRUE", true, false},
        {"false", false, false}, {"False", false, false}, {"FALSE", false, false},
        {"1", true, false},      {"7", true, false},      {"  1", true, false},
        {"0", false, false},     {"-3", true, false},     {"", false, false},
        {"yes", false, true},    {"tRuE", false, true},   {"true ", false, true},
        {"1x", false, true},     {"  ", false, true},
    };
    for (const Case& c : cases) {
        // Googletest allows one capture of a stream at a time, so each case starts its own and
        // ends it before the checks.
        testing::internal::CaptureStderr();
        bool value = parseBoolean(c.text);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        if (c.diagnostic) {
            // The whole output is compared, which also proves that the text is echoed unchanged,
            // trailing blank included, and that the message appears once.
            EXPECT_EQ(err, std::string("parseBoolean: Unrecognized value, treating as false: ") +
                               c.text + "\n");
        } else {
            EXPECT_EQ(err, "") << "'" << c.text << "'";
        }
    }
    EXPECT_FALSE(parseBoolean(nullptr));
}

TEST_F(SettingsFileReader, CompleteDocumentFillsEveryRecord) {
    SimFileData data;
    ASSERT_EQ(parseDocument(data, readFixture("complete.sim")), 0);

    EXPECT_EQ(data.errorFlags, 0);
    EXPECT_EQ(data.version.value, "1.0");
    EXPECT_EQ(data.name.value, "complete");
    EXPECT_EQ(data.start.value, "0.5");
    EXPECT_EQ(data.end.value, "10");
    EXPECT_EQ(data.displayTimeUnit.value, "min");
    EXPECT_EQ(data.method.value, "CVodes");
    EXPECT_EQ(data.resultFilePath.value, "complete.mat");
    EXPECT_TRUE(data.tolerance.present);

    ASSERT_TRUE(data.model);
    const SimModel& model = *data.model;
    EXPECT_EQ(model.name.value, "testmodel");
    EXPECT_EQ(model.errorFlags, 0);
    // An ASSERT, since the indexing below would run past a shorter vector.
    ASSERT_EQ(model.variables.size(), 13u);

    const SimVariable& x = *model.variables[0];
    EXPECT_EQ(x.name.value, "x");
    EXPECT_EQ(x.value.value, "1.5");
    EXPECT_EQ(x.partition, VariablePartition::STATE);
    EXPECT_EQ(x.kind, VariableKind::STATE);
    EXPECT_EQ(x.direction, VariableDirection::BIDIR);
    EXPECT_EQ(x.store, StoreRequest::STORE);
    // Types are compared by pointer: the reader has to arrive at the very registry entry that
    // find_type returns for the same text.
    EXPECT_EQ(x.type, modelicaTypeRegistry.find_type("Real"));
    EXPECT_EQ(x.errorFlags, 0);

    const SimVariable& v = *model.variables[1];
    // An unset partition is a valid result here, and the variable's store request stays at DEFAULT
    // rather than STORE or DROP.
    EXPECT_EQ(v.partition, VariablePartition::UNSET);
    EXPECT_TRUE(v.useEquation);
    EXPECT_EQ(v.store, StoreRequest::DEFAULT);

    EXPECT_EQ(model.variables[2]->store, StoreRequest::DROP);
    EXPECT_EQ(model.variables[4]->direction, VariableDirection::INPUT);
    EXPECT_EQ(model.variables[5]->direction, VariableDirection::OUTPUT);
    // A Clock needs no value attribute.
    EXPECT_EQ(model.variables[6]->errorFlags, 0);
    EXPECT_FALSE(model.variables[6]->value.present);
    EXPECT_TRUE(model.variables[7]->saFlag);
    EXPECT_EQ(model.variables[9]->type->type_id(), 6);
    // XML needs an ampersand in an attribute to be escaped, so this also checks that the record
    // holds the decoded text.
    EXPECT_EQ(model.variables[10]->value.value, "fish & chips");

    ASSERT_EQ(model.clocks.size(), 1u);
    const SimClock& clock = *model.clocks[0];
    EXPECT_EQ(clock.name.value, "c1");
    EXPECT_EQ(clock.methodName.value, "implicit-trapezoid");
    EXPECT_EQ(clock.methodId, 0);
    ASSERT_EQ(clock.states.size(), 1u);
    EXPECT_EQ(clock.states[0]->value, "x");

    // The Verbosity option has a place of its own and is not among the ten entries of options
    // counted below.
    ASSERT_TRUE(data.verbosityOption);
    EXPECT_STREQ(data.verbosityOption->lookup("event"), "verbose");
    ASSERT_EQ(data.options.size(), 10u);
    EXPECT_EQ(data.options[0]->name, "CheckMinMax");
    const SimOption& solver = *data.options[7];
    EXPECT_EQ(solver.name, "Solver");
    EXPECT_STREQ(solver.lookup("MaxNoInternalSteps"), "1000");
    // A missing key gives null, or the second argument when the caller passes one, so callers
    // without a fallback must expect null.
    EXPECT_EQ(solver.lookup("missing"), nullptr);
    EXPECT_STREQ(solver.lookup("missing", "fallback"), "fallback");
    // No option may stay open once the document has ended; an OptionValue is only taken up inside
    // an Option.
    EXPECT_EQ(data.currentOption, nullptr);

    ASSERT_EQ(data.libraries.size(), 1u);
    EXPECT_EQ(data.libraries[0]->name.value, "tables");
    EXPECT_EQ(data.libraries[0]->uri.value, "file:///lib/tables");
    EXPECT_TRUE(data.libraries[0]->pathPresent);
    EXPECT_EQ(data.libraries[0]->path, "/lib/tables.so");
}

// Every chunk boundary must give the same records as a single parse.
TEST_F(SettingsFileReader, ChunkedParseMatchesWholeParse) {
    const std::string text = readFixture("complete.sim");
    std::string whole;
    {
        SimFileData data;
        ASSERT_EQ(parseDocument(data, text), 0);
        char* buffer = nullptr;
        size_t size = 0;
        // The memory stream sets buffer and size reliably only once it is flushed or closed, hence
        // the fclose before they are used. The buffer then belongs to the caller and goes back
        // through free.
        FILE* out = open_memstream(&buffer, &size);
        ASSERT_EQ(writeSimFile(out, data), 0);
        std::fclose(out);
        whole.assign(buffer, size);
        std::free(buffer);
    }
    // Single bytes split every tag, attribute value and character reference. Chunks of 7 move the
    // cuts through the text, and 256 lets several short pieces arrive together.
    for (size_t chunk : {1u, 7u, 256u}) {
        SimFileData data;
        ASSERT_EQ(parseDocument(data, text, chunk), 0) << chunk;
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        ASSERT_EQ(writeSimFile(out, data), 0);
        std::fclose(out);
        // Comparing the written text checks many fields at once: a value cut or doubled at a chunk
        // boundary changes the output.
        EXPECT_EQ(std::string(buffer, size), whole) << chunk;
        std::free(buffer);
        // Clocks and options are counted directly, so the check on them does not depend on the
        // writer putting them out.
        EXPECT_EQ(data.model->clocks.size(), 1u);
        EXPECT_EQ(data.options.size(), 10u);
    }
}

TEST_F(SettingsFileReader, VariableErrorBits) {
    struct Case {
        const char* element;
        int32_t bits;  // the variable's errorFlags
    };
    // Attributes every case shares unless it leaves one out on purpose.
    const Case cases[] = {
        // Complete: no bit.
        {"<variable name='a' value='1' type='Real' kind='VARIABLE' direction='BIDIR' unit=''"
         " description='' index='0' equationBound=''/>",
         0},
        // Clock without value: no value bit.
        {"<variable name='a' type='Clock' kind='VARIABLE' direction='BIDIR' unit=''"
         " description='' index='0' equationBound=''/>",
         0},
        // No type and no value: both bits.
        {"<variable name='a' kind='VARIABLE' direction='BIDIR' unit='' description=''"
         " index='0' equationBound=''/>",
         SIMVAR_NO_TYPE | SIMVAR_NO_VALUE},
        // Partition without kind: no kind bit; neither: the bit.
        {"<variable name='a' value='1' type='Real' partition='STATE' direction='BIDIR' unit=''"
         " description='' index='0' equationBound=''/>",
         0},
        {"<variable name='a' value='1' type='Real' direction='BIDIR' unit='' description=''"
         " index='0' equationBound=''/>",
         SIMVAR_NO_KIND},
        // Lower-case direction is not recognised.
        {"<variable name='a' value='1' type='Real' kind='VARIABLE' direction='output' unit=''"
         " description='' index='0' equationBound=''/>",
         SIMVAR_NO_DIRECTION},
        // A non-numeric index reads as 0 and carries no bit.
        {"<variable name='a' value='1' type='Real' kind='VARIABLE' direction='BIDIR' unit=''"
         " description='' index='abc' equationBound=''/>",
         0},
        // Unknown type text.
        {"<variable name='a' value='1' type='real' kind='VARIABLE' direction='BIDIR' unit=''"
         " description='' index='0' equationBound=''/>",
         SIMVAR_MALFORMED_TYPE},
        // Bare element: every missing attribute.
        {"<variable/>", SIMVAR_NO_NAME | SIMVAR_NO_VALUE | SIMVAR_NO_EQUATIONBOUND |
                            SIMVAR_NO_KIND | SIMVAR_NO_TYPE | SIMVAR_NO_DIRECTION | SIMVAR_NO_UNIT |
                            SIMVAR_NO_DESCRIPTION | SIMVAR_NO_INDEX},
    };
    // Each case gets a fresh record, so no bit carries over from the one before. Bits never make
    // the parse fail: even the bare element returns 0.
    for (const Case& c : cases) {
        SimFileData data;
        ASSERT_EQ(parseDocument(data, withVariables(c.element)), 0) << c.element;
        // The flags must match exactly, so a surplus bit fails as well as a missing one. An
        // attribute that is present but empty, such as unit='', counts as given and sets no bit.
        EXPECT_EQ(onlyVariable(data).errorFlags, c.bits) << c.element;
    }
}

TEST_F(SettingsFileReader, VariableAttributeValues) {
    SimFileData data;
    // Unusable texts and the unknown attribute colour do not stop the parse; each field falls back
    // to the value checked below.
    ASSERT_EQ(
        parseDocument(data, withVariables("<variable name='a' index='abc' direction='' "
                                          "type='enumeration(a' initType='calc' store='maybe' "
                                          "kind='CONSTANT' partition='nowhere' quantity='Length' "
                                          "hasStartValue='false' protected='true' final='1' "
                                          "min='-1' max='2' displayUnit='km' clock='c' "
                                          "defaultValue='3' colour='red'/>")),
        0);
    const SimVariable& v = onlyVariable(data);
    EXPECT_EQ(v.index, 0);
    // An empty direction reads as BIDIR, unlike the lower-case text in VariableErrorBits, which
    // sets the direction bit.
    EXPECT_EQ(v.direction, VariableDirection::BIDIR);
    // The enumeration lacks its closing parenthesis. The type is then a special registry entry and
    // not null, and the error bit is set as well.
    EXPECT_EQ(v.type, modelicaTypeRegistry.malformed_enumeration_type);
    // Masked to one bit, because the element also lacks a unit and a description, which set bits
    // of their own.
    EXPECT_NE(v.errorFlags & SIMVAR_MALFORMED_TYPE, 0);
    EXPECT_EQ(v.initType, VariableInitType::CALC);
    EXPECT_EQ(v.store, StoreRequest::DEFAULT);
    EXPECT_EQ(v.kind, VariableKind::CONSTANT);
    EXPECT_EQ(v.partition, VariablePartition::UNSET);
    EXPECT_FALSE(v.hasStartValue);
    EXPECT_TRUE(v.protected_);
    EXPECT_TRUE(v.final_);
    // Numeric attributes like this one are kept as the text of the document; nothing here converts
    // them.
    EXPECT_EQ(v.min.value, "-1");
    EXPECT_EQ(v.max.value, "2");
    EXPECT_EQ(v.displayUnit.value, "km");
    EXPECT_EQ(v.clock.value, "c");
    EXPECT_EQ(v.defaultValue.value, "3");
}

TEST_F(SettingsFileReader, SimulationAndModelBits) {
    SimFileData data;
    // Another version number is accepted: the parse returns 0 and no bit is set for it. Only the
    // verbose reader remarks on it.
    ASSERT_EQ(parseDocument(data, "<simulation version='2.0' start='0'><model/></simulation>"), 0);
    EXPECT_EQ(data.version.value, "2.0");
    // Exact again, so this also shows that a missing tolerance or displayTimeUnit sets no bit.
    EXPECT_EQ(data.errorFlags, SIMFILE_NO_END | SIMFILE_NO_STEPSIZE | SIMFILE_NO_OUTPUTSTEPS |
                                   SIMFILE_NO_METHOD | SIMFILE_NO_FILEPATH |
                                   SIMFILE_NO_RESULTFILEPATH | SIMFILE_NO_NAME);
    EXPECT_EQ(data.model->errorFlags, SIMMODEL_NO_NAME | SIMMODEL_NO_DESCRIPTION);

    // A repeated simulation element adds to the attributes seen so far.
    SimFileData twice;
    // XML allows a single root, so the unknown element x wraps the two simulation elements.
    ASSERT_EQ(parseDocument(twice, "<x><simulation start='0' end='1'/><simulation start='5' "
                                   "version='1.0'/></x>"),
              0);
    // The second start replaces the first, 0 becoming 5, while end keeps its 1 because the second
    // element does not mention it.
    EXPECT_EQ(twice.start.value, "5");
    EXPECT_EQ(twice.end.value, "1");
    // The first element has no version and the second no end, yet neither bit is left: the flags
    // reflect both elements together.
    EXPECT_EQ(twice.errorFlags & (SIMFILE_NO_START | SIMFILE_NO_END | SIMFILE_NO_VERSION), 0);
}

TEST_F(SettingsFileReader, ReplacedModelAndVerbosityOption) {
    SimFileData data;
    ASSERT_EQ(parseDocument(
                  data,
                  "<simulation>"
                  "<model name='first'><variable name='a'/><variable name='b'/></model>"
                  "<model name='second'><variable name='c'/></model>"
                  "<Options>"
                  "<Option name='Verbosity'><OptionValue name='general' value='debug'/></Option>"
                  "<Option name='Solver'><OptionValue name='MaxStepSize' value='1'/></Option>"
                  "<Option name='Verbosity'><OptionValue name='event' value='normal'/></Option>"
                  "<Option><OptionValue name='lost' value='1'/></Option>"
                  "</Options></simulation>"),
              0);
    // The later model takes the place of the earlier one whole, so variables a and b are gone and
    // only c remains.
    EXPECT_EQ(data.model->name.value, "second");
    ASSERT_EQ(data.model->variables.size(), 1u);
    EXPECT_EQ(data.model->variables[0]->name.value, "c");
    // Only Solver is listed. Both Verbosity options go elsewhere, and the Option without a name is
    // dropped together with its value.
    ASSERT_EQ(data.options.size(), 1u);
    EXPECT_EQ(data.options[0]->name, "Solver");
    // The second Verbosity option replaces the first instead of being merged with it, so the key
    // general is lost.
    EXPECT_EQ(data.verbosityOption->lookup("general"), nullptr);
    EXPECT_STREQ(data.verbosityOption->lookup("event"), "normal");
}

// Elements without the record they belong to are ignored, not crashed on.
TEST_F(SettingsFileReader, ElementsOutsideTheirOwnerAreIgnored) {
    SimFileData data;
    // The variable comes before any model, and the method and state elements have no clock around
    // them, not even those inside the model. All are skipped without an error result.
    ASSERT_EQ(parseDocument(data, "<simulation><variable name='early'/><clock name='c'/>"
                                  "<method name='implicit-euler'/><state name='s'/>"
                                  "<OptionValue name='k' value='v'/>"
                                  "<model name='m'><method id='3'/><state/></model></simulation>"),
              0);
    ASSERT_TRUE(data.model);
    EXPECT_TRUE(data.model->variables.empty());
    EXPECT_TRUE(data.model->clocks.empty());
    EXPECT_TRUE(data.options.empty());
}

TEST_F(SettingsFileReader, UnknownElementsAreDumpedAndTheirContentRead) {
    SimFileData data;
    testing::internal::CaptureStdout();
    // The result is stored and checked only after the capture has ended. An ASSERT leaving the
    // test earlier would keep the capture open, and the next test that captures would abort.
    int result = parseDocument(data, "<simulation><extra a='1' b='two'><model name='m'/></extra>"
                                     "</simulation>");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(out, "   a='1' b='two'\n\n");
    // The model sits inside the unknown element and is still read, so skipping an element does not
    // skip its children.
    EXPECT_EQ(data.model->name.value, "m");
}

TEST_F(SettingsFileReader, VerboseDiagnosticsGoToStderrOnlyWhenVerbose) {
    // Holds two things worth a remark, a differing version and an unknown attribute, and the quiet
    // reader must mention neither.
    const std::string doc = "<simulation version='2.0' bogus='1'/>";
    {
        SimFileData data;
        testing::internal::CaptureStderr();
        ASSERT_EQ(parseDocument(data, doc), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    setSettingsReaderVerbose(true);
    EXPECT_TRUE(settingsReaderVerbose());
    SimFileData data;
    testing::internal::CaptureStderr();
    ASSERT_EQ(parseDocument(data, doc), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The messages are searched for rather than compared whole, because missing attributes add
    // further lines to the same output.
    EXPECT_NE(err.find("Simulation element: The version of the simulation settings file is not "
                       "the same as the reader.\n"),
              std::string::npos);
    EXPECT_NE(err.find("Simulation element: Unknown simulation attribute: bogus"),
              std::string::npos);
    EXPECT_NE(err.find("Simulation element: No 'start' attribute.\n"), std::string::npos);
    // The version differs but is present, so it must not be reported as missing.
    EXPECT_EQ(err.find("No 'version' attribute"), std::string::npos);
}

TEST_F(SettingsFileReader, ParserStateAndXmlErrors) {
    // Makes sure there is no parser, which is what the next checks are about: the line is -1, the
    // error text null, and a parse returns 1 even for a valid document.
    releaseSettingsParser();
    EXPECT_EQ(settingsParserLine(), -1);
    EXPECT_EQ(settingsParserErrorText(), nullptr);
    EXPECT_EQ(parseSettingsFile("<a/>", 4, 1), 1);
    EXPECT_EQ(createSettingsParser(nullptr), 1);

    SimFileData data;
    // A syntax error gives 3, distinct from the 1 returned when there is no parser.
    EXPECT_EQ(parseDocument(data, "<simulation start='1'>\n<model name='m'>\n<variable name='v'/>\n"
                                  "</simulation>"),
              3);
    EXPECT_EQ(settingsParserLine(), 4);
    EXPECT_STREQ(settingsParserErrorText(), "mismatched tag");
    // What was read before the error is kept.
    EXPECT_EQ(data.start.value, "1");
    EXPECT_EQ(data.model->variables.size(), 1u);

    // A new parser starts afresh.
    SimFileData next;
    // No release is needed after the failed parse, since createSettingsParser, called in
    // parseDocument, discards the old error state.
    EXPECT_EQ(parseDocument(next, "<simulation start='2'/>"), 0);
    EXPECT_EQ(next.start.value, "2");
}

TEST_F(SettingsFileReader, NameTables) {
    int32_t id = -1;
    EXPECT_TRUE(parseStoragePartitionName("PAR_STR", &id));
    EXPECT_EQ(id, VariablePartition::PAR_STR);
    // Names are case-sensitive, and a failed lookup leaves id as it was. Callers must go by the
    // return value, since the old number stays in place.
    EXPECT_FALSE(parseStoragePartitionName("state", &id));
    EXPECT_EQ(id, VariablePartition::PAR_STR);
    EXPECT_STREQ(storagePartitionName(VariablePartition::DER), "DER");
    EXPECT_STREQ(storagePartitionName(VariablePartition::UNSET), "");
    // For a number without a name this variant returns null, where storagePartitionName gives an
    // empty string for UNSET.
    EXPECT_EQ(storagePartitionNameOrNull(-1), nullptr);
    // UNDEF is a kind with a name of its own, while UNSET stands for no kind at all and has an
    // empty name.
    EXPECT_STREQ(variableKindName(VariableKind::UNDEF), "UNDEF");
    EXPECT_STREQ(variableKindName(VariableKind::UNSET), "");
    EXPECT_STREQ(variableDirectionName(VariableDirection::INPUT), "INPUT");
    EXPECT_STREQ(variableDirectionName(VariableDirection::UNSET), "");
}

TEST_F(SettingsFileReader, PoorMansUniquePtrRefusesToCopyAnOwner) {
    PoorMans_unique_ptr<int> empty;
    // Copying is refused at run time and only when the source owns something; an empty pointer
    // copies to another empty one.
    PoorMans_unique_ptr<int> copy(empty);
    EXPECT_FALSE(copy);
    PoorMans_unique_ptr<int> owner(new int(5));
    testing::internal::CaptureStderr();
    EXPECT_THROW({ PoorMans_unique_ptr<int> second(owner); }, std::invalid_argument);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PoorMans_unique_ptr"),
              std::string::npos);
    // The refused copy must leave the owner untouched, still holding its object, so that there is
    // one owner to delete it.
    EXPECT_EQ(*owner, 5);
}

// Returns the text and hands the writer's result back through the pointer, so that a test can
// check both, also when the write fails.
std::string written(const SimFileData& data, int* result) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    *result = writeSimFile(out, data);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST_F(SettingsFileReader, WriterFormat) {
    SimFileData data;
    ASSERT_EQ(parseDocument(data, withVariables("<variable name='a' value='1' type='Real' "
                                                "kind='VARIABLE' partition='ALG_NUM' "
                                                "direction='INPUT' unit='V' description='d' "
                                                "index='3'/>")),
              0);
    int result = -1;
    std::string text = written(data, &result);
    ASSERT_EQ(result, 0);
    // Compared to the byte, double spaces included. Unset simulation attributes are written empty,
    // whereas the variable's unset ones are left out, and numOfVariables is the size of the
    // vector.
    EXPECT_EQ(
        text,
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE simulation SYSTEM \"simulation_settings.dtd\">\n"
        "<simulation version=\"1.0\" name=\"n\" start=\"0\" end=\"1\"  displayTimeUnit=\"\""
        " stepSize=\"0.1\" outputSteps=\"10\" tolerance=\"\" method=\"dassl\" filePath=\"f\""
        " resultFilePath=\"r\">\n"
        "  <model name=\"m\" description=\"d\" numOfVariables=\"1\">\n"
        "  <variable  name=\"a\"  value=\"1\"  direction=\"INPUT\"  unit=\"V\"  description=\"d\""
        "  partition=\"ALG_NUM\"  type=\"Real\"  kind=\"VARIABLE\"  index=\"3\" />\n"
        "  </model>\n"
        "</simulation>\n");
}

// What the writer writes, its reader reads back, special characters included.
TEST_F(SettingsFileReader, WriterOutputReadsBack) {
    // A parser turns a literal tab or line break in an attribute into a space, so these survive
    // only if the writer puts them out as character references. Quotes and angle brackets need
    // escaping too.
    const std::string awkward = "a<b & c>\"d\" 'e'\tf\ng\r";
    SimFileData data;
    data.version.set("1.0");
    data.name.set(awkward.c_str());
    data.start.set("0");
    data.end.set("1e3");
    data.displayTimeUnit.set("h & m");
    data.method.set("rk4");
    data.filePath.set("C:\\models\\a&b.mo");
    data.resultFilePath.set("res<1>.mat");
    data.model.reset(new SimModel());
    data.model->name.set("pkg.\"model\"");
    data.model->description.set(awkward.c_str());
    data.model->variables.emplace_back(new SimVariable());
    SimVariable& v = *data.model->variables.back();
    v.name.set("der('x y')");
    v.value.set(awkward.c_str());
    v.unit.set("m/s");
    v.description.set("\"quoted\"");
    v.direction = VariableDirection::OUTPUT;
    v.partition = VariablePartition::ALG_STR;
    // The C++ escape yields a backslash before the apostrophe, so the literal names hold both a
    // blank and an escaped quote, inside a text that is itself an attribute value.
    v.type = modelicaTypeRegistry.find_type("enumeration('a b', 'c\\'d')");
    ASSERT_NE(v.type, nullptr);
    v.kind = VariableKind::DISCRETE;
    v.index = 7;
    v.useEquation = true;

    int result = -1;
    std::string text = written(data, &result);
    ASSERT_EQ(result, 0);

    SimFileData back;
    ASSERT_EQ(parseDocument(back, text), 0) << text;
    // Walks the fields through pointers to members. Some, such as tolerance, are never set above
    // and come back from an empty attribute, so value is compared and present is not.
    for (const OptionalString SimFileData::*field :
         {&SimFileData::version, &SimFileData::name, &SimFileData::start, &SimFileData::end,
          &SimFileData::displayTimeUnit, &SimFileData::stepSize, &SimFileData::outputSteps,
          &SimFileData::tolerance, &SimFileData::method, &SimFileData::filePath,
          &SimFileData::resultFilePath}) {
        EXPECT_EQ((back.*field).value, (data.*field).value);
    }
    ASSERT_TRUE(back.model);
    EXPECT_EQ(back.model->name.value, data.model->name.value);
    EXPECT_EQ(back.model->description.value, awkward);
    const SimVariable& r = *back.model->variables.at(0);
    EXPECT_EQ(r.name.value, v.name.value);
    EXPECT_EQ(r.value.value, awkward);
    EXPECT_EQ(r.unit.value, "m/s");
    EXPECT_EQ(r.description.value, "\"quoted\"");
    EXPECT_EQ(r.direction, v.direction);
    EXPECT_EQ(r.partition, v.partition);
    EXPECT_EQ(r.type, v.type);
    EXPECT_EQ(r.kind, v.kind);
    EXPECT_EQ(r.index, 7);
    EXPECT_TRUE(r.useEquation);
}

TEST_F(SettingsFileReader, WriterReportsFailures) {
    // A value that XML cannot carry is refused before anything is written.
    SimFileData data;
    // XML 1.0 has no way to carry this control character, not even as a character reference, so
    // escaping cannot help.
    data.name.set("bell\a");
    int result = 0;
    // This call fills in result, so it must come before the check of its sign. It starts at 0, so
    // a negative value can only come from the writer.
    EXPECT_EQ(written(data, &result), "");
    EXPECT_LT(result, 0);

    // A stream that cannot be written to.
    SimFileData plain;
    plain.version.set("1.0");
    // A stream opened for reading refuses every write, which gives an output error without needing
    // a full disk.
    FILE* readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_LT(writeSimFile(readOnly, plain), 0);
    std::fclose(readOnly);
}

}  // namespace
