/*
 * Parses command options into variables the caller registered, and builds the usage text. String
 * and Bool must be called before Parse, which looks each name up with find and writes straight to
 * its target, so options before a faulty one have already taken effect. The remaining arguments
 * are kept for Args.
 */
#include "base/flags.h"

#include <algorithm>

#include "base/format.h"

namespace kelvo {

const Error ErrHelp = Error::New("ajuda pedida");

namespace {

// The spellings a switch accepts after "=".
std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

}  // namespace

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  flags_.push_back(Flag{.name = std::move(name), .usage = std::move(usage), .text = target});
}

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  flags_.push_back(Flag{.name = std::move(name), .usage = std::move(usage), .on = target});
}

// With a duplicate name, the first one registered wins.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

kelvo::Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  rest_.clear();
  while (i < args.size()) {
    const std::string& arg = args[i];
    // An empty argument or a lone "-" counts as an operand and ends the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(Errorf("sintaxe de opção inválida: %s", arg));
    }
    ++i;
    // Stays unset without "=", so for a text option "-name=" passes an empty text while "-name"
    // takes the next argument.
    std::optional<std::string_view> value;
    // Only the first "=" splits: "-a=b=c" sets a to "b=c".
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = find(name);
    if (flag == nullptr) {
      // Reached only when no such option is registered, so a program may define its own -h.
      if (name == "help" || name == "h") return Fail(ErrHelp);
      return Fail(Errorf("opção não definida: -%s", name));
    }
    if (flag->on != nullptr) {
      // A switch does not take the next argument: in "-v false", the word false ends the options.
      if (!value) {
        *flag->on = true;
        continue;
      }
      const auto on = ParseBool(*value);
      if (!on) return Fail(Errorf("valor inválido %q para a opção -%s", *value, name));
      *flag->on = *on;
      continue;
    }
    if (!value) {
      if (i == args.size()) return Fail(Errorf("a opção precisa de um valor: -%s", name));
      // Taken even when it starts with a dash.
      value = args[i++];
    }
    *flag->text = std::string(*value);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Ok();
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  // Sorts pointers, leaving flags_ in the registration order that find relies on.
  std::ranges::sort(sorted, {}, [](const Flag* f) { return f->name; });
  std::string s = "Usage of " + name_ + ":\n";
  for (const Flag* f : sorted) {
    s += "  -" + f->name;
    if (f->text != nullptr) s += " string";
    s += "\n    \t" + f->usage + "\n";
  }
  return s;
}

std::string FlagSet::FailureText(const Error& e) const {
  if (e.Is(ErrHelp)) return Usage();
  return e.message() + "\n" + Usage();
}

}  // namespace kelvo
