/*
 * Builds the window object for a sheet page and turns the dialog's messages into events of that
 * page's logic. MakePageWindow picks the class by dialog template; each constructor makes the view
 * first, then any helper that works over the view, and last the logic, which gets a reference to
 * one of them. Messages enter through overrides such as Command, Notify and Timer, are sifted by
 * control identifier and notification code, and leave as calls on `logic_`. What the logic uses
 * must outlive it, so the order of construction and teardown matters throughout.
 */
#include "gui/win32/win32_pages.h"

#include <commctrl.h>

#include "app/block_files_page.h"
#include "app/sheet.h"
#include "blocks/enhanced_page.h"
#include "fat16/usb_format_page.h"
#include "gui/win32/win32_block_files_view.h"
#include "gui/win32/win32_enhanced_controls.h"
#include "standard/standard_page.h"

namespace quorvex::win32 {
namespace {

// A page window whose logic is `Logic`: the sheet's calls are handed on as they come.
template <typename Logic>
class LogicWindow : public PageWindow {
 public:
  using PageWindow::PageWindow;

  void Initialise() override { logic_->Initialise(); }
  void Shown() override { logic_->Shown(); }
  void Hidden() override { logic_->Hidden(); }
  void Activated() override { logic_->Activated(); }
  void Deactivated() override { logic_->Deactivated(); }
  bool JobRunning() const override { return logic_->JobRunning(); }
  bool Cancel() override { return logic_->Cancel(); }

  void DeviceChanged(DeviceChange change) override {
    // The view decides whether the page takes device changes at the moment; one that arrives while
    // it is not listening is dropped, not kept for later.
    if (view_->Listening()) logic_->DeviceChanged(change);
  }

 protected:
  // A choice made in a drop-down list is reported before its edit field shows it: the
  // page reads the list once the message has been handled.
  void AfterThisMessage(std::function<void()> call) { view_->PostToPage(std::move(call)); }

  // Empty until the derived constructor's body fills it, because the logic needs the finished
  // view. The forwarding methods above don't test for null, so every derived constructor must set
  // it.
  std::unique_ptr<Logic> logic_;
};

class StandardWindow final : public LogicWindow<StandardPage> {
 public:
  StandardWindow(HWND window, PageServices& services)
      : LogicWindow(std::make_unique<Win32PageView>(window, &services.relay)) {
    // Uses `view_`, not the constructor's argument: the view has already been moved into the base
    // class by the time this body runs.
    logic_ = std::make_unique<StandardPage>(*view_, services.host.Disks(), services.host.Filters(), services.clock);
  }

  void Command(int control, int code) override {
    switch (control) {
      case kStandard720K:
      case kStandard1200K:
      case kStandard1440K:
      case kStandardBootable:
      case kStandardStart:
        // The notification code has to be tested along with the control, since a button can report
        // more than clicks, such as focus changes when it has the BS_NOTIFY style.
        if (code == BN_CLICKED) logic_->Clicked(control);
        break;
      case kStandardDiskList:
        if (code == LBN_SELCHANGE) logic_->SelectionChanged(control);
        break;
      default:
        break;
    }
  }
};

class UsbFormatWindow final : public LogicWindow<UsbFormatPage> {
 public:
  UsbFormatWindow(HWND window, PageServices& services)
      : LogicWindow(std::make_unique<Win32PageView>(window, &services.relay)) {
    logic_ = std::make_unique<UsbFormatPage>(*view_, services.host.Disks(), services.host.Filters(), services.clock);
  }

  void Command(int control, int code) override {
    switch (control) {
      case kUsbStart:
      case kUsbFillBox:
      case kUsbBootable:
        if (code == BN_CLICKED) logic_->Clicked(control);
        break;
      case kUsbDiskList:
        if (code == LBN_SELCHANGE) logic_->SelectionChanged(control);
        break;
      case kUsbBootModeList:
        // A drop-down list has its own family of codes, so it can't simply join the list box case
        // above, even though both end in SelectionChanged.
        if (code == CBN_SELCHANGE) logic_->SelectionChanged(control);
        break;
      case kUsbVolumeLabelField:
      case kUsbRootField:
      case kUsbFillField:
        // Edit fields report focus with EN_SETFOCUS (0x0100) and drop-down lists with CBN_SETFOCUS
        // (3), hence two cases that lead to the same logic call.
        if (code == EN_SETFOCUS) logic_->FocusReceived(control);
        break;
      case kUsbClusterList:
      case kUsbFatCountList:
        if (code == CBN_SETFOCUS) logic_->FocusReceived(control);
        break;
      default:
        break;
    }
  }
};

class EnhancedWindow final : public LogicWindow<EnhancedPage> {
 public:
  EnhancedWindow(HWND window, PageServices& services)
      : LogicWindow(std::make_unique<Win32PageView>(window, &services.relay)),
        controls_(std::make_unique<Win32EnhancedControls>(*view_)) {
    // The logic works through `controls_`, which the initialiser list has already made over the
    // view. The callback captures nothing, so it doesn't depend on this window's lifetime.
    logic_ = std::make_unique<EnhancedPage>(*controls_,
                                            EnhancedPageServices{services.host.BlockDisks(), services.host.Blocks(),
                                                                 services.host.BlockService(),
                                                                 [] { RequestSheetAgain(); }, services.clock});
  }
  // `logic_` belongs to the base class and would by default be destroyed after `controls_`, a
  // member of this class. Resetting it here lets the logic go while the controls it refers to
  // still exist.
  ~EnhancedWindow() override { logic_.reset(); }

