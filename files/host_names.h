// A name read from a volume, as it becomes the name of a file or folder of the host: the
// disk's bytes are data, so a name must name exactly one entry inside the folder the user
// chose, or it is refused with the reason. Both systems' rules are plain functions here, so
// either set is tested anywhere; the host's writer (files/host_writer.h) says which set
// its system follows.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/texts.h"

namespace quorvex {

enum class HostNameRules : std::uint8_t {
  Posix,    // '/' separates, and "\\" and a drive prefix are refused as well
  Windows,  // and what Windows reads as a stream, a device, or drops from a name's end
};

enum class HostNameFault : std::uint8_t {
  None,
  Empty,
  DotName,             // "." or ".."
  DrivePrefix,         // "C:...", "\\?\", "\\.\", "//"
  Separator,           // '/' or '\' anywhere
  ControlCharacter,    // NUL, bytes below 0x20, 0x7F
  StreamColon,         // Windows: ':' names an alternate data stream
  ReservedCharacter,   // Windows: one of < > " | ? *
  DeviceName,          // Windows: CON, PRN, AUX, NUL, COM0-9, LPT0-9 ..., with any extension
  TrailingDotOrBlank,  // Windows: dropped from the name's end, so another entry is named
  NotUnicode,          // Windows: bytes that are not UTF-8, which would turn into other names
  OutsideFolder,       // the writer found the new entry outside the folder (never the rule's)
};

// Whether `name` becomes exactly one leaf inside a folder under `rules`.
[[nodiscard]] HostNameFault CheckHostLeafName(std::string_view name, HostNameRules rules);

// The reason as the user reads it (app/texts.h), in the language the flag selects.
TextId HostNameFaultTextId(HostNameFault fault);
std::string_view HostNameFaultText(HostNameFault fault);

}  // namespace quorvex
