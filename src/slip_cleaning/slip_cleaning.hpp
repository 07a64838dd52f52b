// The slip cleaner's core, as a front end uses it: the press (which pair, the lock, the pass,
// what its outcome means, undo), the operations it is made of, and the errors they raise. The
// only core header the window and slip-clean include.
#pragma once

#include "slip_cleaning/operations/operations.hpp"
#include "slip_cleaning/press/pair_choice.hpp"
#include "slip_cleaning/press/press.hpp"
