#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace kelvo {

// One argument of Sprintf/Errorf. It refers to the caller's value, so it lives
// only for the call it is made for.
class FmtArg {
 public:
  enum class Kind { kString, kSigned, kUnsigned, kBool, kError, kList };

  FmtArg(std::string_view s) : kind_(Kind::kString), str_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::kString), str_(s) {}
  FmtArg(const char* s) : kind_(Kind::kString), str_(s) {}
  FmtArg(bool b) : kind_(Kind::kBool), u_(b ? 1 : 0) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kSigned;
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUnsigned;
      u_ = static_cast<uint64_t>(v);
    }
  }
  FmtArg(const Error& e) : kind_(Kind::kError), err_(&e) {}
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::kList), list_(&l) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  const Error& err() const { return *err_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  Kind kind_ = Kind::kString;
  std::string_view str_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  const Error* err_ = nullptr;
  const std::vector<std::string>* list_ = nullptr;
};

// printf-style formatting with the verbs the system's texts use:
// %s text, %d integer, %q quoted text, %v default text (an error's message,
// a list as "[a b c]"), %w an error's message, %x hexadecimal, %% a percent.
std::string FormatArgs(std::string_view format, std::initializer_list<FmtArg> args);

// Like FormatArgs, but the result is an error that wraps every %w argument.
Error ErrorfArgs(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return FormatArgs(format, {FmtArg(args)...});
}

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfArgs(format, {FmtArg(args)...});
}

// Double-quoted text with backslash escapes: printable characters stay,
// quotes, backslashes, control characters and invalid UTF-8 are escaped.
std::string Quote(std::string_view s);

}  // namespace kelvo
