/*
 * Turns Windows device broadcasts into calls on the sink. The constructor starts the thread and
 * waits on a promise until Run reports either a working registration or an errno value. From then
 * on WatcherProcedure calls the sink on the watcher's thread, so the sink must accept calls from
 * there and outlive the watcher. The destructor posts WM_CLOSE to end the message loop and joins
 * the thread.
 */
#include "platform/win32/device_watcher.h"

#include <windows.h>
#include <dbt.h>

#include <string>

#include "platform/image/image_backend.h"
#include "platform/win32/win32_codes.h"

namespace quorvex::win32 {
namespace {

constexpr const char* kWindowClass = "QuorvexDeviceWatcher";

GUID VolumeInterfaceGuid() {
  GUID guid{};
  guid.Data1 = kGuidDevinterfaceVolume.data1;
  guid.Data2 = kGuidDevinterfaceVolume.data2;
  guid.Data3 = kGuidDevinterfaceVolume.data3;
  for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = kGuidDevinterfaceVolume.data4[i];
  return guid;
}

LRESULT CALLBACK WatcherProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
    auto* sink = reinterpret_cast<DeviceNotificationSink*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // The window's user data is zero until Run stores the sink there.
    if (sink != nullptr) {
      DeviceNotice notice;
      notice.kind = wParam == DBT_DEVICEARRIVAL ? DeviceEventKind::Arrival : DeviceEventKind::Removal;
      notice.action = wParam == DBT_DEVICEARRIVAL ? "DBT_DEVICEARRIVAL" : "DBT_DEVICEREMOVECOMPLETE";
      // Only an interface broadcast carries dbcc_name; for other kinds the header must not be
      // cast, and the notice goes out without a node.
      if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        notice.node = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_name;
        notice.devType = "volume";
      }
      if (notice.kind == DeviceEventKind::Arrival) {
        sink->DeviceArrived(notice);
      } else {
        sink->DeviceRemoved(notice);
      }
    }
    return TRUE;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

DeviceWatcher::DeviceWatcher(DeviceNotificationSink& sink) : sink_(sink) {
  std::promise<int> started;
  std::future<int> answer = started.get_future();
  // `started` is a local of this constructor, so Run sets it once on each path and does not touch
  // it afterwards.
  thread_ = std::thread([this, &started] { Run(started); });
  startError_ = answer.get();
  if (startError_ != 0) thread_.join();
}

DeviceWatcher::~DeviceWatcher() {
  // After a failed start the constructor has already joined the thread, and there is no window to
  // post to.
  if (!thread_.joinable()) return;
  ::PostMessageA(reinterpret_cast<HWND>(window_), WM_CLOSE, 0, 0);
  thread_.join();
}

void DeviceWatcher::Run(std::promise<int>& started) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WatcherProcedure;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassA(&windowClass);  // a second watcher finds the class there already
  // A message-only window gets no general broadcasts, so the registration below is what brings the
  // notifications in.
  const HWND window = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr);
  if (window == nullptr) {
    started.set_value(ErrnoOfWin32Error(::GetLastError()));
    return;
  }
  ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&sink_));
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = VolumeInterfaceGuid();
  const HDEVNOTIFY registration = ::RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (registration == nullptr) {
    // The error is read before DestroyWindow, which may overwrite it.
    const int error = ErrnoOfWin32Error(::GetLastError());
    ::DestroyWindow(window);
    started.set_value(error);
    return;
  }
  // Stored before the promise is set: the constructor's wait on the future makes the handle
  // visible to the destructor without a lock.
  window_ = reinterpret_cast<std::uintptr_t>(window);
  started.set_value(0);
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    // WM_CLOSE is caught before dispatch. The default procedure would only destroy the window, and
    // with no WM_QUIT posted GetMessageA would go on waiting.
    if (message.message == WM_CLOSE) break;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  ::UnregisterDeviceNotification(registration);
  ::DestroyWindow(window);
}

}  // namespace quorvex::win32
