#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>
#include <memory>

#include "base/format.h"
#include "base/strings.h"
#include "net/curl_text_posix.h"
#include "net/http_transport.h"
#include "platform/unique_resource.h"

namespace kelvo::update {
namespace {

// Reads larger than libcurl's 16 KiB default mean fewer callbacks and
// system calls for parts of many megabytes; larger still only adds to the
// memory held beside the part itself, with no measurable gain.
constexpr long kReceiveBuffer = 64 * 1024;

struct EasyTraits {
  using Value = CURL*;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { curl_easy_cleanup(v); }
};
struct MultiTraits {
  using Value = CURLM*;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { curl_multi_cleanup(v); }
};
struct SlistTraits {
  using Value = curl_slist*;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { curl_slist_free_all(v); }
};
using UniqueEasy = platform::UniqueResource<EasyTraits>;
using UniqueMulti = platform::UniqueResource<MultiTraits>;
using UniqueSlist = platform::UniqueResource<SlistTraits>;

// Keeps an easy handle attached to a multi handle for as long as it lives,
// so the two are always taken apart in the right order.
class Attached {
 public:
  Attached(CURLM* m, CURL* e) : m_(m), e_(e) { ok_ = curl_multi_add_handle(m, e) == CURLM_OK; }
  ~Attached() {
    if (ok_) curl_multi_remove_handle(m_, e_);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  bool ok() const { return ok_; }

 private:
  CURLM* m_;
  CURL* e_;
  bool ok_;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// What the callbacks of one transfer share with the loop that drives it.
struct Transfer {
  const HttpRequest* req = nullptr;
  HttpResponse resp;
  int block_status = 0;  // status of the header block being read (1xx come first)
  std::atomic<bool> headers_done = false;
  bool limit_known = false;
  int64_t limit = 0;
  bool stopped_at_limit = false;
  int64_t content_length = -1;  // of the current header block, -1 when absent
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const size_t sp = line.find(' ');
    t->block_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->resp.Location.clear();
    t->content_length = -1;
    return n;
  }
  if (Trim(line).empty()) {
    // Interim 1xx answers are followed by the real header block.
    if (t->block_status >= 200 || t->block_status < 100) {
      t->resp.Status = t->block_status;
      t->headers_done = true;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && EqualFoldAscii(line.substr(0, colon), "location")) {
    t->resp.Location = std::string(Trim(line.substr(colon + 1)));
  }
  if (colon != std::string_view::npos && EqualFoldAscii(line.substr(0, colon), "content-length")) {
    const std::string_view v = Trim(line.substr(colon + 1));
    int64_t len = 0;
    if (std::from_chars(v.data(), v.data() + v.size(), len).ec == std::errc()) t->content_length = len;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->limit_known) {
    t->limit_known = true;
    t->limit = t->req->BodyLimit ? std::max<int64_t>(0, t->req->BodyLimit(t->resp.Status))
                                 : std::numeric_limits<int64_t>::max();
    // One allocation of the announced size: growing a 25 MiB part by
    // doubling would copy it and briefly hold half as much again.
    if (t->content_length > 0 && !t->req->DiscardBody) {
      t->resp.Body.reserve(static_cast<size_t>(std::min(t->content_length, t->limit)));
    }
  }
  const auto room = static_cast<uint64_t>(t->limit - t->resp.BodySize);
  const bool full = n > room;
  const std::string_view kept(data, full ? static_cast<size_t>(room) : n);
  if (t->req->OnBody && !kept.empty()) t->req->OnBody(t->resp.Status, kept);
  if (!t->req->DiscardBody) t->resp.Body.append(kept);
  t->resp.BodySize += static_cast<int64_t>(kept.size());
  if (full) {
    // Everything wanted is here: a short count makes libcurl drop the rest.
    t->stopped_at_limit = true;
    return 0;
  }
  return n;
}


// The handles of one transfer at a time. They are kept for the next
// request, because the multi handle's connection cache is what lets a
// release's many parts share one connection (and one TLS handshake)
// instead of opening one each.
struct Handles {
  UniqueMulti multi;
  UniqueEasy easy;
};

// Idle handles kept at most: one per request running at the same time, and
// the launcher runs one check at a time.
constexpr size_t kIdleHandles = 4;

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpTransportOptions o) : opts_(std::move(o)) { InitHttpStack(); }

  Result<HttpResponse> Get(const Context& ctx, const HttpRequest& req) override;

 private:
  Status Configure(CURL* e, const std::string& address, curl_slist* headers, Transfer& t, char* errbuf) const;
  std::unique_ptr<Handles> Acquire();
  void Release(std::unique_ptr<Handles> h);

  HttpTransportOptions opts_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handles>> idle_;
};

std::unique_ptr<Handles> CurlTransport::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Handles> h = std::move(idle_.back());
      idle_.pop_back();
      // Back to the defaults; the connections in the cache stay open.
      curl_easy_reset(h->easy.get());
      return h;
    }
  }
  auto h = std::make_unique<Handles>();
  h->multi.reset(curl_multi_init());
  h->easy.reset(curl_easy_init());
  if (!h->multi || !h->easy) return nullptr;
  return h;
}

void CurlTransport::Release(std::unique_ptr<Handles> h) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kIdleHandles) idle_.push_back(std::move(h));
}

Status CurlTransport::Configure(CURL* e, const std::string& address, curl_slist* headers, Transfer& t,
                                char* errbuf) const {
  const long header_ms = std::max<long>(
      1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(opts_.ResponseHeaderTimeout).count()));
  bool ok = curl_easy_setopt(e, CURLOPT_URL, address.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, header_ms) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
  if (ok && !opts_.CAFile.empty()) ok = curl_easy_setopt(e, CURLOPT_CAINFO, opts_.CAFile.c_str()) == CURLE_OK;
  if (!ok) return Fail(Error::New("libcurl: opção de transferência recusada"));
  return Ok();
}

