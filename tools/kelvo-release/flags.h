#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli.h"
#include "trust/keys.h"

// The command-line reading and the exit codes every command of the tool
// shares.
namespace kelvo::release {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The options and positional arguments of one command.
struct Parsed {
  std::map<std::string, std::string> values;           // the last value of each option
  std::map<std::string, std::vector<std::string>> all;  // every value, in order
  std::set<std::string> switches;
  std::vector<std::string> positional;

  // The last value of the option, "" when it was not given.
  std::string Get(const std::string& name) const;
  // Every value of the option, in order.
  std::vector<std::string> All(const std::string& name) const;
  // Whether the option or switch was given.
  bool Has(const std::string& name) const;
};

// Reads args[from...]: "--name value" and "--name=value" for the names in
// `valued`, bare "--name" for those in `switches`; "--" ends the options.
// Anything else starting with "--" is an unknown option.
Result<Parsed> ParseFlags(const std::vector<std::string>& args, size_t from, const std::set<std::string>& valued,
                          const std::set<std::string>& switches);

// "falta --<name>" for the first of `names` without a non-empty value.
Status Require(const Parsed& p, std::initializer_list<const char*> names);

// Reports a usage error followed by the usage text; returns kExitUsage.
int Usage(ToolOutput* io, const Error& e);

// Reports a failure of the command itself; returns kExitFailed.
int Failed(ToolOutput* io, const Error& e);

// The keys of every "--trust" given; an empty set when there is none.
Result<update::KeySet> TrustOf(const Parsed& p);

// In a dry run, lists the files that would have been written and says that
// nothing was; otherwise nothing.
void ReportWrites(ToolOutput* io, const std::vector<std::string>& written, bool dryRun);

}  // namespace kelvo::release
