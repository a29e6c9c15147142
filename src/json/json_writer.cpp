/*
 * Builds indented JSON by appending to out_. Every key and value first goes through BeforeValue,
 * which places the comma, line break and indent using counts_, a stack with one item count per
 * open object or array. Each Begin call pushes a count and Close pops it, so the calls must pair
 * up.
 */
#include <string>

#include "base/utf8.h"
#include "json/json.h"

namespace kelvo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string* out, unsigned v) {
  out->append("\\u");
  // Emits four hex digits, high one first, so '<' (0x3c) gives 003c; bits above 0xFFFF would be
  // lost, and callers pass at most 0x2029.
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string QuoteString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto [cp, n] = DecodeRune(s, i);
    // A negative cp becomes one replacement escape, and advancing a single byte lets decoding
    // resume at the very next one.
    if (cp < 0) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      // Escaped so the text is safe inside HTML and JavaScript.
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        AppendUnicodeEscape(&out, static_cast<unsigned>(cp));
        break;
      default:
        if (cp < 0x20) {
          AppendUnicodeEscape(&out, static_cast<unsigned>(cp));
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

void Writer::BeforeValue() {
  // The key already took the comma, indent and count, so its value stays on the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  out_.push_back('\n');
  out_.append(2 * counts_.size(), ' ');
}

void Writer::Close(char c) {
  // Needs an open container, as back() on an empty vector is undefined. Popping first indents the
  // bracket at the parent's level.
  const size_t count = counts_.back();
  counts_.pop_back();
  if (count > 0) {
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
  }
  out_.push_back(c);
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  counts_.push_back(0);
}

void Writer::EndObject() { Close('}'); }

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  counts_.push_back(0);
}

void Writer::EndArray() { Close(']'); }

void Writer::Key(std::string_view name) {
  BeforeValue();
  out_.append(QuoteString(name));
  out_.append(": ");
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  out_.append(QuoteString(s));
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_.append(b ? "true" : "false");
}

void Writer::Int(int64_t v) {
  BeforeValue();
  out_.append(std::to_string(v));
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
}

void Writer::Time(const Instant& t) { String(FormatRFC3339(t)); }

void Writer::StringList(const std::vector<std::string>& list) {
  BeginArray();
  for (const std::string& s : list) String(s);
  EndArray();
}

}  // namespace kelvo::json
