// A page as the sheet holds it on Qt: its widgets inside the tab, their view, and its
// logic, torn down in that order's reverse once the events that reach the logic are cut.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <utility>

#include "app/page_view.h"
#include "gui/qt/qt_page_view.h"

namespace quorvex::gui {

// What the user and the system do on one page, as signals. Every connection that reaches a
// page's logic has this object as its receiver or context, so it is cut the moment the
// object goes; handlers held outside Qt's connections reach it through a QPointer.
class PageEvents final : public QObject {
  Q_OBJECT

 signals:
  void Clicked(int control);
  void SelectionChanged(int control);
  void FocusReceived(int control);
  void DeviceChanged(quorvex::DeviceChange change);
  void LampTick();
};

class HostedPage final : public SheetPageLogic {
 public:
  HostedPage(QWidget* content, std::unique_ptr<QtPageView> view)
      : content_(content), view_(std::move(view)), events_(std::make_unique<PageEvents>()) {
    view_->OnDeviceChange([events = QPointer<PageEvents>(events_.get())](DeviceChange change) {
      if (events) emit events->DeviceChanged(change);
    });
  }
  ~HostedPage() override {
    // First: nothing the widgets do while they go (focus moving on, say) reaches the logic.
    events_.reset();
    logic_.reset();
    view_.reset();
    delete content_.data();
  }
  HostedPage(const HostedPage&) = delete;
  HostedPage& operator=(const HostedPage&) = delete;

  QtPageView& View() { return *view_; }
  PageEvents* Events() { return events_.get(); }
  void SetLogic(std::unique_ptr<SheetPageLogic> logic) { logic_ = std::move(logic); }

  void Initialise() override { logic_->Initialise(); }
  void Shown() override { logic_->Shown(); }
  void Hidden() override { logic_->Hidden(); }
  void Activated() override { logic_->Activated(); }
  void Deactivated() override { logic_->Deactivated(); }
  bool JobRunning() const override { return logic_->JobRunning(); }
  bool Cancel() override { return logic_->Cancel(); }

 private:
  QPointer<QWidget> content_;
  std::unique_ptr<QtPageView> view_;
  std::unique_ptr<PageEvents> events_;
  std::unique_ptr<SheetPageLogic> logic_;
};

// The sheet's calls handed to a page's presenter as they come.
template <typename Presenter>
class ForwardingPageLogic : public SheetPageLogic {
 public:
  template <typename... Args>
  explicit ForwardingPageLogic(Args&&... args) : page_(std::forward<Args>(args)...) {}

  Presenter& Page() { return page_; }

  void Initialise() override { page_.Initialise(); }
  void Shown() override { page_.Shown(); }
  void Hidden() override { page_.Hidden(); }
  void Activated() override { page_.Activated(); }
  void Deactivated() override { page_.Deactivated(); }
  bool JobRunning() const override { return page_.JobRunning(); }
  bool Cancel() override { return page_.Cancel(); }

 protected:
  Presenter page_;
};

// A user's selection in a drive list, as the page's SelectionChanged.
inline void ReportUserSelections(HostedPage& page, int list) {
  page.View().List(list).OnUserSelection([events = QPointer<PageEvents>(page.Events()), list] {
    if (events) emit events->SelectionChanged(list);
  });
}

}  // namespace quorvex::gui
