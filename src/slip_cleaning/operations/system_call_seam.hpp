// The system-call table every operation makes its calls through, as the public header names it:
// declared, not defined, so that no front end sees the platform's machinery. A test hands an
// operation a table of its own, in which any call fails (platform/system_calls.hpp).
#pragma once

namespace slip_cleaning {

struct SystemCalls;
// The system's own calls.
const SystemCalls& standardSystemCalls();

} // namespace slip_cleaning
