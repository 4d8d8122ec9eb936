#include "filter/block_filter.h"

namespace quorvex {

int NoBlockFilter::SelectBlock(std::string_view, std::uint32_t) { return 0; }
int NoBlockFilter::ConfigureBlocks(std::string_view, std::uint32_t, const BlockLayout&) { return 0; }
int NoBlockFilter::ProbeFilter(std::string_view) { return 0; }
std::uint32_t NoBlockFilter::QueryCurrentBlock(std::string_view) { return 0; }

}  // namespace quorvex
