#include "fetch/space.h"

#include <algorithm>

#include "base/format.h"

namespace kelvo::update {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// A need is rounded up and free space down, so the words never promise
// room that is not there.
std::string mibUp(int64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }
std::string mibDown(int64_t bytes) { return std::to_string(std::max<int64_t>(bytes, 0) / kMiB) + " MiB"; }

}  // namespace

int64_t StagingNeed(const std::vector<File>& files) {
  int64_t total = 0;
  int64_t compressed = 0;
  for (const File& f : files) {
    total += f.Size;
    if (f.Encoding != "gzip") continue;
    int64_t joined = 0;
    for (const Part& p : f.Parts) joined += p.Size;
    compressed = std::max(compressed, joined);
  }
  return total + compressed;
}

Status CheckSpace(const std::string& folder, const std::string& version, int64_t need,
                  std::optional<int64_t> free) {
  if (!free || *free >= need + kSpaceMargin) return Ok();
  return Fail(NoSpaceError(folder, version, need, free));
}

Error NoSpaceError(const std::string& folder, const std::string& version, int64_t need, std::optional<int64_t> free,
                   const std::optional<Error>& cause) {
  const int64_t wanted = need + kSpaceMargin;
  // Free space that cannot be read after the disk said it is full is less
  // than the need, which is all that can be said of it.
  const std::string freeText = free ? mibDown(*free) : "menos de " + mibUp(wanted);
  std::string message = Sprintf("espaço insuficiente em %s: a versão %s precisa de %s e há %s livres", folder,
                                version, mibUp(wanted), freeText);
  if (!cause) return Error::New(std::move(message));
  return Error::Wrap(std::move(message), {*cause});
}

}  // namespace kelvo::update
