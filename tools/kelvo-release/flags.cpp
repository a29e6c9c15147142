/*
 * Reads the options of a command and turns errors into messages and exit codes. ParseFlags only
 * sorts the arguments into a Parsed; Require checks afterwards that needed values are there, and
 * the caller passes either error to Usage. Usage and Failed return the exit code, so a command can
 * report and leave in one statement.
 */
#include "flags.h"

#include "base/format.h"
#include "key_file.h"

namespace kelvo::release {

std::string Parsed::Get(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? "" : it->second;
}

std::vector<std::string> Parsed::All(const std::string& name) const {
  auto it = all.find(name);
  return it == all.end() ? std::vector<std::string>{} : it->second;
}

// An option with an empty value counts as given here, although Require treats it as missing.
bool Parsed::Has(const std::string& name) const { return values.contains(name) || switches.contains(name); }

Result<Parsed> ParseFlags(const std::vector<std::string>& args, size_t from, const std::set<std::string>& valued,
                          const std::set<std::string>& switches) {
  Parsed p;
  bool optionsDone = false;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A single dash does not start an option, so "-h" or "-" ends up among the positional
    // arguments.
    if (optionsDone || !a.starts_with("--")) {
      p.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    const size_t eq = a.find('=');
    // In "--id=k1" the equals sign is at index 4, so two characters are taken from index 2: "id".
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    // A switch takes no value: "--gzip=1" fails this test and is then reported as an unknown
    // option.
    if (switches.contains(name) && eq == std::string::npos) {
      p.switches.insert(name);
    } else if (!valued.contains(name)) {
      return Fail(Errorf("opção desconhecida: %s", a));
    } else if (eq != std::string::npos || i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "--out --dry-run" stores "--dry-run"
      // as the value of --out. The increment makes the loop skip it.
      p.values[name] = eq != std::string::npos ? a.substr(eq + 1) : args[++i];
      p.all[name].push_back(p.values[name]);
    } else {
      return Fail(Errorf("falta o valor de --%s", name));
    }
  }
  return p;
}

Status Require(const Parsed& p, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (p.Get(n).empty()) return Fail(Errorf("falta --%s", n));
  }
  return Ok();
}

int Usage(ToolOutput* io, const Error& e) {
  io->err += e.message() + "\n" + ToolUsage();
  return kExitUsage;
}

int Failed(ToolOutput* io, const Error& e) {
  io->err += e.message() + "\n";
  return kExitFailed;
}

Result<update::KeySet> TrustOf(const Parsed& p) {
  if (!p.Has("trust")) return update::KeySet{};
  return ParseKeyFlags(p.All("trust"), "--trust");
}

void ReportWrites(ToolOutput* io, const std::vector<std::string>& written, bool dryRun) {
  if (!dryRun) return;
  for (const std::string& path : written) io->out += "gravaria " + path + "\n";
  io->out += "simulação (--dry-run): nada foi gravado\n";
}

}  // namespace kelvo::release
