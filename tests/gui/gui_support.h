// What the Qt tests share: answering the message boxes a page opens, as a user would, and
// waiting on the event loop.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quorvex::testing {

struct SeenBox {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool onGuiThread = true;  // boxes belong to the GUI thread, whoever asked
};

// Watches for modal message boxes and presses a button in each: the next one scripted, or
// the box's default button.
class BoxAnswerer {
 public:
  BoxAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  void Script(std::vector<QMessageBox::StandardButton> answers) { answers_.assign(answers.begin(), answers.end()); }
  const std::vector<SeenBox>& Seen() const { return seen_; }

 private:
  void Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A guarded pointer: a new box may be made at the address of one already answered.
    if (box == nullptr || box == answered_.data()) return;
    answered_ = box;
    seen_.push_back({box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                     box->thread() == QApplication::instance()->thread()});
    QAbstractButton* button = box->defaultButton();
    if (!answers_.empty()) {
      button = box->button(answers_.front());
      answers_.pop_front();
    }
    if (button != nullptr) button->click();
  }

  QTimer timer_;
  QPointer<QMessageBox> answered_;
  std::deque<QMessageBox::StandardButton> answers_;
  std::vector<SeenBox> seen_;
};

// Runs the event loop until `done` holds; false after the timeout.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace quorvex::testing
