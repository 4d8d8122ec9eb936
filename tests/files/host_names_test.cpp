// Names a disk may hold, through the rule that makes a host file's name of them: each must
// be one leaf inside the chosen folder, under the POSIX rules and the Windows rules alike,
// or be refused with its reason.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "app/texts.h"
#include "disk/disk_text.h"
#include "files/host_names.h"

namespace quorvex {
namespace {

using enum HostNameFault;

struct NameCase {
  std::string name;
  HostNameFault posix;
  HostNameFault windows;
};

TEST(HostNamesTest, EachNameIsOneLeafOrRefusedWithItsReason) {
  const NameCase cases[] = {
      // Names either system takes as they are.
      {"README.TXT", None, None},
      {"Rose design 1987.pes", None, None},
      {".hidden", None, None},
      {"a..b", None, None},
      {"\xE7\xBB\xA3\xE8\x8A\xB1.pes", None, None},  // UTF-8 Chinese
      {"console.txt", None, None},
      {"COM10", None, None},
      {"LPT", None, None},
      {"nullify", None, None},
      {"CON_", None, None},
      // Never a leaf on any system.
      {"", Empty, Empty},
      {".", DotName, DotName},
      {"..", DotName, DotName},
      {"/tmp/x.txt", Separator, Separator},
      {"../x.txt", Separator, Separator},
      {"a/b", Separator, Separator},
      {"..\\..\\x.txt", Separator, Separator},
      {"\\tmp\\x.txt", Separator, Separator},
      {"x\\", Separator, Separator},
      {"C:", DrivePrefix, DrivePrefix},
      {"Z:\\tmp\\x.txt", DrivePrefix, DrivePrefix},
      {"c:x.txt", DrivePrefix, DrivePrefix},
      {"a:b", DrivePrefix, DrivePrefix},
      {"\\\\?\\C:\\x", DrivePrefix, DrivePrefix},
      {"\\\\.\\PhysicalDrive0", DrivePrefix, DrivePrefix},
      {"//server/share", DrivePrefix, DrivePrefix},
      {"\\\\server\\share", DrivePrefix, DrivePrefix},
      {std::string("a\0b", 3), ControlCharacter, ControlCharacter},
      {"line\nfeed", ControlCharacter, ControlCharacter},
      {"esc\x1B[2J", ControlCharacter, ControlCharacter},
      {"tab\there", ControlCharacter, ControlCharacter},
      {"del\x7F", ControlCharacter, ControlCharacter},
      // What Windows reads as a stream, a device or a shorter name.
      {"notes.txt:hidden", None, StreamColon},
      {"ab:c", None, StreamColon},
      {"xy:", None, StreamColon},
      {"what?.txt", None, ReservedCharacter},
      {"a*b", None, ReservedCharacter},
      {"a<b>c", None, ReservedCharacter},
      {"say \"hi\"", None, ReservedCharacter},
      {"pipe|d", None, ReservedCharacter},
      {"CON", None, DeviceName},
      {"con", None, DeviceName},
      {"con.txt", None, DeviceName},
      {"Com1.log", None, DeviceName},
      {"PRN.tar.gz", None, DeviceName},
      {"aux", None, DeviceName},
      {"NUL .txt", None, DeviceName},
      {"nul", None, DeviceName},
      {"COM9", None, DeviceName},
      {"com0.dat", None, DeviceName},
      {"LPT1", None, DeviceName},
      {"lpt9.prn", None, DeviceName},
      {"COM\xC2\xB9", None, DeviceName},  // COM with a superscript one
      {"CONIN$", None, DeviceName},
      {"conout$.txt", None, DeviceName},
      {"name.", None, TrailingDotOrBlank},
      {"name ", None, TrailingDotOrBlank},
      {"...", None, TrailingDotOrBlank},
      {"con.", None, TrailingDotOrBlank},
      {"\xE2TE.TXT", None, NotUnicode},        // a short name's OEM byte, kept as stored
      {"\xC0\xAF", None, NotUnicode},          // an overlong '/'
      {"\xED\xA0\x80.txt", None, NotUnicode},  // a lone surrogate
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(EscapeDiskText(c.name));
    EXPECT_EQ(CheckHostLeafName(c.name, HostNameRules::Posix), c.posix);
    EXPECT_EQ(CheckHostLeafName(c.name, HostNameRules::Windows), c.windows);
  }
}

TEST(HostNamesTest, EveryRefusalHasItsOwnWordsInBothLanguages) {
  const HostNameFault faults[] = {Empty,        DotName,           DrivePrefix, Separator,          ControlCharacter,
                                  StreamColon,  ReservedCharacter, DeviceName,  TrailingDotOrBlank, NotUnicode,
                                  OutsideFolder};
  for (const auto language : {kEnglish, kChinese}) {
    std::set<std::string_view> seen;
    for (const HostNameFault fault : faults) {
      const std::string_view text = TextIn(HostNameFaultTextId(fault), language);
      EXPECT_FALSE(text.empty());
      EXPECT_TRUE(seen.insert(text).second) << text;
    }
  }
}

}  // namespace
}  // namespace quorvex
