#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "logging/output.h"

namespace kelvo::logging {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// One key=value attribute of a record. Values are texts, integers, flags,
// durations (written as 1m30s), errors (their message) and instants.
struct Attr {
  using Value = std::variant<std::string, int64_t, bool, Duration, kelvo::Error, Instant>;

  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, const std::string& v) : key(std::move(k)), value(v) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Attr(std::string k, T v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  template <class Rep, class Period>
  Attr(std::string k, std::chrono::duration<Rep, Period> v)
      : key(std::move(k)), value(std::chrono::duration_cast<Duration>(v)) {}
  Attr(std::string k, const kelvo::Error& v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const Instant& v) : key(std::move(k)), value(v) {}

  std::string key;
  Value value;
};

using Attrs = std::initializer_list<Attr>;

// A structured logger writing one text line per record:
//   time=<RFC 3339, milliseconds, local offset> level=<LEVEL> msg=<message> key=value ...
// Values that are empty or hold a blank, '=', '"' or a character that is not
// printable are quoted with escapes. Records below the minimum level are
// dropped; write errors are ignored. Safe from several threads.
class Logger {
 public:
  using Clock = std::function<Instant()>;

  Logger(std::shared_ptr<Writer> out, Level min, Clock clock = Instant::Now);

  bool Enabled(Level level) const { return level >= min_; }
  void Log(Level level, std::string_view msg, Attrs attrs = {});
  void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::kDebug, msg, attrs); }
  void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::kInfo, msg, attrs); }
  void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::kWarn, msg, attrs); }
  void Error(std::string_view msg, Attrs attrs = {}) { Log(Level::kError, msg, attrs); }

 private:
  std::mutex mu_;
  std::shared_ptr<Writer> out_;
  Level min_;
  Clock clock_;
};

// The line a record becomes, line feed included.
std::string FormatRecord(const Instant& t, Level level, std::string_view msg, Attrs attrs);

// A writer to the process's standard error.
std::shared_ptr<Writer> StderrWriter();

// The process-wide logger; until SetDefault it writes INFO and above to
// standard error.
std::shared_ptr<Logger> Default();
void SetDefault(std::shared_ptr<Logger> logger);

// Records through the default logger.
void Debug(std::string_view msg, Attrs attrs = {});
void Info(std::string_view msg, Attrs attrs = {});
void Warn(std::string_view msg, Attrs attrs = {});
void Error(std::string_view msg, Attrs attrs = {});

}  // namespace kelvo::logging
