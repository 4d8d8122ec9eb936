// A page view that records what a page's logic does to its controls and answers its
// message boxes from a script. Workers post to it from their own threads: posting is
// locked, and posted calls wait in a queue until the test, playing the page's thread, runs
// them. One fake for every page: the enhanced page's controls add to it
// (tests/blocks/enhanced_fakes.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/page_view.h"
#include "discovery/drive_list.h"
#include "tests/app/shown_message.h"

namespace quorvex::testing {

// How a box with more than an OK button is answered once the script has run out.
enum class UnscriptedQuestions {
  FirstButton,  // as a user who presses Enter would
  Fail,         // the test fails; the box is answered No or Cancel
};

// `View` is PageView or an interface that extends it.
template <typename View>
class BasicFakePageView : public View {
 public:
  void SetText(int control, std::string_view text) override {
    texts[control] = std::string(text);
    log.push_back("text " + std::to_string(control) + " " + std::string(text));
  }
  std::string GetText(int control) override {
    const auto found = texts.find(control);
    return found == texts.end() ? std::string() : found->second;
  }
  void SetEnabled(int control, bool enabled) override {
    disabled[control] = !enabled;
    log.push_back("enable " + std::to_string(control) + " " + (enabled ? "1" : "0"));
  }
  bool IsEnabled(int control) override {
    const auto found = disabled.find(control);
    return found == disabled.end() || !found->second;
  }
  void SetChecked(int control, bool value) override {
    if (value && std::find(radioGroup_.begin(), radioGroup_.end(), control) != radioGroup_.end()) {
      for (const int other : radioGroup_) checked[other] = false;
    }
    checked[control] = value;
    log.push_back("check " + std::to_string(control) + " " + (value ? "1" : "0"));
  }
  bool IsChecked(int control) override {
    const auto found = checked.find(control);
    return found != checked.end() && found->second;
  }
  void AddChoice(int control, std::string_view text) override { choices[control].emplace_back(text); }
  void SelectChoice(int control, int index) override {
    const int count = static_cast<int>(choices[control].size());
    chosen[control] = index >= 0 && index < count ? index : -1;
    // A drop-down list shows the chosen entry in its field.
    if (chosen[control] >= 0) texts[control] = choices[control][static_cast<std::size_t>(index)];
    log.push_back("choose " + std::to_string(control) + " " + std::to_string(chosen[control]));
  }
  int SelectedChoice(int control) override {
    const auto found = chosen.find(control);
    return found == chosen.end() ? -1 : found->second;
  }
  void LimitText(int control, int characters) override { limits[control] = characters; }
  DriveListView& DriveList(int control) override { return lists[control]; }
  void RegisterDeviceNotifications() override { ++registrations; }
  void UnregisterDeviceNotifications() override { ++unregistrations; }

  MessageAnswer ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                            MessageButtons buttons) override {
    const ShownMessage shown{std::string(text), std::string(title), icon, buttons, std::this_thread::get_id()};
    if (onMessage) onMessage(shown);
    std::lock_guard lock(mutex_);
    messages_.push_back(shown);
    const bool question = buttons != MessageButtons::Ok;
    if (unscripted == UnscriptedQuestions::Fail) {
      // Only questions take answers from the script.
      if (!question) return MessageAnswer::Ok;
      if (answers_.empty()) {
        ADD_FAILURE() << "unexpected question: " << text;
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
      }
    } else if (answers_.empty()) {
      return FirstButton(buttons);
    }
    const MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  void PostToPage(std::function<void()> call) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(call));
    }
    posted_.notify_all();
  }

  // The script: answers given in turn (to every box, or with UnscriptedQuestions::Fail to
  // questions only).
  void Answer(std::vector<MessageAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  UnscriptedQuestions unscripted = UnscriptedQuestions::FirstButton;
  // Called inside ShowMessage before it answers (on the asking thread), e.g. to look at the
  // controls while the box is up.
  std::function<void(const ShownMessage&)> onMessage;

  // What was shown, in order. Safe while a worker runs.
  std::vector<ShownMessage> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> MessageTexts() {
    std::vector<std::string> result;
    for (const ShownMessage& message : Messages()) result.push_back(message.text);
    return result;
  }
  void ClearMessages() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  // Waits until a posted call is queued (false after the timeout), then runs every queued
  // call on the calling thread, including those they post.
  bool RunPosted(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
    }
    RunQueued();
    return true;
  }
  // Runs posted calls as they come until `done` holds (false after the timeout).
  bool RunPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      RunQueued();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      // A worker may change what `done` looks at without posting: look again now and then.
      posted_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !queue_.empty(); });
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }
  // Runs what is queued now, without waiting.
  void RunQueued() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
    }
  }
  std::size_t Queued() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // A radio group as the toolkit keeps it: checking one clears the others.
  void SetRadioGroup(std::vector<int> controls) { radioGroup_ = std::move(controls); }
  // The entry chosen by the user in an editable list becomes text that matches none.
  void TypeIntoChoice(int control, std::string text) {
    texts[control] = std::move(text);
    chosen[control] = -1;
  }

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
  static MessageAnswer FirstButton(MessageButtons buttons) {
    switch (buttons) {
      case MessageButtons::Ok:
      case MessageButtons::OkCancel:
        return MessageAnswer::Ok;
      case MessageButtons::RetryCancel:
        return MessageAnswer::Retry;
      case MessageButtons::YesNo:
        return MessageAnswer::Yes;
    }
    return MessageAnswer::Ok;
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::deque<MessageAnswer> answers_;
  std::vector<ShownMessage> messages_;
  std::vector<int> radioGroup_;
};

// The view of a page with only the controls every page has.
using FakePageView = BasicFakePageView<PageView>;

}  // namespace quorvex::testing
