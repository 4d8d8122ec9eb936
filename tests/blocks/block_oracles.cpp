/*
 * Runs fsck.fat and mdir as outside judges of a floppy, and moves raw 512-byte sectors between
 * image files and memory. FsckFindings needs a file holding one floppy alone, so a block inside a
 * larger image goes through CutBlock first; MdirAt reads the same block in place by its byte
 * offset. The remaining helpers build or patch the bytes a test starts from and pick out the parts
 * to compare afterwards.
 */
#include "tests/blocks/block_oracles.h"

#include <fstream>
#include <regex>
#include <vector>

namespace quorvex::testing {

std::string FsckFindings(const std::string& floppyImage, std::uint32_t clusters) {
  const CommandOutput fsck = RunCommand({"fsck.fat", "-n", floppyImage});
  std::string text = fsck.output;
  // Drops the version banner line. If it had no newline, npos + 1 wraps to 0 and the whole text is
  // kept.
  if (text.starts_with("fsck.fat ")) text = text.substr(text.find('\n') + 1);
  // The label entry's name is padded with zero bytes, which fsck.fat takes for invalid.
  static const std::regex labelNote(
      "^Volume label '[^']*' stored in root directory is not valid\\.\n  Auto-removing label\\.\n\n"
      "Leaving filesystem unchanged\\.\n");
  const std::string withoutNote = std::regex_replace(text, labelNote, "", std::regex_constants::format_first_only);
  // The label note changes the expected exit code: fsck.fat exits 1 when it has something to
  // correct, and 0 otherwise.
  const bool noted = withoutNote != text;
  const std::string prefix = CheckerPath(floppyImage) + ": ";
  const std::regex summary("\\d+ files, \\d+/" + std::to_string(clusters) + " clusters\n");
  // The summary must match all that follows the path, so one extra line of findings makes the
  // result not clean.
  const bool clean = withoutNote.starts_with(prefix) && std::regex_match(withoutNote.substr(prefix.size()), summary);
  if (clean && fsck.exitCode == (noted ? 1 : 0)) return {};
  return "fsck.fat exit " + std::to_string(fsck.exitCode) + ":\n" + fsck.output;
}

void CutBlock(const std::string& image, std::uint64_t startSector, std::uint32_t sectors, const std::string& out) {
  std::vector<char> bytes(std::size_t{sectors} * 512);
  std::ifstream input(image, std::ios::binary);
  input.seekg(static_cast<std::streamoff>(startSector * 512));
  input.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadFileSectors(const std::string& path, std::uint64_t startSector, std::uint64_t sectors) {
  std::vector<std::uint8_t> bytes(sectors * 512);
  std::ifstream input(path, std::ios::binary);
  input.seekg(static_cast<std::streamoff>(startSector * 512));
  input.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A read that runs past the end of the file gives back only the bytes that were there.
  bytes.resize(static_cast<std::size_t>(input.gcount()));
  return bytes;
}

void PatchFile(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  // Opening for both in and out keeps the existing contents; out alone would truncate the file.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> MbrSector(std::uint8_t type, std::uint32_t start, std::uint32_t length) {
  std::vector<std::uint8_t> sector(512, 0);
  std::uint8_t* entry = sector.data() + 0x1BE;
  entry[4] = type;
  // Both fields are little-endian: start 2048 (0x800) is stored as 00 08 00 00.
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    entry[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

std::vector<std::uint8_t> Outside(const std::vector<std::uint8_t>& image, std::uint64_t first, std::uint64_t count) {
  // With first 2 and count 3, bytes 0 to 1023 and those from 2560 on are kept. The region must lie
  // within the image.
  std::vector<std::uint8_t> rest(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(first * 512));
  rest.insert(rest.end(), image.begin() + static_cast<std::ptrdiff_t>((first + count) * 512), image.end());
  return rest;
}

CommandOutput MdirAt(const std::string& image, std::uint64_t startSector) {
  return RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", image + "@@" + std::to_string(startSector * 512), "::"});
}

}  // namespace quorvex::testing
