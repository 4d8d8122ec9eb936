#include "app/sheet_presenter.h"

#include "app/texts.h"

namespace quorvex {

SheetPresenter::SheetPresenter(SheetView& view, PageMaker maker) : view_(view), maker_(std::move(maker)) {}

// Pages go in reverse order of tabs; each waits for nothing, as none runs a job by now.
SheetPresenter::~SheetPresenter() {
  for (auto page = pages_.rbegin(); page != pages_.rend(); ++page) page->reset();
}

void SheetPresenter::Initialise() {
  view_.SetCaption(Text(TextId::SheetCaption));
  for (const SheetPage& page : kSheetPages) view_.AddPage(page, Text(page.title));
  MarkSheetCreated();
}

void SheetPresenter::PageShown(std::size_t index) {
  if (index >= pages_.size() || index == current_) return;
  if (current_ != kNoPage && pages_[current_]) pages_[current_]->Hidden();
  current_ = index;
  if (!pages_[index]) {
    pages_[index] = maker_ ? maker_(kSheetPages[index]) : nullptr;
    if (!pages_[index]) pages_[index] = std::make_unique<EmptyPageLogic>();
    pages_[index]->Initialise();
  }
  pages_[index]->Shown();
}

void SheetPresenter::ActivationChanged(bool active) {
  SheetPageLogic* page = Page(current_);
  if (page == nullptr) return;
  if (active) {
    page->Activated();
  } else {
    page->Deactivated();
  }
}

void SheetPresenter::HelpRequested() {
  if (current_ >= kSheetPages.size()) return;
  view_.ShowHelp(kSheetPages[current_]);
}

bool SheetPresenter::CloseRequested() {
  // A worker that outlived its page would write on after the program has gone, so the
  // sheet stays while one runs.
  for (const auto& page : pages_) {
    if (page && page->JobRunning()) return false;
  }
  for (const auto& page : pages_) {
    if (page) page->Cancel();
  }
  return true;
}

SheetPageLogic* SheetPresenter::Page(std::size_t index) const {
  return index < pages_.size() ? pages_[index].get() : nullptr;
}

}  // namespace quorvex
