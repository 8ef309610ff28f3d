/*
 * Turns the raw command line into a plain run or a server run. runProgram enters the sandbox if
 * that mode is on, has extractServerAddress cut the server arguments out of argv, and then hands
 * the remaining ones to the simulation main or to the server callback. A port error ends the
 * program before a run starts, and an exception from any of these stages becomes an exit code.
 */
#include "runtime/simulation/ProgramEntry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Kernel/c_runtime/ExitCodes.h"
#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/ModelEntryPoints.h"
#include "Kernel/c_runtime/Platform.h"
#include "Kernel/c_runtime/StringServices.h"
#include "runtime/simulation/CommandLine.h"

const char* const DEFAULT_SERVER_HOST = "127.0.0.1";

namespace {

constexpr const char* BLANKS = " \t";

// The format must hold exactly one %s, which receives text.
void entryError(const char* format, const char* text) {
    printLog(LOG_ERROR, LOG_COMMUNICATION, LOG_NO_TIME, 0.0, format, text);
}

// Reads the port text; returns 0 with the port or 10 after logging.
int parsePort(const std::string& text, int* port) {
    if (text == "*") {
        *port = DEFAULT_SERVER_PORT;
        return 0;
    }
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so a stale ERANGE
    // would reject a good port. Empty text ends at once with the value 0, so "host:" is accepted
    // with port 0.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') {
        entryError("Invalid port number: %s", text.c_str());
        return EXIT_COMMAND_LINE_ERROR;
    }
    if (errno == ERANGE || value < 0 || value > 65535) {
        entryError("Port number is out of range: %s", text.c_str());
        return EXIT_COMMAND_LINE_ERROR;
    }
    *port = static_cast<int>(value);
    return 0;
}

}  // namespace

int extractServerAddress(int* argc, char** argv, ServerAddress* address) {
    *address = ServerAddress();
    int index = -1;
    for (int i = 0; i < *argc; ++i) {
        if (std::strcmp(argv[i], "-server") == 0) {
            index = i;
            break;
        }
    }
    if (index < 0) return 0;
    address->requested = true;
    address->host = DEFAULT_SERVER_HOST;
    address->port = DEFAULT_SERVER_PORT;
    int consumed = 1;
    // A following argument that starts with '-' counts as the next option, so a bare "-server"
    // keeps the default host and port.
    if (index + 1 < *argc && argv[index + 1][0] != '-') {
        const std::string text = argv[index + 1];
        address->text = text;
        consumed = 2;
        const size_t colon = text.find(':');
        if (colon == std::string::npos) {
            address->host = text;
        } else {
            std::string portText = text.substr(colon + 1);
            trim(portText, BLANKS);
            // A bad port returns here with argv and argc still unchanged.
            const int result = parsePort(portText, &address->port);
            if (result != 0) return result;
            address->host = text.substr(0, colon);
        }
        trim(address->host, BLANKS);
    }
    // For {"prog", "-server", "h:4000", "-x"} index is 1 and consumed is 2: "-x" moves to slot 1,
    // argc becomes 2 and slot 2 gets the terminating null. A second "-server" would stay in argv.
    for (int i = index; i + consumed < *argc; ++i) argv[i] = argv[i + consumed];
    *argc -= consumed;
    argv[*argc] = nullptr;
    return 0;
}

int runProgram(int argc, char** argv, ServerRun serverRun) {
    try {
        if (inSandboxMode() && !enter_sandbox()) {
            printLog(LOG_ERROR, LOG_GENERAL, LOG_NO_TIME, 0.0, "Failed to enter sandbox mode.");
            return EXIT_INTERNAL_ERROR;
        }
        // The argument vector is already UTF-8 on this platform.
        ServerAddress address;
        const int result = extractServerAddress(&argc, argv, &address);
        if (result != 0) return result;
        if (!address.requested) return runSimulationMain(argc, argv);
        if (address.host.empty()) {
            // An address without a host (":4000") serves nothing: the run
            // goes ahead as a plain one, and says so.
            printLog(LOG_WARNING, LOG_COMMUNICATION, LOG_NO_TIME, 0.0,
                     "No server is started: the address \"%s\" names no host, -server is "
                     "ignored.",
                     address.text.c_str());
            return runSimulationMain(argc, argv);
        }
        // Tested after the host, so an address without one still leads to a plain run in a program
        // that has no server.
        if (serverRun == nullptr) {
            printLog(LOG_ERROR, LOG_COMMUNICATION, LOG_NO_TIME, 0.0,
                     "Server mode is not available in this program.");
            return EXIT_SYSTEM_FAILURE;
        }
        return serverRun(address, argc, argv);
    } catch (...) {
        printLog(LOG_ERROR, LOG_COMMUNICATION, LOG_NO_TIME, 0.0,
                 "Internal error: Unhandled exception.");
        return EXIT_INTERNAL_ERROR;
    }
}