  void Command(int control, int code) override {
    switch (control) {
      case kEnhancedServiceBox:
      case kEnhancedPrevious:
      case kEnhancedNext:
      case kEnhancedGoTo:
      case kEnhancedIdentifierButton:
      case kEnhancedBootable:
      case kEnhancedFormat:
      case kEnhancedMake:
        if (code == BN_CLICKED) logic_->Clicked(control);
        break;
      case kEnhancedDiskList:
        if (code == LBN_SELCHANGE) logic_->SelectionChanged(control);
        break;
      case kEnhancedBlockList:
      case kEnhancedTypeList:
        // The call is posted to the page's window and run from there by PageProc. It captures
        // `this`, so it relies on the page object still being there when the posted message is
        // handled.
        if (code == CBN_SELCHANGE) AfterThisMessage([this, control] { logic_->SelectionChanged(control); });
        break;
      default:
        break;
    }
  }
  void Timer(UINT_PTR timer) override {
    if (timer == kLampTimer) logic_->LampTick();
  }
  bool DrawItem(const DRAWITEMSTRUCT& item) override { return controls_->DrawLamp(item); }

 private:
  // Made before the logic that uses them and gone after it (the destructor sees to that).
  std::unique_ptr<Win32EnhancedControls> controls_;
};

class BlockFilesWindow final : public LogicWindow<BlockFilesPage> {
 public:
  BlockFilesWindow(HWND window, PageServices& services)
      : LogicWindow(std::make_unique<Win32PageView>(window, &services.relay)),
        files_(std::make_unique<Win32BlockFilesView>(*view_, services.instance)) {
    logic_ = std::make_unique<BlockFilesPage>(*files_, BlockFilesServices{.source = services.host.Disks(),
                                                                          .service = services.host.Filters(),
                                                                          .hostFiles = services.host.HostFiles()});
  }
  // Same order as in EnhancedWindow: the logic holds a reference to `*files_`, so it must go
  // before that member does.
  ~BlockFilesWindow() override { logic_.reset(); }

  void Command(int control, int code) override {
    const HWND window = view_->Control(control);
    switch (control) {
      case kBlockFilesDiskList:
        // CB_GETCURSEL yields the zero-based row, or CB_ERR (-1) when nothing is selected; the
        // value is passed on unchecked, so DiskChosen and VolumeChosen can receive -1.
        if (code == CBN_SELCHANGE) logic_->DiskChosen(static_cast<int>(::SendMessageW(window, CB_GETCURSEL, 0, 0)));
        break;
      case kBlockFilesVolumeList:
        if (code == CBN_SELCHANGE) logic_->VolumeChosen(static_cast<int>(::SendMessageW(window, CB_GETCURSEL, 0, 0)));
        break;
      case kBlockFilesAdd:
        if (code == BN_CLICKED) logic_->AddClicked();
        break;
      case kBlockFilesSave:
        if (code == BN_CLICKED) logic_->SaveClicked();
        break;
      case kBlockFilesDelete:
        if (code == BN_CLICKED) logic_->DeleteClicked();
        break;
      case kBlockFilesMakeFolder:
        if (code == BN_CLICKED) logic_->MakeFolderClicked();
        break;
      default:
        break;
    }
  }
  void Notify(const NMHDR& header) override {
    // Other controls and other list notifications end here. The code test also makes the cast
    // below valid, because LVN_ITEMACTIVATE is sent with an NMITEMACTIVATE whose first member is
    // this header.
    if (header.idFrom != static_cast<UINT_PTR>(kBlockFilesList) || header.code != LVN_ITEMACTIVATE) return;
    const auto& activated = reinterpret_cast<const NMITEMACTIVATE&>(header);
    // An index of -1 means that no row was hit; row 0 is the first valid one.
    if (activated.iItem >= 0) logic_->RowOpened(activated.iItem);
  }
  void FilesDropped(const std::vector<std::string>& paths) override {
    // Dropping files follows the same rule as the Add button: while that button is disabled, the
    // drop is ignored.
    if (::IsWindowEnabled(view_->Control(kBlockFilesAdd))) logic_->FilesDropped(paths);
  }

 private:
  std::unique_ptr<Win32BlockFilesView> files_;
};

}  // namespace

// `window` must already exist, since the view is built over it. An unknown template gives null,
// which the caller has to expect.
std::unique_ptr<PageWindow> MakePageWindow(const SheetPage& page, HWND window, PageServices& services) {
  switch (page.dialogTemplate) {
    case kStandardPageTemplate:
      return std::make_unique<StandardWindow>(window, services);
    case kEnhancedPageTemplate:
      return std::make_unique<EnhancedWindow>(window, services);
    case kUsbFormatPageTemplate:
      return std::make_unique<UsbFormatWindow>(window, services);
    case kBlockFilesPageTemplate:
      return std::make_unique<BlockFilesWindow>(window, services);
    default:
      return nullptr;
  }
}

}  // namespace quorvex::win32
