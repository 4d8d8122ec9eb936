// The suggestion a refused FAT16 layout shows; its texts live in the program's text table.
#pragma once

#include <string>
#include <string_view>

#include "app/texts.h"
#include "fat16/fat16_layout.h"

namespace quorvex {

// The suggestion a refused layout quotes, through the format its verdict calls for.
std::string SuggestionText(const LayoutVerdict& verdict, int language);

}  // namespace quorvex
