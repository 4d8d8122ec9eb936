// What a page asks of a message box, apart from any toolkit. Depends on nothing, so every
// page's view may use it.
#pragma once

namespace quorvex {

enum class MessageIcon { Information, Warning, Error };
enum class MessageButtons { Ok, OkCancel, RetryCancel, YesNo };
enum class MessageAnswer { Ok, Cancel, Retry, Yes, No };

}  // namespace quorvex
