#pragma once

#include <cstdint>

#include "base/error.h"
#include "fs/file.h"
#include "trust/crypto.h"
#include "trust/hash_stream.h"

namespace kelvo::update {

// Decompresses the gzip stream read from `source` (several members read as
// one) into `dest` and `hash`, and returns the decompressed length. It stops
// one byte past `limit`, so a stream that expands further is rejected
// without filling the disk. Bad gzip data and the cap are invalid updates;
// read and write errors come back unchanged.
Result<int64_t> gunzipLimited(platform::File* dest, Sha256* hash, const ByteSource& source, int64_t limit);

}  // namespace kelvo::update
