// The one SUNDIALS context of the process.
#pragma once

#include <sundials/sundials_context.h>

// Returns the process-wide SUNDIALS context, created on first use. It is
// deliberately never freed, so that it outlives every static object (for
// example the equation systems of the generated code) whose destructor still
// releases SUNDIALS objects at program exit.
SUNContext sundialsContext();
