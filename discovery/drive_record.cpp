/*
 * Builds and compares the texts that describe a disk: its volume summary, product name and
 * hardware id pattern. HardwareIdPatternOf makes the pattern that MatchesHardwareIdPattern later
 * looks for in interface paths. The functions keep no state and return new strings.
 */
#include "discovery/drive_record.h"

#include <cstdio>

namespace quorvex {
namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t CountRecordsInUse(const DriveTable& table) {
  std::size_t count = 0;
  while (count < table.size() && IsInUse(table[count])) ++count;
  return count;
}

std::string TrimBlanks(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlankOrTab(text[first])) ++first;
  while (last > first && IsBlankOrTab(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

bool MatchesHardwareIdPattern(std::string_view interfacePath, std::string_view pattern) {
  if (interfacePath.empty() || pattern.empty()) return false;
  // The cut comes first, then the separators and letter case are changed in this copy alone:
  // "USB\Disk" becomes "usb#disk". The path is only lowercased, so a backslash in it can no longer
  // match.
  std::string wanted(pattern.substr(0, kMaxHardwareIdPatternLength));
  for (char& c : wanted) {
    if (c == '\\' || c == '/') c = '#';
    c = LowerAscii(c);
  }
  std::string path(interfacePath);
  for (char& c : path) c = LowerAscii(c);
  return path.find(wanted) != std::string::npos;
}

std::string VolumeText(std::string_view driveName, FatType fatType, std::uint64_t totalBytes) {
  const char* typeName = "Unknown";
  switch (fatType) {
    case Fat12:
      typeName = "FAT12";
      break;
    case Fat16:
      typeName = "FAT16";
      break;
    case Fat32:
      typeName = "FAT32";
      break;
    case FatNone:
      break;
  }
  const double mebibytes = static_cast<double>(totalBytes) / 1048576.0;
  const std::string name(driveName);
  // The first call only measures. The second is given one byte more than the length, for the
  // terminator it writes.
  const int length = std::snprintf(nullptr, 0, "%s(%0.1fM,%s) ", name.c_str(), mebibytes, typeName);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%s(%0.1fM,%s) ", name.c_str(), mebibytes, typeName);
  return text;
}

std::string HardwareIdPatternOf(std::string_view vendor, std::string_view product) {
  // Trimming comes before the replacement so that padding does not turn into underscores: "Generic
  // " and "Flash Disk" give "VEN_Generic&PROD_Flash_Disk".
  std::string pattern = "VEN_" + TrimBlanks(vendor) + "&PROD_" + TrimBlanks(product);
  std::replace(pattern.begin(), pattern.end(), ' ', '_');
  return pattern;
}

std::string ProductNameOf(std::string_view vendor, std::string_view product) {
  return TrimBlanks(vendor) + " " + TrimBlanks(product);
}

}  // namespace quorvex
