/*
 * Runs external programs and captures what they print, locates programs, and provides a temporary
 * directory tied to an object's lifetime.
 */
#include "tests/support/oracle.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvex::testing {

CommandOutput RunCommand(const std::vector<std::string>& argv) {
  CommandOutput result;
  int pipeFds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the new program; the dup2 copies on 1
  // and 2 lack that flag and stay open.
  if (argv.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return result;
  }
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::array<char, 4096> chunk{};
  ssize_t got = 0;
  // The loop ends once all write ends are closed, which is why the parent closed its own. Reading
  // comes before waitpid, since a child blocked on a full pipe would never exit.
  while ((got = ::read(pipeFds[0], chunk.data(), chunk.size())) > 0) {
    result.output.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by signal 9 becomes 137, as in a shell; 127 can mean that execvp failed.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::filesystem::path BuiltProgram(const std::string& name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // Goes up two levels: from /b/tests/t to /b/name.
  return self.parent_path().parent_path() / name;
}

std::string CheckerPath(const std::string& path) { return path; }

bool ToolAvailable(const std::string& tool) {
  for (const char* dir : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + tool;
    if (::access(path.c_str(), X_OK) == 0) return true;
  }
  return false;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvex::testing
