// A message box as a fake page view saw it: every fake view records its boxes so.
#pragma once

#include <string>
#include <thread>

#include "app/message_box.h"

namespace quorvex::testing {

struct ShownMessage {
  std::string text;
  std::string title;
  MessageIcon icon = MessageIcon::Information;
  MessageButtons buttons = MessageButtons::Ok;
  std::thread::id thread;  // the thread that asked for the box
};

}  // namespace quorvex::testing
