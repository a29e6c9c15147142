/*
 * Converts bytes to padded Base64 text and back. Encoding walks the input in groups of three bytes
 * and handles a shorter tail separately. Decoding calls DecodeQuantum in a loop: each call takes
 * up to four characters, appends their bytes to the shared output string and hands back the
 * position for the next call, until one reports padding or the end. An error drops what had been
 * decoded so far.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace kelvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Alphabet positions run from 0 to 63, so 0xff cannot be mistaken for one.
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeMap() {
  std::array<uint8_t, 256> m{};
  // Without this fill, characters outside the alphabet would map to 0 and decode as 'A'.
  for (auto& v : m) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) m[static_cast<uint8_t>(kAlphabet[i])] = i;
  return m;
}
constexpr std::array<uint8_t, 256> kDecodeMap = MakeDecodeMap();

Error Corrupt(size_t offset) { return Errorf("illegal base64 data at input byte %d", offset); }

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

size_t SkipLineBreaks(std::string_view src, size_t si) {
  while (si < src.size() && IsLineBreak(src[si])) ++si;
  return si;
}

struct Quantum {
  size_t next = 0;    // where the next quantum starts
  size_t bytes = 0;   // decoded bytes produced
  bool done = false;  // padding or the end was reached
};

// Decodes one group of four characters starting at `si`, appending its bytes.
// Padding ends the input: only line breaks may follow it.
Result<Quantum> DecodeQuantum(std::string_view src, size_t si, std::string* out) {
  uint8_t buf[4] = {0, 0, 0, 0};
  size_t len = 4;
  bool done = false;
  for (size_t j = 0; j < 4;) {
    if (si == src.size()) {
      // Running out between groups is a normal end; inside a group it is an error.
      if (j == 0) return Quantum{si, 0, true};
      return Fail(Corrupt(si - j));
    }
    const char in = src[si++];
    const uint8_t v = kDecodeMap[static_cast<uint8_t>(in)];
    if (v != kInvalid) {
      buf[j++] = v;
      continue;
    }
    if (IsLineBreak(in)) continue;
    // One character carries 6 bits, less than a byte, so padding needs at least two before it:
    // "Z===" fails at byte 1.
    if (in != '=' || j < 2) return Fail(Corrupt(si - 1));
    if (j == 2) {
      si = SkipLineBreaks(src, si);
      if (si == src.size()) return Fail(Corrupt(src.size()));
      if (src[si] != '=') return Fail(Corrupt(si - 1));
      ++si;
    }
    si = SkipLineBreaks(src, si);
    if (si < src.size()) return Fail(Corrupt(si));
    len = j;
    done = true;
    break;
  }
  // Unfilled slots are still 0. For "Zg==" the values 25 and 32 give 0x660000, and len 2 keeps one
  // byte, 0x66 or 'f'.
  const uint32_t val = (uint32_t{buf[0]} << 18) | (uint32_t{buf[1]} << 12) |
                       (uint32_t{buf[2]} << 6) | uint32_t{buf[3]};
  const char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8),
                         static_cast<char>(val)};
  out->append(bytes, len - 1);
  return Quantum{si, len - 1, done};
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<uint8_t>(data[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(data[i + 1])} << 8) |
                       uint32_t{static_cast<uint8_t>(data[i + 2])};
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return out;
  uint32_t v = uint32_t{static_cast<uint8_t>(data[i])} << 16;
  if (rest == 2) v |= uint32_t{static_cast<uint8_t>(data[i + 1])} << 8;
  out.push_back(kAlphabet[(v >> 18) & 63]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  // Two leftover bytes are 16 bits and need a third character; a single byte fits in two.
  out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  out.push_back('=');
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t si = 0;
  for (;;) {
    Result<Quantum> q = DecodeQuantum(text, si, &out);
    if (!q) return Fail(q.error());
    if (q->done) return out;
    si = q->next;
  }
}

}  // namespace kelvo
