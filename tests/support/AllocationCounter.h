// Counts the heap allocations of this program: malloc and its relatives are
// replaced, which catches those of C, C++ (operator new goes through malloc)
// and the Fortran-derived libraries alike. The sanitizers bring allocators
// of their own; under them nothing is counted and tests skip the check.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRIDSIM_COUNTS_ALLOCATIONS 0
#else
#define GRIDSIM_COUNTS_ALLOCATIONS 1
#endif

// Starts or stops counting; starting does not reset the count.
void setAllocationCounting(bool on);
// Allocations counted since the last reset.
long countedAllocations();
void resetAllocationCount();

// Counts the allocations made by body.
template <typename Body>
long allocationsOf(Body body) {
    resetAllocationCount();
    setAllocationCounting(true);
    body();
    setAllocationCounting(false);
    return countedAllocations();
}
