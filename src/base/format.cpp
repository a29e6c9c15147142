/*
 * Renders printf-style texts from typed arguments and quotes strings for messages. Format walks
 * the pattern once, taking one argument per verb except %%, building each piece separately so that
 * padding applies to the finished text. FormatArgs and ErrorfArgs both run through it; the latter
 * also collects the errors given to %w, which decide whether the result wraps anything. Quote
 * works alone on UTF-8 text and also serves %q.
 */
#include "base/format.h"
#include "base/utf8.h"

#include <cstdio>

namespace kelvo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Rejects characters that would be invisible or mistaken for something else in a message:
// controls, the soft hyphen, zero-width and direction marks, line separators and the byte order
// mark. Quote escapes whatever is refused here.
bool IsPrintable(int32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;
  // Blanks other than the ASCII space would read as a separator.
  if (cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000) {
    return false;
  }
  return true;
}

void AppendEscapedRune(std::string& out, int32_t cp) {
  char buf[16];
  if (cp < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buf;
}

void AppendDefault(std::string& out, const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::kString: out += a.str(); break;
    case FmtArg::Kind::kSigned: out += std::to_string(a.i()); break;
    case FmtArg::Kind::kUnsigned: out += std::to_string(a.u()); break;
    case FmtArg::Kind::kBool: out += a.u() ? "true" : "false"; break;
    case FmtArg::Kind::kError: out += a.err().message(); break;
    case FmtArg::Kind::kList: {
      out += '[';
      for (size_t i = 0; i < a.list().size(); ++i) {
        if (i) out += ' ';
        out += a.list()[i];
      }
      out += ']';
      break;
    }
  }
}

void AppendHex(std::string& out, const FmtArg& a) {
  if (a.kind() == FmtArg::Kind::kString) {
    for (unsigned char c : a.str()) {
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    return;
  }
  char buf[32];
  if (a.kind() == FmtArg::Kind::kSigned) {
    const int64_t v = a.i();
    // Negating after the cast to unsigned keeps the smallest int64_t defined, since its magnitude
    // does not fit the signed type. The sign is printed apart, so -255 gives "-ff".
    std::snprintf(buf, sizeof buf, "%s%llx", v < 0 ? "-" : "",
                  static_cast<unsigned long long>(v < 0 ? -static_cast<uint64_t>(v) : v));
  } else {
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.u()));
  }
  out += buf;
}

// Width counts bytes, not characters, and longer text is never cut. Zeros go between a minus sign
// and the digits: "-42" at width 5 becomes "-0042", while blanks go before the sign.
void AppendPadded(std::string& out, std::string text, size_t width, bool zero) {
  if (text.size() < width) {
    const size_t pad = width - text.size();
    if (zero && !text.empty() && text[0] == '-') {
      out += '-';
      out.append(pad, '0');
      out += text.substr(1);
      return;
    }
    out.append(pad, zero ? '0' : ' ');
  }
  out += text;
}

std::string Format(std::string_view format, std::initializer_list<FmtArg> args,
                   std::vector<Error>* wrapped) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    ++i;
    bool zero = false;
    size_t width = 0;
    if (format[i] == '0') {
      zero = true;
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<size_t>(format[i] - '0');
      ++i;
    }
    if (i >= format.size()) break;
    const char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments leave a visible mark, such as "%!d(MISSING)", instead of reading past the
    // list.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = *next++;
    std::string piece;
    switch (verb) {
      case 'q':
        if (a.kind() == FmtArg::Kind::kError) {
          piece = Quote(a.err().message());
        } else {
          // Render first, quote second: a list becomes one quoted text, not a list of quoted
          // items.
          std::string plain;
          AppendDefault(plain, a);
          piece = Quote(plain);
        }
        break;
      case 'x': AppendHex(piece, a); break;
      case 'w':
        // FormatArgs passes null for wrapped, so there %w only prints the message. An argument
        // that is not an error is printed but not collected.
        if (a.kind() == FmtArg::Kind::kError && wrapped) wrapped->push_back(a.err());
        AppendDefault(piece, a);
        break;
      default: AppendDefault(piece, a); break;
    }
    AppendPadded(out, std::move(piece), width, zero);
  }
  return out;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::initializer_list<FmtArg> args) {
  return Format(format, args, nullptr);
}

Error ErrorfArgs(std::string_view format, std::initializer_list<FmtArg> args) {
  std::vector<Error> wrapped;
  std::string message = Format(format, args, &wrapped);
  if (wrapped.empty()) return Error::New(std::move(message));
  return Error::Wrap(std::move(message), std::move(wrapped));
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = DecodeRune(s, i);
    // A negative code point marks bytes that do not decode; the byte at i is shown in hex, so 0xFF
    // becomes \xff.
    if (cp < 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrintable(cp)) {
      out.append(s.substr(i, len));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x80) {
            out += "\\x";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
          } else {
            AppendEscapedRune(out, cp);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace kelvo
