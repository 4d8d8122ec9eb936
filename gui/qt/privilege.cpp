/*
 * Decides whether the program should start again as root, does so, and brings the root run back to
 * the caller's directory. ReadElevationFacts collects what ElevationCommand decides on, and
 * RunElevated forks, runs the command and waits. An empty result from either means that the
 * present process carries on itself. FollowCallersDirectory acts in the new process and relies on
 * the first one still waiting, since it reads the parent's entries in /proc.
 */
#include "gui/qt/privilege.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#ifndef QUORVEX_INSTALLED_PROGRAM
#define QUORVEX_INSTALLED_PROGRAM "/usr/local/bin/quorvex"
#endif
#ifndef QUORVEX_POLICY_FILE
#define QUORVEX_POLICY_FILE "/usr/share/polkit-1/actions/io.quorvex.quorvex.policy"
#endif

namespace quorvex::gui {
namespace {

namespace fs = std::filesystem;

// pkexec's answers when it ran nothing: 126 the dialog was dismissed, 127 not authorised.
constexpr int kPkexecDismissed = 126;
// The child in RunElevated also exits with this when execv fails, so a command that cannot start
// counts as a refusal.
constexpr int kPkexecNotAuthorised = 127;

// With directory /home/u/work, "../a.img" becomes "/home/u/a.img". The dots are resolved in the
// text alone, without following links; an empty path stays empty.
std::string Absolute(const std::string& path, const std::string& directory) {
  if (path.empty() || fs::path(path).is_absolute()) return path;
  return (fs::path(directory) / path).lexically_normal().string();
}

std::string ReadLink(const std::string& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.string();
}

}  // namespace

ElevationFacts ReadElevationFacts() {
  ElevationFacts facts;
  facts.root = ::geteuid() == 0;
  facts.startedByPkexec = std::getenv("PKEXEC_UID") != nullptr;
  facts.program = ReadLink("/proc/self/exe");
  facts.installedProgram = QUORVEX_INSTALLED_PROGRAM;
  facts.policyInstalled = ::access(QUORVEX_POLICY_FILE, R_OK) == 0;
  for (const char* candidate : {"/usr/bin/pkexec", "/bin/pkexec"}) {
    if (::access(candidate, X_OK) == 0) {
      facts.pkexec = candidate;
      break;
    }
  }
  std::error_code error;
  facts.workingDirectory = fs::current_path(error).string();
  return facts;
}

std::optional<std::vector<std::string>> ElevationCommand(const ElevationFacts& facts,
                                                         const std::vector<std::string>& arguments) {
  if (facts.root || facts.startedByPkexec || facts.pkexec.empty() || !facts.policyInstalled) return std::nullopt;
  std::error_code error;
  // equivalent compares the files themselves, not their names, and gives false on an error, so a
  // missing installed program means no elevation.
  if (facts.program.empty() || !fs::equivalent(facts.program, facts.installedProgram, error)) return std::nullopt;

  std::vector<std::string> command{facts.pkexec, facts.installedProgram};
  constexpr std::string_view kImage = "--image";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Both spellings are rewritten: in /srv, "--image a.img" and "--image=a.img" each get
    // /srv/a.img. A last --image without a value passes through unchanged.
    if (argument == kImage && i + 1 < arguments.size()) {
      command.push_back(argument);
      command.push_back(Absolute(arguments[++i], facts.workingDirectory));
    } else if (argument.starts_with(std::string(kImage) + "=")) {
      command.push_back(std::string(kImage) + "=" +
                        Absolute(argument.substr(kImage.size() + 1), facts.workingDirectory));
    } else {
      command.push_back(argument);
    }
  }
  return command;
}

std::optional<int> RunElevated(const std::vector<std::string>& command) {
  if (command.empty()) return std::nullopt;
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(kPkexecNotAuthorised);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal handler can interrupt the wait, which then simply starts again.
    if (errno != EINTR) return std::nullopt;
  }
  // The shell's convention: a child ended by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  const int code = WEXITSTATUS(status);
  if (code == kPkexecDismissed || code == kPkexecNotAuthorised) return std::nullopt;
  return code;
}

void FollowCallersDirectory() {
  const char* user = std::getenv("PKEXEC_UID");
  if (user == nullptr || ::geteuid() != 0) return;
  // pkexec runs us in its own process, so our parent is the run that asked, waiting.
  const std::string parent = "/proc/" + std::to_string(::getppid());
  struct stat owner {};
  if (::stat(parent.c_str(), &owner) != 0 || std::to_string(owner.st_uid) != user) return;
  std::error_code error;
  // The directory is taken only from a parent running this same program; an unreadable link makes
  // the comparison false.
  if (!fs::equivalent(ReadLink(parent + "/exe"), ReadLink("/proc/self/exe"), error)) return;
  const std::string directory = ReadLink(parent + "/cwd");
  if (!directory.empty() && ::chdir(directory.c_str()) != 0) return;
}

}  // namespace quorvex::gui
