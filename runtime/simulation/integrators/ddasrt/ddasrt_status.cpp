/*
 * Maps a DDASRT return status to the spelling of its enumerator through one stateless switch, so
 * messages can show a name instead of a number.
 */
#include "runtime/simulation/integrators/ddasrt/ddasrt.h"

// Each result is a string literal with static lifetime: callers may keep the pointer but must not
// free or modify it.
extern "C" const char* ddasrt_status_name(ddasrt_integer idid) {
    switch (idid) {
        case DDASRT_STEP_TAKEN: return "DDASRT_STEP_TAKEN";
        case DDASRT_TSTOP_REACHED: return "DDASRT_TSTOP_REACHED";
        case DDASRT_TOUT_REACHED: return "DDASRT_TOUT_REACHED";
        case DDASRT_ROOT_FOUND: return "DDASRT_ROOT_FOUND";
        case DDASRT_TOO_MUCH_WORK: return "DDASRT_TOO_MUCH_WORK";
        case DDASRT_TOLERANCES_TOO_SMALL: return "DDASRT_TOLERANCES_TOO_SMALL";
        case DDASRT_ZERO_ERROR_WEIGHT: return "DDASRT_ZERO_ERROR_WEIGHT";
        case DDASRT_ERROR_TEST_FAILURES: return "DDASRT_ERROR_TEST_FAILURES";
        case DDASRT_CORRECTOR_FAILURES: return "DDASRT_CORRECTOR_FAILURES";
        case DDASRT_SINGULAR_MATRIX: return "DDASRT_SINGULAR_MATRIX";
        case DDASRT_CORRECTOR_AFTER_ERROR_TEST: return "DDASRT_CORRECTOR_AFTER_ERROR_TEST";
        case DDASRT_RESIDUAL_ILLEGAL: return "DDASRT_RESIDUAL_ILLEGAL";
        case DDASRT_RESIDUAL_STOP: return "DDASRT_RESIDUAL_STOP";
        case DDASRT_INITIAL_YPRIME_FAILED: return "DDASRT_INITIAL_YPRIME_FAILED";
        case DDASRT_ILLEGAL_INPUT: return "DDASRT_ILLEGAL_INPUT";
        // Values without an enumerator, such as 0, -4 or -5, end here, so the result is never
        // null; a status added to the header also needs its own case above.
        default: return "unknown";
    }
}
