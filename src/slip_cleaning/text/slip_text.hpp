// Packing-slip text: the format's constants, its encodings, and marked lines with their item
// fields.
#pragma once

#include "slip_cleaning/text/item_fields.hpp"
#include "slip_cleaning/text/slip_format.hpp"
#include "slip_cleaning/text/text_encoding.hpp"
#include "slip_cleaning/text/unit_scanning.hpp"
