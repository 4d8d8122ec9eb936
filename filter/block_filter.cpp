/*
 * Answers each call with a fixed 0 whatever its arguments, so QueryCurrentBlock's failure reads
 * the same as block 0.
 */
#include "filter/block_filter.h"

namespace quorvex {

bool NoBlockFilter::SelectBlock(std::string_view, std::uint32_t) { return 0; }
bool NoBlockFilter::ConfigureBlocks(std::string_view, std::uint32_t, const BlockLayout&) { return 0; }
bool NoBlockFilter::ProbeFilter(std::string_view) { return 0; }
std::uint32_t NoBlockFilter::QueryCurrentBlock(std::string_view) { return 0; }

}  // namespace quorvex
