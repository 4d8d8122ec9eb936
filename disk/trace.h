// The diagnostic trace: one line per event to an injectable sink, never to the user.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvex {

// Receives each trace line exactly as formatted (no line end is added).
using TraceSink = std::function<void(std::string_view line)>;

// Replaces the process-wide sink; an empty sink discards lines. Returns the previous one.
TraceSink SetTraceSink(TraceSink sink);

// Formats with printf rules into a 512-byte line; a line that does not fit is cut to
// 510 characters and ends with a line feed.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Emits "<name>:Last Err(<code in hex>)<text>" for the calling thread's last system error.
void TraceLastError(const char* name);
// The same line for a code the caller holds (a device's own error, a file's open error).
void TraceSystemError(const char* name, int code);

// The calling thread's last system error, as the platform layer recorded it (errno values).
// It is the platform's channel into the sector device and the trace, read at once by the
// one who made the call; jobs read the error a device or result carries instead.
int LastSystemError();
void SetLastSystemError(int code);

// Text for a system error code, at most 100 characters. The platform may replace the
// provider; the default uses the C library's table.
using ErrorTextProvider = std::function<std::string(int code)>;
void SetErrorTextProvider(ErrorTextProvider provider);
std::string SystemErrorText(int code);

// Routes trace lines into a string list for the lifetime of the object (tests, --trace).
class ScopedTraceCapture {
 public:
  explicit ScopedTraceCapture(std::function<void(std::string_view)> sink);
  ~ScopedTraceCapture();
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

 private:
  TraceSink previous_;
};

}  // namespace quorvex
