// Quorvex.exe: the property sheet on Windows.
//
// One command-line option, --image FILE (repeatable): the file is listed as a USB disk, so
// that an image can be prepared like a stick and tests can drive the real program. Nothing
// else is configured from outside. The manifest asks for administrator rights.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/sheet.h"
#include "app/texts.h"
#include "disk/volume_probe.h"
#include "gui/win32/device_relay.h"
#include "gui/win32/win32_sheet.h"
#include "gui/win32/win32_sheet_host.h"
#include "gui/win32/win32_text.h"
#include "platform/image/image_backend.h"

namespace {

// A path for the image host, which opens files through the ANSI calls: in the system's
// code page.
std::string AnsiPath(const std::wstring& path) {
  const int length = ::WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) ::WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, ansi.data(), length, nullptr, nullptr);
  return ansi;
}

// The path as it was given, back from the system's code page.
std::wstring WidePath(const std::string& ansi) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length - 1 : 0), L'\0');
  if (length > 1) ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), length);
  return wide;
}

struct LocalFreeDeleter {
  void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};

// The images named on the command line; false for anything else given there.
bool ReadArguments(std::vector<std::string>& images) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!arguments) return false;
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = arguments.get()[i];
    if (argument == L"--image" && i + 1 < count) {
      images.push_back(AnsiPath(arguments.get()[++i]));
    } else if (argument.rfind(L"--image=", 0) == 0) {
      images.push_back(AnsiPath(argument.substr(8)));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command*/, int /*show*/) {
  quorvex::SetLanguageFlag(quorvex::kEnglish);
  std::vector<std::string> images;
  if (!ReadArguments(images)) {
    ::MessageBoxW(nullptr, L"usage: Quorvex.exe [--image FILE]...", L"Quorvex.exe", MB_ICONERROR | MB_OK);
    return 2;
  }
  // An image that is no file (a pipe, NUL, CON, a folder) is refused here, never opened.
  for (const std::string& image : images) {
    if (const int refused = quorvex::RefusalOfImageFile(image); refused != 0) {
      const std::wstring text = L"cannot open " + WidePath(image) + L": " +
                                quorvex::win32::Widen(quorvex::DescribeCommonOpenFailure(refused));
      ::MessageBoxW(nullptr, text.c_str(), L"Quorvex.exe", MB_ICONERROR | MB_OK);
      return 1;
    }
  }
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  // The folder chooser and dropped files want a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  int status = 0;
  {
    quorvex::win32::DeviceRelay relay;
    const std::unique_ptr<quorvex::PlatformHost> host = quorvex::win32::MakeSheetHost(std::move(images), relay);
    quorvex::win32::Win32SheetHost sheets(instance, *host, relay);
    status = quorvex::RunSheet(sheets);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return status;
}
