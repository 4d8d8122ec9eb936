/*
 * Reads the text of a mountinfo file into a list of mounts with device number, mount point, type
 * and source. Each line is split at blanks first and unescaped afterwards, so a mount point with a
 * blank in its name stays one field. A file that can't be read gives an empty list, just as an
 * empty table does.
 */
#include "platform/linux/mount_table.h"

#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace quorvex {
namespace {

// Mount points and sources escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescaped(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view code = text.substr(i + 1, 3);
      if (code.find_first_not_of("01234567") == std::string_view::npos) {
        // For example \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The result is not scanned
        // again, so an escaped backslash (\134) never starts a new escape.
        plain.push_back(static_cast<char>((code[0] - '0') * 64 + (code[1] - '0') * 8 + (code[2] - '0')));
        i += 3;
        continue;
      }
    }
    plain.push_back(text[i]);
  }
  return plain;
}

bool ParseDevice(std::string_view text, dev_t& device) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned major = 0;
  unsigned minor = 0;
  const auto majorEnd = text.data() + colon;
  const auto end = text.data() + text.size();
  // Both numbers must fill their side of the colon; the checks on colon refuse ":1" and "8:".
  if (std::from_chars(text.data(), majorEnd, major).ptr != majorEnd ||
      std::from_chars(majorEnd + 1, end, minor).ptr != end || colon == 0 || colon + 1 == text.size()) {
    return false;
  }
  device = ::makedev(major, minor);
  return true;
}

}  // namespace

// 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) fields.push_back(word);
    // Six fixed fields come first, then any number of optional ones up to a lone "-". In the
    // sample line above the separator is field 7, the type field 8 and the source field 9.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    MountEntry entry;
    if (separator + 2 >= fields.size() || !ParseDevice(fields[2], entry.device)) continue;
    entry.mountPoint = Unescaped(fields[4]);
    entry.fileSystem = fields[separator + 1];
    entry.source = Unescaped(fields[separator + 2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountEntry> ReadMountTable(const std::filesystem::path& mountInfo) {
  std::ifstream file(mountInfo);
  std::ostringstream text;
  text << file.rdbuf();
  return ParseMountInfo(text.str());
}

}  // namespace quorvex
