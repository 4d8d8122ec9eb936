// Host files on POSIX systems. The chosen folder is held open and every entry is made
// relative to it (openat, mkdirat, renameat) as one checked leaf, so no path is parsed
// again after the check; O_EXCL with O_NOFOLLOW refuses whatever the leaf already names,
// a link included, and a rename replaces a link itself, never its target.
#include "platform/image/host_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

namespace quorvex {
namespace {

constexpr int kCreateFlags = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Tries at a temporary name another process happens to hold.
constexpr int kTemporaryTries = 100;

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // 0, or the errno value of a failed close (whose data may then be lost).
  int Close() {
    if (fd_ < 0) return 0;
    const int closed = ::close(std::exchange(fd_, -1));
    return closed == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

HostFailure SystemFailure(int code) { return HostFailure{HostNameFault::None, code != 0 ? code : EIO}; }

// A name no disk entry can take: it starts with a dot the rule allows, but holds the
// process and a count, so two writers never meet on it.
std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  return ".quorvex-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
}

int SyncFolder(int folder) { return ::fsync(folder) == 0 ? 0 : errno; }

class PosixHostFile final : public HostFile {
 public:
  // `entry` is the name the bytes go to now: the leaf, or the temporary one of a replace.
  PosixHostFile(std::shared_ptr<const Descriptor> folder, Descriptor file, std::string entry, std::string leaf,
                bool replace)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        entry_(std::move(entry)),
        leaf_(std::move(leaf)),
        replace_(replace) {}

  ~PosixHostFile() override {
    if (committed_) return;
    static_cast<void>(file_.Close());  // its bytes are being thrown away
    ::unlinkat(folder_->Get(), entry_.c_str(), 0);
  }

  HostStatus Append(std::span<const std::uint8_t> bytes) override {
    if (failed_ != 0 || committed_) return SystemFailure(failed_ != 0 ? failed_ : EBADF);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(file_.Get(), bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return Fail(put < 0 ? errno : EIO);
      done += static_cast<std::size_t>(put);
    }
    return HostDone{};
  }

  HostStatus Commit() override {
    if (failed_ != 0 || committed_) return SystemFailure(failed_ != 0 ? failed_ : EBADF);
    if (::fsync(file_.Get()) != 0) return Fail(errno);
    if (const int closed = file_.Close(); closed != 0) return Fail(closed);
    if (replace_ && ::renameat(folder_->Get(), entry_.c_str(), folder_->Get(), leaf_.c_str()) != 0) return Fail(errno);
    if (replace_) {
      // The leaf now holds the new file and the old one is gone: nothing is left to remove,
      // whatever the folder's flush says.
      committed_ = true;
      if (const int synced = SyncFolder(folder_->Get()); synced != 0) return SystemFailure(synced);
      return HostDone{};
    }
    if (const int synced = SyncFolder(folder_->Get()); synced != 0) return Fail(synced);
    committed_ = true;
    return HostDone{};
  }

 private:
  HostFailure Fail(int code) {
    failed_ = code != 0 ? code : EIO;
    return SystemFailure(failed_);
  }

  std::shared_ptr<const Descriptor> folder_;
  Descriptor file_;
  std::string entry_;
  std::string leaf_;
  bool replace_;
  bool committed_ = false;
  int failed_ = 0;
};

class PosixHostFolder final : public HostFolder {
 public:
  explicit PosixHostFolder(Descriptor folder) : folder_(std::make_shared<Descriptor>(std::move(folder))) {}

  HostResult<std::unique_ptr<HostFile>> Create(std::string_view leaf, HostCreate how) override {
    if (const HostNameFault fault = CheckHostLeafName(leaf, HostNameRules::Posix); fault != HostNameFault::None) {
      return HostFailure{fault, 0};
    }
    const std::string name(leaf);
    const bool replace = how == HostCreate::Replace;
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
      const std::string entry = replace ? TemporaryName() : name;
      const int fd = ::openat(folder_->Get(), entry.c_str(), kCreateFlags, 0666);
      if (fd >= 0) {
        return std::unique_ptr<HostFile>(
            std::make_unique<PosixHostFile>(folder_, Descriptor(fd), entry, name, replace));
      }
      if (errno != EEXIST || !replace) return SystemFailure(errno);
    }
    return SystemFailure(EEXIST);
  }

  HostResult<std::unique_ptr<HostFolder>> MakeFolder(std::string_view leaf, bool existingTaken) override {
    if (const HostNameFault fault = CheckHostLeafName(leaf, HostNameRules::Posix); fault != HostNameFault::None) {
      return HostFailure{fault, 0};
    }
    const std::string name(leaf);
    bool made = true;
    if (::mkdirat(folder_->Get(), name.c_str(), 0777) != 0) {
      if (errno != EEXIST || !existingTaken) return SystemFailure(errno);
      made = false;
    }
    // O_NOFOLLOW: a link put there since, or there before, is refused (ELOOP).
    Descriptor opened(::openat(folder_->Get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!opened.IsOpen()) return SystemFailure(errno);
    if (made) {
      if (const int synced = SyncFolder(folder_->Get()); synced != 0) return SystemFailure(synced);
    }
    return std::unique_ptr<HostFolder>(std::make_unique<PosixHostFolder>(std::move(opened)));
  }

 private:
  // Shared with the files made in it, which remove their entries through it.
  std::shared_ptr<const Descriptor> folder_;
};

class PosixHostWriter final : public HostFileWriter {
 public:
  HostNameRules Rules() const override { return HostNameRules::Posix; }

  HostResult<std::unique_ptr<HostFolder>> OpenFolder(const std::filesystem::path& folder) override {
    Descriptor opened(::open(folder.c_str(), kFolderFlags));
    if (!opened.IsOpen()) return SystemFailure(errno);
    return std::unique_ptr<HostFolder>(std::make_unique<PosixHostFolder>(std::move(opened)));
  }
};

}  // namespace

HostFileWriter& SystemHostWriter() {
  static PosixHostWriter writer;
  return writer;
}

}  // namespace quorvex
