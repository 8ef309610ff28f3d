// A bound on the memory of a death test's child that reads a file which
// never ends: a reader without a bound of its own then ends with an
// allocation failure instead of taking the machine's memory.
#pragma once

#include <sys/resource.h>

// Keeps the calling process within 2 GiB of address space; not under the
// sanitizers, whose shadow memory alone reserves more.
inline void limitAddressSpaceTo2GiB() {
#ifndef GRIDSIM_SANITIZED
    rlimit space{};
    space.rlim_cur = space.rlim_max = rlim_t{2} << 30;
    setrlimit(RLIMIT_AS, &space);
#endif
}
