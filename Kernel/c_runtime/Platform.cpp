#include "Kernel/c_runtime/Platform.h"

#include <arpa/inet.h>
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
    if (text.find('\0') != std::string::npos) return false;
    const in_addr_t address = inet_addr(text.c_str());
    if (address == INADDR_NONE) return false;
    *networkOrder = static_cast<uint32_t>(address);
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
