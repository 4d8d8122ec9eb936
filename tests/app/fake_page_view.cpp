/*
 * Keeps a page's controls in memory so tests can drive page code without a window. Control state
 * sits in maps keyed by control number, and several setters also append a line to the log, so a
 * test can check both the final state and the order of changes. Message boxes return at once with
 * scripted answers, while posted calls wait in a queue until the test runs them. The mutex covers
 * only the messages, answers and queue, so control state and the log belong to one thread at a
 * time.
 */
#include "tests/app/fake_page_view.h"

#include <algorithm>

namespace quorvex::testing {
namespace {

MessageAnswer FirstButton(MessageButtons buttons) {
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

}  // namespace

FakePageView::FakePageView() = default;

void FakePageView::SetText(int control, std::string_view text) {
  texts[control] = std::string(text);
  log.push_back("text " + std::to_string(control) + " " + std::string(text));
}

std::string FakePageView::GetText(int control) {
  const auto found = texts.find(control);
  return found == texts.end() ? std::string() : found->second;
}

void FakePageView::SetEnabled(int control, bool enabled) {
  // Stored inverted so that a control never set reads as enabled.
  disabled[control] = !enabled;
  log.push_back("enable " + std::to_string(control) + " " + (enabled ? "1" : "0"));
}

bool FakePageView::IsEnabled(int control) {
  const auto found = disabled.find(control);
  return found == disabled.end() || !found->second;
}

void FakePageView::SetChecked(int control, bool value) {
  // Checking a radio button clears its whole group first: with group 10, 11, 12 and 11 checked,
  // checking 12 leaves only 12. Unchecking leaves the others alone, and only the requested control
  // is logged.
  if (value && std::find(radioGroup_.begin(), radioGroup_.end(), control) != radioGroup_.end()) {
    for (const int other : radioGroup_) checked[other] = false;
  }
  checked[control] = value;
  log.push_back("check " + std::to_string(control) + " " + (value ? "1" : "0"));
}

bool FakePageView::IsChecked(int control) {
  const auto found = checked.find(control);
  return found != checked.end() && found->second;
}

void FakePageView::AddChoice(int control, std::string_view text) { choices[control].emplace_back(text); }

void FakePageView::SelectChoice(int control, int index) {
  const int count = static_cast<int>(choices[control].size());
  // With three choices, index 2 is kept but 3 becomes -1, which means no selection and leaves the
  // text unchanged.
  chosen[control] = index >= 0 && index < count ? index : -1;
  if (chosen[control] >= 0) texts[control] = choices[control][static_cast<std::size_t>(index)];
  log.push_back("choose " + std::to_string(control) + " " + std::to_string(chosen[control]));
}

int FakePageView::SelectedChoice(int control) {
  const auto found = chosen.find(control);
  return found == chosen.end() ? -1 : found->second;
}

void FakePageView::TypeIntoChoice(int control, std::string text) {
  texts[control] = std::move(text);
  // Typed text counts as no selection, even if it equals a listed choice.
  chosen[control] = -1;
}

void FakePageView::LimitText(int control, int characters) { limits[control] = characters; }

DriveListView& FakePageView::DriveList(int control) { return lists[control]; }

void FakePageView::RegisterDeviceNotifications() { ++registrations; }

void FakePageView::UnregisterDeviceNotifications() { ++unregistrations; }

MessageAnswer FakePageView::ShowMessage(std::string_view text, std::string_view title, MessageIcon icon,
                                        MessageButtons buttons) {
  const ShownMessage shown{std::string(text), std::string(title), icon, buttons, std::this_thread::get_id()};
  // Runs before the lock is taken, so the callback can call Answer or Messages without deadlock,
  // and answers it sets apply to this very message.
  if (onMessage) onMessage(shown);
  std::lock_guard lock(mutex_);
  messages_.push_back(shown);
  if (answers_.empty()) return FirstButton(buttons);
  const MessageAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void FakePageView::PostToPage(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  posted_.notify_all();
}

// Replaces any answers still unused; once they run out, ShowMessage falls back to FirstButton.
void FakePageView::Answer(std::vector<MessageAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
}

std::vector<ShownMessage> FakePageView::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> FakePageView::MessageTexts() {
  std::vector<std::string> result;
  for (const ShownMessage& message : Messages()) result.push_back(message.text);
  return result;
}

bool FakePageView::RunPosted(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
  }
  // The lock must be released by here, because RunQueued takes the same mutex.
  RunQueued();
  return true;
}

bool FakePageView::RunPostedUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // One deadline covers all the waits: with 100 ms, a call arriving at 60 ms leaves 40 ms for the
  // next.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RunQueued();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // Only a posted call wakes this wait, so done is checked again only after more work has run.
    if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
  }
}

void FakePageView::RunQueued() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked so the call can post more work, which this same loop then picks up.
    call();
  }
}

std::size_t FakePageView::Queued() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace quorvex::testing
