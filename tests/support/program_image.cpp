/*
 * Builds a zero-filled header of 0x60 bytes, sets only the fields that tell format and processor,
 * and appends the payload, which therefore starts at offset 0x60 in both formats.
 */
#include "support/program_image.h"

#include <cstdint>

namespace kelvo::testutil {
namespace {

void putLE16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

uint16_t machine(std::string_view arch, bool pe) {
  if (arch == "arm64") return pe ? 0xAA64 : 183;
  if (arch == "386") return pe ? 0x014C : 3;
  // Any other arch, an unknown one included, counts as x86-64.
  return pe ? 0x8664 : 62;
}

}  // namespace

std::string ProgramImage(std::string_view platform, std::string_view payload) {
  const size_t dash = platform.find('-');
  const bool pe = platform.substr(0, dash) == "windows";
  // Without a dash, npos + 1 wraps to 0 and arch is the whole string.
  const std::string_view arch = platform.substr(dash + 1);
  std::string head(0x60, '\0');
  if (pe) {
    head[0] = 'M';
    head[1] = 'Z';
    putLE16(&head, 0x3C, 0x40);
    // The explicit length keeps the two NULs, which a plain literal would lose.
    head.replace(0x40, 4, std::string_view("PE\0\0", 4));
    putLE16(&head, 0x44, machine(arch, true));
  } else {
    head.replace(0, 4, "\x7f" "ELF");
    head[4] = 2;  // 64-bit
    head[5] = 1;  // little-endian
    head[6] = 1;
    putLE16(&head, 16, 2);  // executable
    putLE16(&head, 18, machine(arch, false));
  }
  return head + std::string(payload);
}

}  // namespace kelvo::testutil
