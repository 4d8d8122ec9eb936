/*
 * Loops over showing a sheet, testing the process-wide flag only after each one closes, so a 0
 * there repeats it.
 */
#include "app/sheet.h"

#include <atomic>

namespace quorvex {
namespace {

std::atomic<std::uint8_t> exitFlag{0};

}  // namespace

std::uint8_t ExitFlag() { return exitFlag.load(); }

void MarkSheetCreated() { exitFlag.store(1); }

void RequestSheetAgain() { exitFlag.store(0); }

int RunSheet(SheetHost& host) {
  do {
    if (!host.ShowSheet()) break;
  } while (ExitFlag() == 0);
  return 0;
}

}  // namespace quorvex
