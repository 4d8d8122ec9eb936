/*
 * Puts the suggested cluster size, in bytes, into one of two texts in the requested language, as
 * the verdict's exactMultiple flag decides.
 */
#include "fat16/format_texts.h"

#include <cstdio>

namespace quorvex {

std::string SuggestionText(const LayoutVerdict& verdict, int language) {
  const std::string format(
      TextIn(verdict.exactMultiple ? TextId::SuggestionSpaced : TextId::SuggestionJoined, language));
  char text[128];
  std::snprintf(text, sizeof text, format.c_str(), static_cast<int>(verdict.suggestedClusterBytes));
  return text;
}

}  // namespace quorvex
