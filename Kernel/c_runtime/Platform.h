// Small POSIX platform layer: paths, the working directory, dotted IPv4
// addresses, a millisecond tick count and sleeping.
#ifndef GRIDSIM_KERNEL_C_RUNTIME_PLATFORM_H
#define GRIDSIM_KERNEL_C_RUNTIME_PLATFORM_H

#include <cstdint>
#include <string>

// Separator that joins a directory and a file name.
constexpr char PLATFORM_PATH_SEPARATOR = '/';

// Whether the character separates directories in a path given by a user
// ('/' on this platform; '\\' is treated as one too so that a name written
// for another platform is never taken for a plain file name).
bool isDirectorySeparator(char c);

// Whether a path is absolute (begins with '/').
bool isAbsolutePath(const std::string& path);

// Reads the current working directory into `directory`. On failure returns
// false and leaves the C library's error number in `errorNumber`.
bool getWorkingDirectory(std::string* directory, int* errorNumber);

// Changes the working directory. On failure returns false and leaves the C
// library's error number in `errorNumber`.
bool changeWorkingDirectory(const std::string& directory, int* errorNumber);

// Text of a C library error number.
std::string systemErrorText(int errorNumber);

// Converts a dotted IPv4 address into network byte order: exactly four
// decimal octets 0 to 255 separated by dots, without signs, blanks or
// leading zeros. Returns false for any other text (the shorter dotted
// forms, hexadecimal and octal parts and plain numbers included) and for the
// broadcast address 255.255.255.255.
bool parseDottedIPv4(const std::string& text, uint32_t* networkOrder);

// Milliseconds since an arbitrary fixed point (monotonic; wraps after about
// 49.7 days like a 32-bit tick counter).
uint32_t currentTickCount();

// Suspends the calling thread for the given number of milliseconds.
void sleepMilliseconds(uint32_t milliseconds);

#endif
