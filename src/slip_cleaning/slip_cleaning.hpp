// The slip cleaner's core, as a front end uses it: the press (which pair, the lock, the pass,
// what its outcome means, undo), the operations it is made of, the errors they raise, and what
// a front end asks of the system it runs on. The only core header the window and slip-clean
// include; no platform header is behind it.
#pragma once

#include "slip_cleaning/operations/operations.hpp"
#include "slip_cleaning/operations/program_environment.hpp"
#include "slip_cleaning/press/pair_choice.hpp"
#include "slip_cleaning/press/press.hpp"
#include "slip_cleaning/text/utf8_path.hpp"
