// A page as the sheet holds it on Qt: its widgets inside the tab, their view, and its
// logic, torn down in that order's reverse once the signals that reach the logic are cut.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/page_view.h"
#include "gui/qt/qt_page_view.h"

namespace quorvex::gui {

class HostedPage final : public SheetPageLogic {
 public:
  HostedPage(QWidget* content, std::unique_ptr<QtPageView> view)
      : content_(content), view_(std::move(view)) {}
  ~HostedPage() override {
    *alive_ = false;
    for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
    logic_.reset();
    view_.reset();
    delete content_.data();
  }
  HostedPage(const HostedPage&) = delete;
  HostedPage& operator=(const HostedPage&) = delete;

  QtPageView& View() { return *view_; }
  void SetLogic(std::unique_ptr<SheetPageLogic> logic) { logic_ = std::move(logic); }
  void Keep(QMetaObject::Connection connection) { connections_.push_back(std::move(connection)); }
  // False once the page is being torn down: handlers that the toolkit may still call while
  // the widgets go (focus moving on, say) check it before they reach the logic.
  std::shared_ptr<const bool> Alive() const { return alive_; }

  void Initialise() override { logic_->Initialise(); }
  void Shown() override { logic_->Shown(); }
  void Hidden() override { logic_->Hidden(); }
  void Activated() override { logic_->Activated(); }
  void Deactivated() override { logic_->Deactivated(); }
  bool JobRunning() const override { return logic_->JobRunning(); }
  bool Cancel() override { return logic_->Cancel(); }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QPointer<QWidget> content_;
  std::unique_ptr<QtPageView> view_;
  std::unique_ptr<SheetPageLogic> logic_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace quorvex::gui
