// The one way a file leaves a volume for the host: a folder the user chose is opened, and
// every file or subfolder is made in it as one leaf whose name passed the host's rule
// (files/host_names.h), exclusively and never through a link at that leaf. A file is a
// stream (made, appended to, committed), so no file has to be held whole in memory; one
// not committed, or whose write failed, is removed when its object goes. A replace the
// user asked for puts a new file over the entry itself, never over a link's target, and
// the old file stays whole until the new one is.
//
// The platform implements it (platform/image: openat on POSIX, CreateFileW on Windows) and
// hands it out through its PlatformHost; the CLI and the pages call only this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "files/host_names.h"

namespace quorvex {

// Why a host write did not happen: the name refused (by the rule, or found outside the
// folder), or the errno value of the failed system call (never 0 then).
struct HostFailure {
  HostNameFault name = HostNameFault::None;
  int systemError = 0;
  bool NameRefused() const noexcept { return name != HostNameFault::None; }
};

// A value or the failure. Asking a failure for its value, or a success for its failure,
// is a programming fault and stops the program.
template <typename T>
class [[nodiscard]] HostResult {
 public:
  HostResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  HostResult(HostFailure failure) : state_(std::in_place_index<1>, failure) {}

  bool IsOk() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return IsOk(); }
  const HostFailure& Failure() const { return std::get<1>(state_); }
  T& Value() & { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }

 private:
  std::variant<T, HostFailure> state_;
};

struct HostDone {};
using HostStatus = HostResult<HostDone>;

// A file being made. Gone uncommitted (or after a failure): the new bytes are removed and
// whatever the leaf named before is as it was.
class HostFile {
 public:
  virtual ~HostFile() = default;
  // Any size; after one failure every later call fails.
  [[nodiscard]] virtual HostStatus Append(std::span<const std::uint8_t> bytes) = 0;
  // Makes the bytes durable, then the entry (the new name, or the replace), then the
  // folder's change; only then done.
  [[nodiscard]] virtual HostStatus Commit() = 0;
};

enum class HostCreate : std::uint8_t {
  New,      // refused (EEXIST) when the leaf names anything, a dangling link included
  Replace,  // made beside the leaf under a temporary name, then renamed over the entry
};

// An open folder of the host. Entries are only ever made as leaves inside it.
class HostFolder {
 public:
  virtual ~HostFolder() = default;
  [[nodiscard]] virtual HostResult<std::unique_ptr<HostFile>> Create(std::string_view leaf, HostCreate how) = 0;
  // The leaf as a new folder inside this one, opened (a copy of a folder goes on in it);
  // with `existingTaken` a folder already there is opened instead, never through a link.
  [[nodiscard]] virtual HostResult<std::unique_ptr<HostFolder>> MakeFolder(std::string_view leaf,
                                                                           bool existingTaken = false) = 0;
};

class HostFileWriter {
 public:
  virtual ~HostFileWriter() = default;
  // The names this system's folders take.
  virtual HostNameRules Rules() const = 0;
  // The folder the user chose (a link to a folder is followed: the user named it).
  [[nodiscard]] virtual HostResult<std::unique_ptr<HostFolder>> OpenFolder(const std::filesystem::path& folder) = 0;
};

// Create, one Append, Commit: a file whose bytes are at hand.
[[nodiscard]] inline HostStatus WriteHostFile(HostFolder& folder, std::string_view leaf, HostCreate how,
                                              std::span<const std::uint8_t> bytes) {
  HostResult<std::unique_ptr<HostFile>> made = folder.Create(leaf, how);
  if (!made) return made.Failure();
  if (HostStatus appended = made.Value()->Append(bytes); !appended) return appended;
  return made.Value()->Commit();
}

}  // namespace quorvex
