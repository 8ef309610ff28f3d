#include "Kernel/c_runtime/Platform.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

bool isDirectorySeparator(char c) {
    return c == '/' || c == '\\';
}

bool isAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

bool getWorkingDirectory(std::string* directory, int* errorNumber) {
    std::vector<char> buffer(256);
    while (true) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            directory->assign(buffer.data());
            return true;
        }
        if (errno != ERANGE || buffer.size() >= (1u << 20)) {
            *errorNumber = errno;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool changeWorkingDirectory(const std::string& directory, int* errorNumber) {
    if (chdir(directory.c_str()) == 0) return true;
    *errorNumber = errno;
    return false;
}

std::string systemErrorText(int errorNumber) {
    return std::strerror(errorNumber);
}

bool parseDottedIPv4(const std::string& text, uint32_t* networkOrder) {
    unsigned char octets[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        const size_t first = at;
        unsigned value = 0;
        while (at < text.size() && at - first < 3 && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        const size_t digits = at - first;
        // A leading zero would read as octal to other parsers.
        if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0')) return false;
        octets[i] = static_cast<unsigned char>(value);
    }
    if (at != text.size()) return false;
    // The broadcast address is no address to listen on.
    if (octets[0] == 255 && octets[1] == 255 && octets[2] == 255 && octets[3] == 255) return false;
    std::memcpy(networkOrder, octets, sizeof octets);
    return true;
}

uint32_t currentTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void sleepMilliseconds(uint32_t milliseconds) {
    timespec request{};
    request.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    request.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {}
}
