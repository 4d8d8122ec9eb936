// The DOS versions a bootable floppy or disk can be made for.
#pragma once

#include <optional>

namespace quorvex {

// The DOS a bootable medium is made for: its boot program and its system files. The numbers
// are the ones the system-file folders ("OS6", "OS7") and traces have always gone by.
enum class DosVersion : int { Dos622 = 1, Dos71 = 2 };

// The version of an entry of a page's DOS list, which every page lists as 6.22, then 7.1;
// nothing for no selection or an entry past the list.
std::optional<DosVersion> DosVersionAtEntry(int entry);

}  // namespace quorvex
