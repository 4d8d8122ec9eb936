// Host files on Windows, through the wide calls: a leaf that passed the Windows rule is
// turned from UTF-8 into UTF-16 and joined to the final path of the chosen folder's open
// handle ("\\?\C:\..."), made with CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT so that
// whatever the leaf names already, a link included, is refused and never followed, and the
// new file's own final path is checked to lie in that folder before a byte is written. A
// replace writes a temporary file beside the leaf and moves it over the entry
// (MoveFileExW replaces a link itself, not its target). As image_file_win32.cpp does, the
// calls are made here directly.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/image/host_writer.h"
#include "platform/image/image_backend.h"

namespace quorvex {
namespace {

// Tries at a temporary name another process happens to hold.
constexpr int kTemporaryTries = 100;
// The most one WriteFile call is given.
constexpr std::size_t kWriteChunk = std::size_t{1} << 30;

HostFailure Win32Failure(DWORD error) {
  return HostFailure{HostNameFault::None, error != 0 ? ErrnoOfWin32Error(error) : EIO};
}

// UTF-8 as the wide calls take it; nothing for bytes that are not UTF-8.
std::optional<std::wstring> WideOf(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length) != length) {
    return std::nullopt;
  }
  return wide;
}

// Where an open handle's file or folder is now, as "\\?\C:\folder\name", without a
// trailing backslash (a drive's root has one).
std::optional<std::wstring> FinalPathOf(HANDLE handle, DWORD& error) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = ::GetLastError();
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(static_cast<std::size_t>(length) + 1);  // the length asked for counts the terminator
  }
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() > static_cast<std::size_t>(INT_MAX) || b.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether the final path of `entry` lies directly in the folder whose final path is `folder`.
bool DirectlyIn(HANDLE entry, const std::wstring& folder, DWORD& error) {
  const std::optional<std::wstring> path = FinalPathOf(entry, error);
  if (!path) return false;
  const std::size_t slash = path->rfind(L'\\');
  return slash != std::wstring::npos && SamePath(path->substr(0, slash), folder);
}

// A name no disk entry can take: it starts with a dot the rule allows, but holds the
// process and a count, so two writers never meet on it.
std::wstring TemporaryName() {
  static std::atomic<unsigned> counter{0};
  return L".quorvex-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1)) +
         L".part";
}

class Win32HostFile final : public HostFile {
 public:
  // `entry` is the path the bytes go to now: the leaf's, or the temporary one of a replace.
  Win32HostFile(HANDLE handle, std::wstring entry, std::wstring leaf, bool replace)
      : handle_(handle), entry_(std::move(entry)), leaf_(std::move(leaf)), replace_(replace) {}

  ~Win32HostFile() override {
    if (committed_) return;
    if (handle_ != INVALID_HANDLE_VALUE) {
      // Deleted through the handle: exactly the file made here, whatever its path names now.
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      const bool marked =
          ::SetFileInformationByHandle(handle_, FileDispositionInfo, &disposition, sizeof disposition) != 0;
      ::CloseHandle(handle_);
      if (marked) return;
    }
    ::DeleteFileW(entry_.c_str());
  }

  HostStatus Append(std::span<const std::uint8_t> bytes) override {
    if (failed_ != 0 || committed_) return Win32Failure(failed_ != 0 ? failed_ : ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD asked = static_cast<DWORD>(std::min(bytes.size() - done, kWriteChunk));
      DWORD put = 0;
      if (!::WriteFile(handle_, bytes.data() + done, asked, &put, nullptr)) return Fail(::GetLastError());
      if (put == 0) return Fail(ERROR_WRITE_FAULT);
      done += put;
    }
    return HostDone{};
  }

