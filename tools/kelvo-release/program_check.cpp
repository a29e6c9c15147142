/*
 * Decides from a file's first bytes whether it is an executable for a given platform name. The
 * part before the dash picks the format to look for and the part after it the machine code to
 * compare. CheckProgram only reads the head; the decision is in CheckProgramBytes.
 */
#include "program_check.h"

#include <cstdint>
#include <optional>

#include "base/format.h"
#include "fs/file.h"

namespace kelvo::release {
namespace {

// A PE header that starts beyond these bytes is not recognised.
constexpr int64_t kHeadBytes = 4096;

struct Machine {
  std::string_view arch;
  uint16_t elf;  // e_machine
  uint16_t pe;   // IMAGE_FILE_HEADER.Machine
};

constexpr Machine kMachines[] = {
    {"amd64", 62, 0x8664},
    {"arm64", 183, 0xAA64},
    {"386", 3, 0x014C},
};

uint16_t le16(std::string_view b, size_t at) {
  // The casts to uint8_t stop a signed char from spreading its sign bit: bytes 64 86 in hex give
  // 0x8664.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

std::optional<Machine> machineOf(std::string_view arch) {
  for (const Machine& m : kMachines) {
    if (m.arch == arch) return m;
  }
  return std::nullopt;
}

// The machine field of a PE image, or nullopt when the bytes are not one.
std::optional<uint16_t> peMachine(std::string_view b) {
  // 0x40 bytes guarantee that the offset at 0x3C can be read and that the subtraction below does
  // not wrap.
  if (b.size() < 0x40 || b.substr(0, 2) != "MZ") return std::nullopt;
  const uint32_t pe = le32(b, 0x3C);
  // Leaves room for the 4-byte signature and the 2-byte machine field. The explicit length keeps
  // the two zero bytes in the comparison.
  if (pe > b.size() - 6 || b.substr(pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  return le16(b, pe + 4);
}

// The machine field of a little-endian ELF image, or nullopt.
std::optional<uint16_t> elfMachine(std::string_view b) {
  if (b.size() < 20 || b.substr(0, 4) != "\x7f" "ELF") return std::nullopt;
  // Returning 0 rather than nullopt still counts the file as ELF, but matches no entry of
  // kMachines.
  if (b[5] != 1) return 0;  // big-endian: no platform here is one
  return le16(b, 18);
}

}  // namespace

Status CheckProgramBytes(std::string_view head, const std::string& path, std::string_view platform) {
  const size_t dash = platform.find('-');
  const std::string_view os = platform.substr(0, dash);
  // Empty for a processor not in the table; the format is then still checked, but not the machine.
  const std::optional<Machine> want = machineOf(platform.substr(dash + 1));
  std::optional<uint16_t> machine;
  std::string_view kind;
  if (os == "windows") {
    machine = peMachine(head);
    kind = "PE";
  } else if (os == "linux") {
    machine = elfMachine(head);
    kind = "ELF";
  } else {
    return Ok();
  }
  if (!machine) {
    // Tries both formats again so that the error can name a program built for the other system.
    const std::string_view found = peMachine(head)    ? "é um programa Windows, PE"
                                   : elfMachine(head) ? "é um programa Linux, ELF"
                                                      : "formato desconhecido";
    return Fail(Errorf("%s não é um programa %s para %s (%s)", path, kind, platform, found));
  }
  // For "linux-arm64", a file with machine 62 is refused because 183 is wanted.
  if (want && *machine != (kind == "PE" ? want->pe : want->elf)) {
    return Fail(Errorf("%s é um programa %s de outro processador (máquina 0x%x), não de %s", path, kind, *machine,
                       platform));
  }
  return Ok();
}

Status CheckProgram(const std::string& path, std::string_view platform) {
  Result<std::string> head = platform::ReadFilePrefix(path, kHeadBytes);
  if (!head) return Fail(head.error());
  return CheckProgramBytes(*head, path, platform);
}

}  // namespace kelvo::release
