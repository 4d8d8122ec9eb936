// Independent checks of floppy blocks: fsck.fat on a block cut out of its image, and
// mtools reading the block in place; with them the image helpers the block tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/oracle.h"

namespace quorvex::testing {

// What `fsck.fat -n` reports about a floppy image beyond the summary line and the note it
// makes on our zero-padded label entry; empty when it reports nothing else and its exit
// code matches. `clusters` is the floppy's cluster count.
std::string FsckFindings(const std::string& floppyImage, std::uint32_t clusters);

// Copies `sectors` sectors from `startSector` of `image` into a new file `out`.
void CutBlock(const std::string& image, std::uint64_t startSector, std::uint32_t sectors, const std::string& out);

// `sectors` sectors of a file from `startSector`, without reading the rest of it.
std::vector<std::uint8_t> ReadFileSectors(const std::string& path, std::uint64_t startSector, std::uint64_t sectors = 1);

// Overwrites bytes of a file in place, from byte `offset` on.
void PatchFile(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

// Sector 0 with one partition entry, the first: type, start, length; and the boot signature.
std::vector<std::uint8_t> MbrSector(std::uint8_t type, std::uint32_t start, std::uint32_t length);

// The parts of an image outside sectors [first, first + count): what a job confined to that
// region must leave as it was.
std::vector<std::uint8_t> Outside(const std::vector<std::uint8_t>& image, std::uint64_t first, std::uint64_t count);

// `mdir -i IMAGE@@OFFSET ::` for the floppy at `startSector`.
CommandOutput MdirAt(const std::string& image, std::uint64_t startSector);

}  // namespace quorvex::testing
