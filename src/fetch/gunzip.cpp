#include "fetch/gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "release/errors.h"

namespace kelvo::update {
namespace {

// Large enough that a read or write call costs little next to inflating
// it; these buffers are all the memory a file costs, whatever its size.
constexpr size_t kBufferSize = 256 * 1024;

struct Inflater {
  z_stream zs{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

// zlib's own text is English: the outcomes bad input gives have words
// here, and its text stays, as a detail, only for what input cannot cause.
Error corruptGzip(int rc, const z_stream& zs) {
  switch (rc) {
    case Z_DATA_ERROR: return invalidf("gzip inválido: dados comprimidos corrompidos");
    case Z_BUF_ERROR: return invalidf("gzip inválido: os dados comprimidos terminam antes do fim");
    default: break;
  }
  return invalidf("gzip inválido: erro %d do zlib: %v", rc,
                  Error::New(zs.msg != nullptr ? std::string(zs.msg) : std::string("sem descrição")));
}

}  // namespace

Result<int64_t> gunzipLimited(platform::File* dest, Sha256* hash, const ByteSource& source, int64_t limit) {
  Inflater in;
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&in.zs, 16 + MAX_WBITS) != Z_OK) return Fail(Error::New("zlib: inflateInit2 falhou"));
  in.ready = true;

  const auto inbuf = std::make_unique<unsigned char[]>(kBufferSize);
  const auto outbuf = std::make_unique<unsigned char[]>(kBufferSize);
  const int64_t cap = limit + 1;
  int64_t count = 0;
  bool eof = false;
  bool memberEnded = false;

  while (true) {
    if (in.zs.avail_in == 0 && !eof) {
      Result<size_t> n = source(inbuf.get(), kBufferSize);
      if (!n) return Fail(n.error());
      if (*n == 0) eof = true;
      in.zs.next_in = inbuf.get();
      in.zs.avail_in = static_cast<uInt>(*n);
    }
    if (memberEnded) {
      if (in.zs.avail_in == 0) {
        if (eof) return count;
        continue;
      }
      // More bytes after a member's trailer: they must be another member.
      if (const int rc = inflateReset(&in.zs); rc != Z_OK) return Fail(corruptGzip(rc, in.zs));
      memberEnded = false;
    }

    const auto room = static_cast<uInt>(std::min<int64_t>(static_cast<int64_t>(kBufferSize), cap - count));
    in.zs.next_out = outbuf.get();
    in.zs.avail_out = room;
    const int rc = inflate(&in.zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) return Fail(Error::New("zlib: memória insuficiente"));
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail(corruptGzip(rc, in.zs));

    const size_t produced = room - in.zs.avail_out;
    if (produced > 0) {
      const std::string_view chunk(reinterpret_cast<const char*>(outbuf.get()), produced);
      if (Status st = dest->WriteAll(chunk); !st) return Fail(st.error());
      hash->Update(chunk);
      count += static_cast<int64_t>(produced);
    }
    if (count > limit) {
      return Fail(invalidf("descompressão passou de %d bytes (arquivo corrompido ou malicioso)", limit));
    }
    if (rc == Z_STREAM_END) memberEnded = true;
    // No progress although all input is in: zlib has flushed everything it
    // held, so the stream was cut short.
    if (rc == Z_BUF_ERROR && in.zs.avail_in == 0 && eof) return Fail(corruptGzip(rc, in.zs));
  }
}

}  // namespace kelvo::update
