// What every page's logic asks of its controls, and what the sheet asks of every page,
// apart from any toolkit. Like app/texts.h and app/message_box.h this depends on nothing
// (the drive list is only named), so the pages below app/ in the layering may use it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/message_box.h"

namespace quorvex {

class DriveListView;  // discovery/drive_list.h

// Device notifications as a page hears of them; only arrivals and complete removals
// make a page refresh.
enum class DeviceChange { Arrival, RemovalComplete, Other };

// A page's controls, addressed by their identifiers (1032, 1037, ...). A front end finds
// each control by its identifier; the kind of control decides what a call means (the
// caption of a button or label, the text of an edit field, the title of a group).
//
// Calls marked "page thread" are made only on the thread that runs the page. A worker
// uses only PostToPage: it is handed a request filled on the page thread and posts its
// progress and its end back (app/job_runner.h).
class PageView {
 public:
  virtual ~PageView() = default;

  // Page thread.
  virtual void SetText(int control, std::string_view text) = 0;
  virtual std::string GetText(int control) = 0;
  virtual void SetEnabled(int control, bool enabled) = 0;
  virtual bool IsEnabled(int control) = 0;
  virtual void SetChecked(int control, bool checked) = 0;
  virtual bool IsChecked(int control) = 0;
  // Lists of choices (combo boxes): entries in the order added, unless the control sorts.
  virtual void AddChoice(int control, std::string_view text) = 0;
  // An index that names no entry leaves none chosen.
  virtual void SelectChoice(int control, int index) = 0;
  // -1 when no entry is chosen (text typed into an editable list that matches no entry).
  virtual int SelectedChoice(int control) = 0;
  virtual void LimitText(int control, int characters) = 0;
  // The page's drive list: entry i is record i of the page's table.
  virtual DriveListView& DriveList(int control) = 0;
  // Arrival and removal notifications reach the page from registration until
  // unregistration.
  virtual void RegisterDeviceNotifications() = 0;
  virtual void UnregisterDeviceNotifications() = 0;

  // Page thread. A message box owned by the page; returns the button pressed once the user
  // has closed it.
  virtual MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                    MessageButtons buttons = MessageButtons::Ok) = 0;
  // Any thread. Runs `call` later on the page thread; calls run in the order they were
  // posted. This is how a worker's progress and end reach its page.
  virtual void PostToPage(std::function<void()> call) = 0;
};

// What the sheet tells a page. A page exists from its first showing until the sheet
// closes; it is destroyed only while no job of its own runs.
class SheetPageLogic {
 public:
  virtual ~SheetPageLogic() = default;

  virtual void Initialise() = 0;
  virtual void Shown() = 0;
  virtual void Hidden() = 0;
  // The sheet's window became active or inactive while the page was the current one.
  virtual void Activated() = 0;
  virtual void Deactivated() = 0;
  // A job of the page runs: the sheet must not close.
  virtual bool JobRunning() const = 0;
  // Closing: true when the page let go (it no longer hears of devices); false while a
  // job runs, when nothing happens.
  virtual bool Cancel() = 0;
};

// A page with no logic yet: it shows, hides and closes.
class EmptyPageLogic final : public SheetPageLogic {
 public:
  void Initialise() override {}
  void Shown() override {}
  void Hidden() override {}
  void Activated() override {}
  void Deactivated() override {}
  bool JobRunning() const override { return false; }
  bool Cancel() override { return true; }
};

}  // namespace quorvex
