// Booting disk images headless in qemu-system-i386 and reading back what they show.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::testing {

inline constexpr const char* kQemu = "qemu-system-i386";

enum class Attachment { Floppy, IdeDisk, UsbXhci, UsbEhci };

// The logical geometry the BIOS reports for an IDE disk (INT 13h AH=08h).
struct BiosGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectorsPerTrack = 0;
};

struct Machine {
  Attachment attachment = Attachment::Floppy;
  std::optional<BiosGeometry> ideGeometry;  // else the BIOS's own choice
};

struct BootResult {
  std::string screen;        // the 80x25 text page, one line per row, trailing blanks cut
  std::string debugConsole;  // what the guest wrote to port E9h
  bool guestExited = false;  // the guest ended the emulator through the exit device
  bool timedOut = false;
  double seconds = 0;  // wall time from start to the result
  std::string error;   // set when the emulator could not be run or watched

  // Everything a failing assertion should show.
  std::string Describe() const;
};

// Boots `image` (attached with snapshot=on, so the file is never changed) and stops at
// the first of: a debug-console line "PASS" or "FAIL", the guest ending the emulator,
// `screenText` on the screen (when not empty), a screen that stays unchanged for three
// seconds, the deadline. The emulator is killed at the end. Sockets, logs and screen
// dumps go to `workDirectory`.
BootResult BootImage(const std::filesystem::path& image, const Machine& machine,
                     const std::filesystem::path& workDirectory, std::string_view screenText = {},
                     std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Sector-level access to an image file.
std::vector<std::uint8_t> ReadImageSector(const std::filesystem::path& image, std::uint64_t sector);
void WriteImageBytes(const std::filesystem::path& image, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes);

}  // namespace quorvex::testing
