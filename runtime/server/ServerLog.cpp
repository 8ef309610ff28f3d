/*
 * Keeps the time of the last exchange in one atomic and stamps communication log lines with it.
 */
#include "runtime/server/ServerLog.h"

#include <atomic>
#include <cstdarg>

#include "Kernel/c_runtime/Logging.h"

namespace {

std::atomic<double> lastExchangeTime{0.0};

}  // namespace

void setCommunicationTime(double time) {
    // Relaxed order is enough: the time stands alone and guards no other data.
    lastExchangeTime.store(time, std::memory_order_relaxed);
}

double communicationTime() {
    return lastExchangeTime.load(std::memory_order_relaxed);
}

void logCommunication(int level, const char* format, ...) {
    // Filtered lines return before any formatting.
    if (!logFilterPasses(level, LOG_COMMUNICATION)) return;
    va_list args;
    va_start(args, format);
    printLogV(level, LOG_COMMUNICATION, LOG_STARRED_TIME, communicationTime(), format, args);
    va_end(args);
}
