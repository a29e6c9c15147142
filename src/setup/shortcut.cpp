#include "setup/shortcut.h"

#include "fs/file.h"
#include "fs/path.h"
#include "platform/known_folder.h"

namespace kelvo::svc {
namespace {

// A Shell Link file starts with its 76-byte header, whose size field (0x4C,
// little-endian) comes first; LinkFlags follow the class id at offset 20.
constexpr size_t kLinkHeaderSize = 76;
constexpr size_t kRunAsUserByte = 21;
constexpr unsigned char kRunAsUserBit = 0x20;

Status WriteWhole(const std::string& path, std::string_view data) {
  auto f = platform::File::Open(path, platform::OpenMode::kCreateTruncate, 0644);
  if (!f) return Fail(f.error());
  if (auto w = f->WriteAll(data); !w) return w;
  return f->Close();
}

}  // namespace

std::string startMenuShortcutPath(const Hooks& hooks) {
  std::string p = hooks.ProgramData.empty() ? platform::ProgramDataFolder() : hooks.ProgramData;
  for (const char* part : {"Microsoft", "Windows", "Start Menu", "Programs", "Kelvo Gateway.lnk"}) {
    p = platform::JoinPath(p, part);
  }
  return p;
}

std::string psQuote(std::string_view value) {
  // PowerShell also ends a single-quoted literal at the typographic single
  // quotes (U+2018 to U+201B, as typed in names like "D’Ávila"), so each of
  // them is doubled like the plain one: otherwise a path could close the
  // literal and go on as script.
  std::string q = "'";
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string_view rest = value.substr(i);
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && rest[2] >= '\x98' && rest[2] <= '\x9B') {
      q.append(rest.substr(0, 3)).append(rest.substr(0, 3));
      i += 2;
      continue;
    }
    q += value[i];
    if (value[i] == '\'') q += '\'';
  }
  q += '\'';
  return q;
}

namespace {

// The PowerShell script that writes the shortcut at `shortcut` for the
// launcher at `launcher` (arguments "ui", its folder, its first icon).
std::string shortcutScript(const std::string& shortcut, const std::string& launcher) {
  return "$s = (New-Object -ComObject WScript.Shell).CreateShortcut(" + psQuote(shortcut) + "); " +
         "$s.TargetPath = " + psQuote(launcher) + "; $s.Arguments = 'ui'; " +
         "$s.WorkingDirectory = " + psQuote(platform::DirName(launcher)) +
         "; $s.IconLocation = " + psQuote(launcher + ",0") + "; " +
         "$s.Description = 'Abre a tela de configuração do Kelvo Gateway'; $s.Save()";
}

}  // namespace

Result<std::string> createStartMenuShortcut(const std::string& launcher, const Hooks& hooks) {
  const std::string lnk = startMenuShortcutPath(hooks);
  if (auto m = platform::MkdirAll(platform::DirName(lnk), 0755); !m) return Fail(m.error());
  if (auto r = runCmd("powershell.exe",
                      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                       shortcutScript(lnk, launcher)},
                      hooks);
      !r) {
    return Fail(r.error());
  }
  auto data = platform::ReadWholeFile(lnk);
  if (!data) return Fail(data.error());
  if (data->size() < kLinkHeaderSize || static_cast<unsigned char>((*data)[0]) != 0x4C) {
    return Fail(Error::New("atalho criado em formato inesperado"));
  }
  (*data)[kRunAsUserByte] = static_cast<char>(static_cast<unsigned char>((*data)[kRunAsUserByte]) | kRunAsUserBit);
  if (auto w = WriteWhole(lnk, *data); !w) return Fail(w.error());
  return lnk;
}

}  // namespace kelvo::svc
