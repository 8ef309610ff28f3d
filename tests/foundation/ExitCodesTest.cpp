/*
 * Renders the exit-code table as Markdown rows and compares them character for character with the
 * settings reference, then checks the order of the codes and the lookup of their meanings.
 */
#include "Kernel/c_runtime/ExitCodes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The rows "| <code> | <meaning> |" of the exit-code table in the settings
// reference (docs/settings.md).
std::string documentedExitCodeRows() {
    std::ifstream in(GRIDSIM_SOURCE_DIR "/docs/settings.md");
    std::string line;
    // If the header is never found, the reads below fail too and the result is empty, which
    // matches only an empty table.
    while (std::getline(in, line) && line != "| exit code | meaning |") {}
    std::getline(in, line);  // |---|---|
    std::string rows;
    while (std::getline(in, line) && line.rfind("| ", 0) == 0) rows += line + "\n";
    return rows;
}

TEST(FoundationExitCodes, TheSettingsReferenceListsEveryCodeWithItsMeaning) {
    std::ostringstream expected;
    for (const ExitCodeEntry& entry : exitCodeTable)
        expected << "| " << static_cast<int>(entry.code) << " | " << entry.meaning << " |\n";
    EXPECT_EQ(documentedExitCodeRows(), expected.str());
}

TEST(FoundationExitCodes, CodesAscendAndMeaningsAreFound) {
    // Starting at -1 admits 0 as the first code; the strict comparison also rules out duplicate
    // codes.
    int previous = -1;
    for (const ExitCodeEntry& entry : exitCodeTable) {
        EXPECT_GT(static_cast<int>(entry.code), previous);
        previous = entry.code;
        EXPECT_STREQ(exitCodeMeaning(entry.code), entry.meaning);
    }
    EXPECT_EQ(exitCodeMeaning(47), nullptr);
    EXPECT_STREQ(exitCodeMeaning(EXIT_USER_STOP), "stopped by the user");
}

}  // namespace
