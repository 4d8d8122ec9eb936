// Raw disks need root. Started by a normal user, the installed program runs itself again
// through pkexec under the polkit action installed with it (which lets the run keep the
// display), as desktop partition editors do. No Qt here: this runs before the
// application exists.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvex::gui {

struct ElevationFacts {
  bool root = false;
  bool startedByPkexec = false;  // PKEXEC_UID is set: this is the run pkexec made
  std::string program;           // this program's own file
  std::string installedProgram;  // the file the polkit action runs
  bool policyInstalled = false;
  std::string pkexec;            // empty: there is no pkexec
  std::string workingDirectory;
};

ElevationFacts ReadElevationFacts();

// The command that runs the program again as root, or nothing when it runs as it is: it is
// root already, pkexec started it, or it is not the installed program whose action polkit
// knows (a build tree's program runs as the user who started it). Image paths become
// absolute, as pkexec starts the program in root's home directory.
std::optional<std::vector<std::string>> ElevationCommand(const ElevationFacts& facts,
                                                         const std::vector<std::string>& arguments);

// Runs the command and waits for it. Its exit status; nothing when authentication was
// refused or failed, and the program then goes on without root (images work, disks are
// refused).
std::optional<int> RunElevated(const std::vector<std::string>& command);

// In the run pkexec made: goes to the directory of the run that asked for it, where the
// user keeps the DOS system files.
void FollowCallersDirectory();

}  // namespace quorvex::gui
