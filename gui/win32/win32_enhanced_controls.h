// The enhanced page's controls on its Win32 dialog: those every page has, the block list's
// entries, the eight lamps (owner-drawn statics painted with GDI), the lamp timer and the
// whole sheet, disabled while a job runs.
#pragma once

#include <windows.h>

#include <optional>

#include "blocks/enhanced_page.h"
#include "blocks/progress_lamp.h"
#include "gui/win32/win32_page_view.h"

namespace quorvex::win32 {

// The lamp timer's identifier on the page window.
inline constexpr UINT_PTR kLampTimer = 6;

class Win32EnhancedControls final : public EnhancedPageControls {
 public:
  explicit Win32EnhancedControls(Win32PageView& view) : view_(view) {}
  ~Win32EnhancedControls() override { StopLampTimer(); }

  void SetText(int control, std::string_view text) override { view_.SetText(control, text); }
  std::string GetText(int control) override { return view_.GetText(control); }
  void SetEnabled(int control, bool enabled) override { view_.SetEnabled(control, enabled); }
  bool IsEnabled(int control) override { return view_.IsEnabled(control); }
  void SetChecked(int control, bool checked) override { view_.SetChecked(control, checked); }
  bool IsChecked(int control) override { return view_.IsChecked(control); }
  void AddChoice(int control, std::string_view text) override { view_.AddChoice(control, text); }
  void SelectChoice(int control, int index) override { view_.SelectChoice(control, index); }
  int SelectedChoice(int control) override { return view_.SelectedChoice(control); }
  void LimitText(int control, int characters) override { view_.LimitText(control, characters); }
  DriveListView& DriveList(int control) override { return view_.DriveList(control); }
  void RegisterDeviceNotifications() override { view_.RegisterDeviceNotifications(); }
  void UnregisterDeviceNotifications() override { view_.UnregisterDeviceNotifications(); }
  MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                            MessageButtons buttons) override {
    return view_.ShowMessage(text, title, icon, buttons);
  }
  void PostToPage(std::function<void()> call) override { view_.PostToPage(std::move(call)); }

  void ClearChoices(int control) override;
  int ChoiceCount(int control) override;
  std::string ChoiceText(int control, int index) override;
  void ShowLamps(bool shown) override;
  void PaintLamps(const LampFrame& frame) override;
  void StartLampTimer(std::chrono::milliseconds period) override;
  void StopLampTimer() override;
  void SetSheetEnabled(bool enabled) override;

  // WM_DRAWITEM of a lamp: its last frame, nothing before the first. True when it was one.
  bool DrawLamp(const DRAWITEMSTRUCT& item) const;

 private:
  Win32PageView& view_;
  std::optional<LampFrame> frame_;
  bool timing_ = false;
};

}  // namespace quorvex::win32