// Headers go out in the caller's order, a later one of the same name
// replacing an earlier one.
Result<UniqueSlist> BuildHeaders(const HttpRequest& req) {
  const auto merged = MergedHeaders(req);
  UniqueSlist list;
  for (const auto& [name, value] : merged) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return Fail(Error::New("libcurl: sem memória para os cabeçalhos"));
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

// Portuguese words for the failures users meet, in the terms of the
// Windows transport; libcurl's own text is English.
std::string_view curlText(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "tempo esgotado";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "nome do servidor não resolvido";
    case CURLE_COULDNT_CONNECT: return "não foi possível conectar ao servidor";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return "a conexão com o servidor foi interrompida";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: return "falha na verificação do certificado do servidor";
    case CURLE_UNSUPPORTED_PROTOCOL: return "esquema não suportado";
    case CURLE_URL_MALFORMAT: return "endereço inválido";
    case CURLE_WEIRD_SERVER_REPLY: return "resposta inválida do servidor";
    case CURLE_OUT_OF_MEMORY: return "memória insuficiente";
    case CURLE_TOO_MANY_REDIRECTS: return "redirecionamentos demais";
    case CURLE_BAD_CONTENT_ENCODING: return "codificação da resposta inválida";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "erro no protocolo HTTP/2 com o servidor";
    case CURLE_PROXY: return "falha no proxy";
    default: return {};
  }
}

}  // namespace

Error CurlError(int code, std::string_view errbuf) {
  const auto c = static_cast<CURLcode>(code);
  if (std::string_view text = curlText(c); !text.empty()) return Error::New(std::string(text));
  return Errorf("falha na transferência (libcurl %d): %w", code,
                Error::New(errbuf.empty() ? std::string(curl_easy_strerror(c)) : std::string(errbuf)));
}

namespace {

// How the finished transfer ended: nothing for a whole body (or one cut on
// purpose at the caller's limit), otherwise why it failed. A loop that ended
// without libcurl reporting the transfer done is a failure too.
std::optional<Error> TransferResult(CURLM* multi, const Transfer& t, const char* errbuf) {
  std::optional<CURLcode> code;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  }
  if (!code) return Error::New("libcurl: a transferência terminou sem resultado");
  if (*code == CURLE_OK || (*code == CURLE_WRITE_ERROR && t.stopped_at_limit)) return std::nullopt;
  return CurlError(*code, errbuf);
}

Result<HttpResponse> CurlTransport::Get(const Context& ctx, const HttpRequest& req) {
  const std::string address = req.Address.String();
  auto fail = [&](const Error& cause) { return Errorf("Get %q: %w", address, cause); };
  if (auto err = ctx.Err()) return Fail(fail(*err));
  if (req.Address.Host.empty()) return Fail(fail(Error::New("endereço sem host")));

  auto headers = BuildHeaders(req);
  if (!headers) return Fail(headers.error());
  std::unique_ptr<Handles> handles = Acquire();
  if (!handles) return Fail(Error::New("libcurl: não deu para iniciar a transferência"));
  // Handed back on every way out, after `attached` has taken the easy
  // handle off the multi handle; the header list they point to goes after.
  struct GiveBack {
    CurlTransport* self;
    std::unique_ptr<Handles>& h;
    ~GiveBack() { self->Release(std::move(h)); }
  } give_back{this, handles};
  CURLM* multi_h = handles->multi.get();
  CURL* easy_h = handles->easy.get();

  Transfer t;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {};
  if (auto st = Configure(easy_h, address, headers->get(), t, errbuf); !st) return Fail(st.error());
  Attached attached(multi_h, easy_h);
  if (!attached.ok()) return Fail(Error::New("libcurl: não deu para iniciar a transferência"));

  // A watcher wakes the loop as soon as the caller's context ends.
  auto [inner, stop_watch] = Context::WithCancel(ctx);
  std::thread watcher([inner = inner, m = multi_h] {
    inner.Wait();
    curl_multi_wakeup(m);
  });
  struct JoinOnExit {
    std::function<void()> stop;
    std::thread& th;
    ~JoinOnExit() {
      stop();
      th.join();
    }
  } join_on_exit{stop_watch, watcher};

  const SteadyTime header_deadline = std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(opts_.ResponseHeaderTimeout);
  std::optional<Error> aborted;
  int running = 1;
  while (running) {
    if (CURLMcode mc = curl_multi_perform(multi_h, &running); mc != CURLM_OK) {
      aborted = Errorf("libcurl: curl_multi_perform: %s", curl_multi_strerror(mc));
      break;
    }
    if (!running) break;
    if (auto err = ctx.Err()) {
      aborted = *err;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!t.headers_done && now >= header_deadline) {
      aborted = Error::New("tempo esgotado esperando os cabeçalhos da resposta");
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    if (!t.headers_done) {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(header_deadline - now));
    }
    if (CURLMcode mc = curl_multi_poll(multi_h, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        mc != CURLM_OK) {
      aborted = Errorf("libcurl: curl_multi_poll: %s", curl_multi_strerror(mc));
      break;
    }
  }

  std::optional<Error> failure = aborted;
  if (!failure) failure = TransferResult(multi_h, t, errbuf);
  if (!t.headers_done) {
    if (!failure) failure = Error::New("resposta sem cabeçalhos");
    return Fail(fail(*failure));
  }
  if (failure) t.resp.BodyError = fail(*failure);
  return std::move(t.resp);
}

}  // namespace

void InitHttpStack() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::shared_ptr<HttpTransport> NewHttpTransport(HttpTransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace kelvo::update
