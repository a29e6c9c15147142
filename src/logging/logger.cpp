/*
 * Turns log records into single lines of text and hands each line to a Writer. Log drops records
 * below the minimum level, has FormatRecord build the line and writes it under the logger's mutex.
 * The free functions use a process-wide logger kept in one slot under a mutex of its own. Default
 * copies the pointer out, so that second mutex is not held while a record is written.
 */
#include "logging/logger.h"

#include "base/duration.h"
#include "base/format.h"
#include "base/utf8.h"
#include "platform/console.h"
#include "platform/localtime.h"

namespace kelvo::logging {
namespace {

// Blanks, control and format characters, private use and non-characters:
// anything a reader could not see or could mistake for a separator.
bool IsBlankOrInvisible(int32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return true;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return true;
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF) return true;
  if (cp == 0x061C || cp == 0x180E || (cp >= 0xFFF9 && cp <= 0xFFFB)) return true;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return true;
  // Masking the lowest bit catches the last two code points of every plane: 0xFFFE, 0xFFFF and
  // 0x1FFFF all give 0xFFFE.
  return (cp & 0xFFFE) == 0xFFFE;
}

bool NeedsQuoting(std::string_view s) {
  // Quotes make an empty value visible as key="".
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    const auto [cp, len] = DecodeRune(s, i);
    if (cp < 0 || cp == ' ' || cp == '=' || cp == '"' || IsBlankOrInvisible(cp)) return true;
    i += len;
  }
  return false;
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    out += Quote(s);
  } else {
    out += s;
  }
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

// Integers, flags and instants go in as they are, since their text holds nothing to quote. The
// other kinds pass through AppendText.
void AppendValue(std::string& out, const Attr::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return AppendText(out, *s);
  if (const auto* i = std::get_if<int64_t>(&v)) {
    out += std::to_string(*i);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (const auto* d = std::get_if<Duration>(&v)) {
    AppendText(out, FormatDuration(*d));
  } else if (const auto* e = std::get_if<kelvo::Error>(&v)) {
    AppendText(out, e->message());
  } else if (const auto* t = std::get_if<Instant>(&v)) {
    out += FormatRFC3339Millis(*t);
  }
}

class StderrOutput : public Writer {
 public:
  WriteResult Write(std::string_view data) override {
    platform::WriteStderr(data);
    return {data.size(), std::nullopt};
  }
};

std::mutex g_default_mu;
// The slot is never freed, so static destruction leaves it in place for code that logs at exit.
// Hold g_default_mu while using the reference.
std::shared_ptr<Logger>& DefaultSlot() {
  static auto* slot = new std::shared_ptr<Logger>(std::make_shared<Logger>(StderrWriter(), Level::kInfo));
  return *slot;
}

}  // namespace

std::string FormatRecord(const Instant& t, Level level, std::string_view msg, Attrs attrs) {
  std::string line = "time=" + FormatRFC3339Millis(t) + " level=" + LevelName(level) + " msg=";
  AppendText(line, msg);
  for (const auto& a : attrs) {
    line += ' ';
    // Keys follow the same quoting rule as values, so a key with a blank cannot be read as two
    // fields.
    AppendText(line, a.key);
    line += '=';
    AppendValue(line, a.value);
  }
  line += '\n';
  return line;
}

Logger::Logger(std::shared_ptr<Writer> out, Level min, Clock clock)
    : out_(std::move(out)), min_(min), clock_(std::move(clock)) {}

void Logger::Log(Level level, std::string_view msg, Attrs attrs) {
  if (!Enabled(level)) return;
  // The line is built before the lock is taken, so records from several threads may land slightly
  // out of time order, but each one goes out in a single Write.
  const std::string line = FormatRecord(clock_().In(platform::LocalZone()), level, msg, attrs);
  std::lock_guard lock(mu_);
  (void)out_->Write(line);
}

std::shared_ptr<Writer> StderrWriter() {
  static const auto w = std::make_shared<StderrOutput>();
  return w;
}

std::shared_ptr<Logger> Default() {
  std::lock_guard lock(g_default_mu);
  return DefaultSlot();
}

// A thread that already got the old logger from Default finishes its record there; the shared
// pointer keeps that logger alive.
void SetDefault(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_default_mu);
  DefaultSlot() = std::move(logger);
}

void Debug(std::string_view msg, Attrs attrs) { Default()->Debug(msg, attrs); }
void Info(std::string_view msg, Attrs attrs) { Default()->Info(msg, attrs); }
void Warn(std::string_view msg, Attrs attrs) { Default()->Warn(msg, attrs); }
void Error(std::string_view msg, Attrs attrs) { Default()->Error(msg, attrs); }

}  // namespace kelvo::logging
