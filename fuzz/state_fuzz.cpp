// The state file decoder, through the file as the supervisor reads it: a
// state that loads is saved, and the saved file loads to the same text.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fs/file.h"
#include "fs/path.h"
#include "fuzz_check.h"
#include "store/state.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/kelvo-state-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    FUZZ_CHECK(made != nullptr);
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kelvo::platform::JoinPath(Folder(), std::string(kelvo::launcher::kStateFileName));
  {
    auto f = kelvo::platform::File::Open(path, kelvo::platform::OpenMode::kCreateTruncate);
    FUZZ_CHECK(f.has_value());
    FUZZ_CHECK(f->WriteAll(AsText(data, size)).has_value());
  }
  kelvo::Result<kelvo::launcher::State> st = kelvo::launcher::LoadState(Folder());
  if (!st) return 0;
  kelvo::Result<std::string> written = kelvo::launcher::EncodeState(*st);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK(kelvo::launcher::SaveState(Folder(), *st).has_value());
  kelvo::Result<kelvo::launcher::State> again = kelvo::launcher::LoadState(Folder());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(kelvo::launcher::EncodeState(*again).value_or("") == *written);
  return 0;
}
