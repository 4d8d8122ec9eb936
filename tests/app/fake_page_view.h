// A page view that records what a page's logic does to its controls and answers its
// message boxes from a script. Workers call it from their own threads: the two calls made
// from any thread are locked, and posted calls wait in a queue until the test, playing the
// page's thread, runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/page_view.h"
#include "discovery/drive_list.h"
#include "tests/app/shown_message.h"

namespace quorvex::testing {

class FakePageView : public PageView {
 public:
  FakePageView();

  void SetText(int control, std::string_view text) override;
  std::string GetText(int control) override;
  void SetEnabled(int control, bool enabled) override;
  bool IsEnabled(int control) override;
  void SetChecked(int control, bool checked) override;
  bool IsChecked(int control) override;
  void AddChoice(int control, std::string_view text) override;
  void SelectChoice(int control, int index) override;
  int SelectedChoice(int control) override;
  void LimitText(int control, int characters) override;
  DriveListView& DriveList(int control) override;
  void RegisterDeviceNotifications() override;
  void UnregisterDeviceNotifications() override;
  MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                            MessageButtons buttons) override;
  void PostToPage(std::function<void()> call) override;

  // The script: answers given in turn; when it runs out, the first button of the box.
  void Answer(std::vector<MessageAnswer> answers);
  // Called inside ShowMessage before it answers (on the asking thread), e.g. to let a test
  // see that a worker waits.
  std::function<void(const ShownMessage&)> onMessage;

  // What was shown, in order. Safe while a worker runs.
  std::vector<ShownMessage> Messages();
  std::vector<std::string> MessageTexts();
  // Waits until a posted call is queued (false after the timeout), then runs every queued
  // call on the calling thread, including those they post.
  bool RunPosted(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs posted calls as they come until `done` holds (false after the timeout).
  bool RunPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs what is queued now, without waiting.
  void RunQueued();
  std::size_t Queued();

  // A radio group as the toolkit keeps it: checking one clears the others.
  void SetRadioGroup(std::vector<int> controls) { radioGroup_ = std::move(controls); }
  // The entry chosen by the user in an editable list becomes text that matches none.
  void TypeIntoChoice(int control, std::string text);

  // Controls as the page left them. Read on the page thread only.
  std::map<int, std::string> texts;
  std::map<int, bool> disabled;  // absent: enabled
  std::map<int, bool> checked;
  std::map<int, std::vector<std::string>> choices;
  std::map<int, int> chosen;
  std::map<int, int> limits;
  std::map<int, StoredDriveList> lists;
  int registrations = 0;
  int unregistrations = 0;
  bool Registered() const { return registrations > unregistrations; }
  // "text 1033 status hint", "enable 1032 0", ...: every control call in order.
  std::vector<std::string> log;

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::deque<MessageAnswer> answers_;
  std::vector<ShownMessage> messages_;
  std::vector<int> radioGroup_;
};

}  // namespace quorvex::testing
