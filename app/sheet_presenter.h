// The sheet's logic apart from any toolkit: its caption and tabs, pages made on their
// first showing, help for the current page, and closing only while no page's job runs.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "app/page_view.h"
#include "app/sheet.h"

namespace quorvex {

// What the sheet asks of a front end.
class SheetView {
 public:
  virtual ~SheetView() = default;
  virtual void SetCaption(std::string_view caption) = 0;
  // Appends the tab of `page`, still empty.
  virtual void AddPage(const SheetPage& page, std::string_view title) = 0;
  // The help dialog of `page`, modal; returns once it is closed.
  virtual void ShowHelp(const SheetPage& page) = 0;
};

// Makes the logic of a page (and whatever the front end shows of it) the first time the
// page is shown.
using PageMaker = std::function<std::unique_ptr<SheetPageLogic>(const SheetPage& page)>;

inline constexpr std::size_t kNoPage = kSheetPages.size();

class SheetPresenter {
 public:
  SheetPresenter(SheetView& view, PageMaker maker);
  ~SheetPresenter();
  SheetPresenter(const SheetPresenter&) = delete;
  SheetPresenter& operator=(const SheetPresenter&) = delete;

  // Caption and tabs in their order; the sheet now exists (the exit flag becomes 1).
  void Initialise();
  // Page `index` became the visible one: the one before hears that it is hidden, and the
  // new one is made and initialised first if it never was shown.
  void PageShown(std::size_t index);
  void ActivationChanged(bool active);
  // The sheet's Help button: the help of the current page.
  void HelpRequested();
  // OK, Cancel or the close box. False, and nothing changes, while a page's job runs;
  // otherwise every page made so far is cancelled and the sheet may close.
  bool CloseRequested();

  std::size_t CurrentPage() const { return current_; }
  // Nothing for a page never shown.
  SheetPageLogic* Page(std::size_t index) const;

 private:
  SheetView& view_;
  PageMaker maker_;
  std::array<std::unique_ptr<SheetPageLogic>, kSheetPages.size()> pages_;
  std::size_t current_ = kNoPage;
};

}  // namespace quorvex
