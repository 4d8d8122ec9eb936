// The enhanced-edition page on Qt widgets: its controls, the eight lamps, and the block
// services it works through (the Linux block view for USB disks, the image block filter
// for disk images).
#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "blocks/enhanced_page.h"
#include "blocks/progress_lamp.h"
#include "gui/qt/gui_host.h"
#include "gui/qt/hosted_page.h"
#include "gui/qt/qt_page_view.h"

namespace quorvex::gui {

// One lamp: a bordered box whose inside shows the last frame given to it.
class LampWidget final : public QFrame {
 public:
  explicit LampWidget(QWidget* parent);
  void ShowFrame(Rgb fill, bool outlined);
  // What the lamp shows now: nothing before its first frame.
  std::optional<std::pair<Rgb, bool>> Shown() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<std::pair<Rgb, bool>> shown_;
};

// The page's controls: those every page has through QtPageView, and the block list, the
// lamps and the sheet of this page.
class QtEnhancedControls final : public QObject, public EnhancedPageControls {
 public:
  // A child of `content`, gone with it; `view` outlives it.
  QtEnhancedControls(QWidget* content, QtPageView& view);

  void SetText(int control, std::string_view text) override { view_.SetText(control, text); }
  std::string GetText(int control) override { return view_.GetText(control); }
  void SetEnabled(int control, bool enabled) override { view_.SetEnabled(control, enabled); }
  bool IsEnabled(int control) override { return view_.IsEnabled(control); }
  void SetChecked(int control, bool checked) override { view_.SetChecked(control, checked); }
  bool IsChecked(int control) override { return view_.IsChecked(control); }
  void AddChoice(int control, std::string_view text) override { view_.AddChoice(control, text); }
  void SelectChoice(int control, int index) override { view_.SelectChoice(control, index); }
  int SelectedChoice(int control) override { return view_.SelectedChoice(control); }
  void LimitText(int control, int characters) override;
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

  // Called at each lamp tick.
  void OnLampTick(std::function<void()> tick) { tick_ = std::move(tick); }
  QTimer& LampTimer() { return timer_; }

 private:
  QPointer<QWidget> content_;
  QtPageView& view_;
  QTimer timer_;
  std::function<void()> tick_;
  // While the sheet is disabled: whether it had a palette of its own before.
  std::optional<bool> ownPalette_;
};

// Builds the page's controls inside `tab` (named 131) and its logic over `host`.
std::unique_ptr<HostedPage> BuildEnhancedPage(QWidget* tab, GuiHost& host);

}  // namespace quorvex::gui
