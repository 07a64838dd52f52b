// Packing-slip text: the format's constants, its encodings, and marked lines with their item
// fields.
#pragma once

#include "item_fields.hpp"
#include "slip_format.hpp"
#include "text_encoding.hpp"
#include "unit_scanning.hpp"
