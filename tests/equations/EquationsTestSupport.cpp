/*
 * Gives each test its own model instance and routes the log text the instance's sink receives into
 * `messages`. Tests then query two separate sources: `messages` through count(), and the
 * instance's pending list, walked anew on each call, through pendingTexts().
 */
#include "tests/equations/EquationsTestSupport.h"

#include <cstring>

#include "runtime/equations/SolverMessages.h"

namespace {

void record(void* user, int level, int subsystem, int timeKind, double, const char* text) {
    // Copies `text` into a std::string, so it must not be null, and the entry outlives the
    // caller's buffer.
    static_cast<std::vector<LoggedMessage>*>(user)->push_back({level, subsystem, timeKind, text});
}

}  // namespace

void EquationsTest::SetUp() {
    sink.textCallback = record;
    sink.formatCallback = record;
    sink.user = &messages;
    setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
    sim = createModelInstance(ALLOC_ALL, &sink);
    ASSERT_NE(sim, nullptr);
    nonlinearErrorHolder().clear();
}

void EquationsTest::TearDown() {
    nonlinearErrorHolder().clear();
    pendingJacobianWarning().clear();
    // googletest runs TearDown even after the fatal assertion in SetUp, hence the null check. A
    // test that replaces `sim` must destroy the earlier instance itself.
    if (sim != nullptr) destroyModelInstance(sim, ALLOC_ALL);
    setVerbosity(LOG_MINIMAL, LOG_ALL_SUBSYSTEMS);
}

size_t EquationsTest::count(const std::string& part) const {
    size_t n = 0;
    for (const LoggedMessage& m : messages) {
        // Counts messages, not occurrences: a text holding `part` twice adds one.
        if (m.text.find(part) != std::string::npos) ++n;
    }
    return n;
}

std::vector<std::string> EquationsTest::pendingTexts() const {
    std::vector<std::string> texts;
    PendingMessageList* list = pendingMessageList(sim);
    // The walk starts after `head`, whose own message is not read.
    for (PendingNode* node = list->head.next; node != nullptr; node = node->next) {
        if (node->message != nullptr) texts.push_back(node->message->text);
    }
    return texts;
}

std::string EquationsTest::lastPendingText() const {
    const std::vector<std::string> texts = pendingTexts();
    return texts.empty() ? std::string() : texts.back();
}

bool EquationsTest::pending(const std::string& part) const {
    for (const std::string& text : pendingTexts()) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}
