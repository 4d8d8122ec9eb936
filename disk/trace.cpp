/*
 * Formats printf-style messages on the stack and passes them to a replaceable process-wide sink,
 * while a thread-local integer carries the calling thread's last error code. One mutex guards both
 * the sink and the error-text provider, and both run while it is held. Neither may therefore
 * trace, swap the sink or ask for error text itself, as the mutex is not recursive.
 * TraceSystemError fetches its text first and emits afterwards, so it takes the lock twice in
 * turn, not nested.
 */
#include "disk/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quorvex {
namespace {

constexpr std::size_t kTraceBufferSize = 512;
constexpr std::size_t kCutLength = 510;
constexpr std::size_t kErrorTextLimit = 100;

// Built on first use, as are the sink and provider below, so a trace from another file's static
// initialiser finds them ready.
std::mutex& TraceMutex() {
  static std::mutex mutex;
  return mutex;
}

TraceSink& Sink() {
  static TraceSink sink;
  return sink;
}

ErrorTextProvider& TextProvider() {
  static ErrorTextProvider provider;
  return provider;
}

thread_local int lastSystemError = 0;

void Emit(std::string_view line) {
  std::lock_guard lock(TraceMutex());
  if (Sink()) Sink()(line);
}

}  // namespace

TraceSink SetTraceSink(TraceSink sink) {
  std::lock_guard lock(TraceMutex());
  TraceSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

void DebugTrace(const char* format, ...) {
  char buffer[kTraceBufferSize];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) >= kTraceBufferSize) {
    // vsnprintf stored 511 characters and a zero. Overwriting indexes 510 and 511 keeps 510
    // characters and a line feed, so the view is 511 long.
    buffer[kCutLength] = '\n';
    buffer[kCutLength + 1] = '\0';
    Emit(std::string_view(buffer, kCutLength + 1));
    return;
  }
  Emit(std::string_view(buffer, static_cast<std::size_t>(length)));
}

void TraceLastError(const char* name) { TraceSystemError(name, LastSystemError()); }

void TraceSystemError(const char* name, int code) {
  const std::string text = SystemErrorText(code);
  DebugTrace("%s:Last Err(%x)%s", name, static_cast<unsigned>(code), text.c_str());
}

int LastSystemError() { return lastSystemError; }

void SetLastSystemError(int code) { lastSystemError = code; }

void SetErrorTextProvider(ErrorTextProvider provider) {
  std::lock_guard lock(TraceMutex());
  TextProvider() = std::move(provider);
}

std::string SystemErrorText(int code) {
  std::string text;
  {
    std::lock_guard lock(TraceMutex());
    if (TextProvider()) text = TextProvider()(code);
  }
  if (text.empty()) {
    static std::mutex strerrorMutex;  // strerror's buffer is shared
    std::lock_guard lock(strerrorMutex);
    text = std::strerror(code);
  }
  if (text.size() > kErrorTextLimit) text.resize(kErrorTextLimit);
  return text;
}

ScopedTraceCapture::ScopedTraceCapture(std::function<void(std::string_view)> sink)
    : previous_(SetTraceSink(std::move(sink))) {}

// Nested captures must end in reverse order of creation, or an outer one restores its sink over
// one still in use.
ScopedTraceCapture::~ScopedTraceCapture() { SetTraceSink(std::move(previous_)); }

}  // namespace quorvex
