// The program's check of its own built-in data: the boot programs, the master boot
// record's code and the text table, each against the digest the build recorded. Both
// programs run it when they start; the writers check the code they write again before
// their first transfer. The installed files themselves are the package manager's to verify.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// Whether the text table still has the digest recorded when the program was compiled.
bool TextTableIntact();

// What is damaged ("boot program A", "master boot record code", "text table"), or nothing;
// a damaged item is traced.
std::optional<std::string> DamagedBuiltInData();

// The user's message for it, in the language the flag selects.
std::string BuiltInDataDamagedText(std::string_view what);

}  // namespace quorvex