  HostStatus Commit() override {
    if (failed_ != 0 || committed_) return Win32Failure(failed_ != 0 ? failed_ : ERROR_INVALID_HANDLE);
    if (!::FlushFileBuffers(handle_)) return Fail(::GetLastError());
    // The entry is made durable with the file; a closed handle leaves the path to remove it by.
    const bool closed = ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    if (!closed) return Fail(::GetLastError());
    if (replace_ && !::MoveFileExW(entry_.c_str(), leaf_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(::GetLastError());
    }
    committed_ = true;
    return HostDone{};
  }

 private:
  HostFailure Fail(DWORD error) {
    failed_ = error != 0 ? error : ERROR_WRITE_FAULT;
    return Win32Failure(failed_);
  }

  HANDLE handle_;
  std::wstring entry_;
  std::wstring leaf_;
  bool replace_;
  bool committed_ = false;
  DWORD failed_ = 0;
};

class Win32HostFolder final : public HostFolder {
 public:
  explicit Win32HostFolder(HANDLE handle) : handle_(handle) {}
  ~Win32HostFolder() override { ::CloseHandle(handle_); }
  Win32HostFolder(const Win32HostFolder&) = delete;
  Win32HostFolder& operator=(const Win32HostFolder&) = delete;

  HostResult<std::unique_ptr<HostFile>> Create(std::string_view leaf, HostCreate how) override {
    std::wstring folder;
    std::wstring wideLeaf;
    if (const std::optional<HostFailure> refused = Place(leaf, folder, wideLeaf)) return *refused;
    const bool replace = how == HostCreate::Replace;
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
      const std::wstring entry = folder + L"\\" + (replace ? TemporaryName() : wideLeaf);
      const HANDLE handle = ::CreateFileW(entry.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        if (replace && taken) continue;
        return Win32Failure(error);
      }
      // Owned from here: a refusal below removes it again.
      auto file = std::make_unique<Win32HostFile>(handle, entry, folder + L"\\" + wideLeaf, replace);
      DWORD error = 0;
      if (!DirectlyIn(handle, folder, error)) {
        if (error != 0) return Win32Failure(error);
        return HostFailure{HostNameFault::OutsideFolder, 0};
      }
      return std::unique_ptr<HostFile>(std::move(file));
    }
    return Win32Failure(ERROR_FILE_EXISTS);
  }

  HostResult<std::unique_ptr<HostFolder>> MakeFolder(std::string_view leaf, bool existingTaken) override {
    std::wstring folder;
    std::wstring wideLeaf;
    if (const std::optional<HostFailure> refused = Place(leaf, folder, wideLeaf)) return *refused;
    const std::wstring path = folder + L"\\" + wideLeaf;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_ALREADY_EXISTS || !existingTaken) return Win32Failure(error);
    }
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Win32Failure(::GetLastError());
    auto opened = std::make_unique<Win32HostFolder>(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return Win32Failure(::GetLastError());
    // A link (a junction, a symbolic link) is never gone through, nor a file taken for a folder.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return HostFailure{HostNameFault::None, ELOOP};
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return HostFailure{HostNameFault::None, ENOTDIR};
    DWORD error = 0;
    if (!DirectlyIn(handle, folder, error)) {
      if (error != 0) return Win32Failure(error);
      return HostFailure{HostNameFault::OutsideFolder, 0};
    }
    return std::unique_ptr<HostFolder>(std::move(opened));
  }

 private:
  // The leaf checked and made wide, and where the folder is now; a failure otherwise.
  std::optional<HostFailure> Place(std::string_view leaf, std::wstring& folder, std::wstring& wideLeaf) const {
    if (const HostNameFault fault = CheckHostLeafName(leaf, HostNameRules::Windows); fault != HostNameFault::None) {
      return HostFailure{fault, 0};
    }
    std::optional<std::wstring> wide = WideOf(leaf);
    if (!wide) return HostFailure{HostNameFault::NotUnicode, 0};
    DWORD error = 0;
    std::optional<std::wstring> path = FinalPathOf(handle_, error);
    if (!path) return Win32Failure(error);
    folder = std::move(*path);
    wideLeaf = std::move(*wide);
    return std::nullopt;
  }

  HANDLE handle_;
};

class Win32HostWriter final : public HostFileWriter {
 public:
  HostNameRules Rules() const override { return HostNameRules::Windows; }

  HostResult<std::unique_ptr<HostFolder>> OpenFolder(const std::filesystem::path& folder) override {
    const HANDLE handle =
        ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Win32Failure(::GetLastError());
    auto opened = std::make_unique<Win32HostFolder>(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return Win32Failure(::GetLastError());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return HostFailure{HostNameFault::None, ENOTDIR};
    return std::unique_ptr<HostFolder>(std::move(opened));
  }
};

}  // namespace

HostFileWriter& SystemHostWriter() {
  static Win32HostWriter writer;
  return writer;
}

}  // namespace quorvex
