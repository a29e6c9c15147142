#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvo {

// "-h" or "-help" was asked for and no option of that name exists: the
// caller prints the usage alone.
extern const Error ErrHelp;  // "ajuda pedida"

// A named set of command options in the usual single-word style: each
// option may be written with one or two leading dashes; a text option takes
// its value after "=" or as the next argument; a switch is on when named and
// also accepts "=true" or "=false". Parsing stops at the first argument
// that is not an option, or after "--".
class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // The targets must outlive the set; they keep their values unless named.
  void String(std::string name, std::string* target, std::string usage);
  void Bool(std::string name, bool* target, std::string usage);

  // The error's message is the line to show above the usage; ErrHelp for a
  // help request.
  kelvo::Status Parse(const std::vector<std::string>& args);

  // What was left after the options.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <name>:" and one entry per option in alphabetical order.
  std::string Usage() const;

  // What a command shows for a failed Parse: the error's line (none for a
  // help request), then the usage.
  std::string FailureText(const Error& e) const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string* text = nullptr;
    bool* on = nullptr;
  };
  const Flag* find(std::string_view name) const;

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace kelvo
