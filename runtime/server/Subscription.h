// The values a data session receives: an ordered list of frame positions and
// the sequence number that tells front ends which list the values follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/server/VariableFrame.h"

// The most entries of one subscription: 3.6 times all the model's 4,573
// variables; a data packet of that many values is 131 kB.
constexpr size_t MAX_SUBSCRIPTION_ENTRIES = 16384;
// Its refusal, followed by the limit.
constexpr const char* SUBSCRIPTION_ENTRIES_LIMIT =
    "Too many entries: a subscription takes at most ";

struct Subscription {
    std::vector<VariableRef> entries;
    // 0 for a subscription that was never set; then 1 to 255, 255 followed
    // by 1.
    uint8_t sequence = 0;
    // Whether the session that set it (the one numbered by its key) is
    // still open; once it is not, the subscription lasts only while data
    // sessions follow it.
    bool ownerOpen = true;

    // Takes a copy of the entries (unless they are this subscription's own)
    // and advances the sequence; returns the new sequence.
    uint8_t assign(const std::vector<VariableRef>& newEntries) {
        if (&newEntries != &entries) entries = newEntries;
        sequence = sequence == 255 ? 1 : static_cast<uint8_t>(sequence + 1);
        return sequence;
    }
};
