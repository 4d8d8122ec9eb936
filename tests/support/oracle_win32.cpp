// The oracles for the Windows suites, which run under Wine: the checkers are the Linux
// programs (fsck.fat, mtools), started from the Windows side as Wine starts any Unix
// program, on the Linux paths of the files the suite wrote. Scratch folders therefore lie
// on Wine's Z: drive, the Linux root, where a Windows path has a Linux path of its own.
#include <windows.h>

#include <array>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/oracle.h"

namespace quorvex::testing {
namespace {

constexpr std::array kToolFolders{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};

bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// "Z:\tmp\x" is "/tmp/x" on the Linux side; other arguments pass as they are.
std::string LinuxArgument(const std::string& argument) {
  if (argument.size() < 3 || (argument[0] != 'Z' && argument[0] != 'z') || argument[1] != ':' || argument[2] != '\\') {
    return argument;
  }
  std::string path = argument.substr(2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string WindowsPathOfTool(const std::string& tool) {
  for (const char* folder : kToolFolders) {
    std::string path = std::string("Z:") + folder + "/" + tool;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path;
  }
  return {};
}

std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::filesystem::path BuiltProgram(const std::string& name) {
  char self[MAX_PATH + 1] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::string(self, length)).parent_path().parent_path() / (name + ".exe");
}

CommandOutput RunCommand(const std::vector<std::string>& argv) {
  CommandOutput result;
  if (argv.empty()) return result;
  // A Windows program of this build runs as it is, its arguments as they are.
  const bool windowsProgram = argv[0].ends_with(".exe");
  if (!windowsProgram && !UnderWine()) return result;
  const std::string program = windowsProgram ? argv[0] : WindowsPathOfTool(argv[0]);
  const std::string shell = windowsProgram ? std::string() : WindowsPathOfTool("sh");
  if (program.empty() || (!windowsProgram && shell.empty())) {
    result.exitCode = 127;
    return result;
  }
  // A Linux program's output does not reach a Windows pipe, and Wine cannot wait for a
  // Linux process: a shell puts the output in a file on the Linux side and then, moved into
  // place whole, a file with the exit code, which is waited for here.
  static std::atomic<unsigned> serial{0};
  const std::string outputName =
      "quorvex-oracle-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial++) + ".out";
  const std::string windowsOutput = "Z:\\tmp\\" + outputName;
  std::string commandLine;
  if (windowsProgram) {
    commandLine = Quoted(argv[0]);
  } else {
    commandLine = "sh -c " +
                  Quoted("out=$0; shift; \"$@\" >\"$out\" 2>&1; echo $? >\"$out.part\"; mv \"$out.part\" \"$out.code\"") +
                  " " + Quoted("/tmp/" + outputName) +
                  " sh " + Quoted(LinuxArgument(program));
  }
  for (std::size_t i = 1; i < argv.size(); ++i) {
    commandLine += " " + Quoted(windowsProgram ? argv[i] : LinuxArgument(argv[i]));
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return result;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nothing = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                       OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  const std::string started = windowsProgram ? program : shell;
  const bool ran = ::CreateProcessA(started.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                    &startup, &process) != 0;
  ::CloseHandle(writeEnd);
  if (nothing != INVALID_HANDLE_VALUE) ::CloseHandle(nothing);
  if (!ran) {
    ::CloseHandle(readEnd);
    return result;
  }
  std::array<char, 4096> chunk{};
  DWORD got = 0;
  while (::ReadFile(readEnd, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0) {
    result.output.append(chunk.data(), got);
  }
  ::CloseHandle(readEnd);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  result.exitCode = static_cast<int>(code);
  if (!windowsProgram) {
    const std::string codeFile = windowsOutput + ".code";
    for (int waited = 0; waited < 120000 && ::GetFileAttributesA(codeFile.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 5) {
      ::Sleep(5);
    }
    const std::vector<std::uint8_t> codeText = ReadWholeFile(codeFile);
    result.exitCode = codeText.empty() ? -1 : std::stoi(std::string(codeText.begin(), codeText.end()));
    ::DeleteFileA(codeFile.c_str());
    const std::vector<std::uint8_t> output = ReadWholeFile(windowsOutput);
    result.output.append(output.begin(), output.end());
    ::DeleteFileA(windowsOutput.c_str());
  }
  return result;
}

std::string CheckerPath(const std::string& path) { return LinuxArgument(path); }

bool ToolAvailable(const std::string& tool) { return UnderWine() && !WindowsPathOfTool(tool).empty(); }

ScratchDirectory::ScratchDirectory() {
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path base = UnderWine() ? std::filesystem::path("Z:\\tmp") : std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "quorvex-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount()) + "-" + std::to_string(serial++);
    const std::filesystem::path candidate = base / name;
    if (::CreateDirectoryA(candidate.string().c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no scratch folder could be made");
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvex::testing
