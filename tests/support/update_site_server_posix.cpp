// The library is built with TLS and compression support; its classes change
// shape with these switches, so they must match when its header is read.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/update_site_server.h"

namespace kelvo::testutil {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Empty segments are dropped: "/a//b/" gives {"a", "b"}, and "/" gives an empty list. Paths
// rebuilt with JoinFrom therefore lose doubled and trailing slashes.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> segs;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const size_t slash = path.find('/');
    segs.emplace_back(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return segs;
}

std::string JoinFrom(const std::vector<std::string>& segs, size_t first) {
  std::string out;
  for (size_t i = first; i < segs.size(); ++i) {
    if (i > first) out += '/';
    out += segs[i];
  }
  return out;
}

// Accepts a string only if all of it is a non-negative number. "12x" stops before the end, "-3"
// fails the sign test, and "" or an overflow sets ec. `out` may have been overwritten even when
// the result is false, so read it only after true.
bool ParseNumber(const std::string& s, long long& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

// How the body of a served file is sent.
enum class Delivery { kNormal, kShort, kLong, kChunked };

}  // namespace

struct UpdateSite::Impl {
  UpdateSiteOptions opts;
  std::string base_url;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  // Guards stopping, logs and open_gates, which the server's workers and the test's own thread
  // both touch. opts and base_url need no lock because Start sets them before the server thread
  // exists.
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, RequestLog> logs;
  std::set<std::string> open_gates;

  void Handle(const httplib::Request& req, httplib::Response& res);
  void Record(const httplib::Request& req);
  void Redirect(httplib::Response& res, const std::string& location) {
    res.status = 302;
    res.set_header("Location", location);
    res.set_content("redirect\n", "text/plain");
  }
  void ServeFile(const std::vector<std::string>& segs, size_t first, Delivery how, long long n,
                 httplib::Response& res);
  // Waits `ms` or until the site stops.
  void Sleep(long long ms) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }
  // Waits until the gate is opened or the site stops; false when neither
  // came within the cap, which keeps a test that died from holding a worker
  // of the shared site for good.
  bool Hold(const std::string& gate) {
    // Opened gates stay in open_gates, so a request that arrives after its gate was opened passes
    // at once, and no gate closes again.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::minutes(10), [&] { return stopping || open_gates.contains(gate); });
  }
  void OpenGate(const std::string& gate) {
    {
      std::lock_guard lock(mu);
      open_gates.insert(gate);
    }
    // Sleepers and holders of different gates share one condition variable, so all are woken and
    // each checks its own condition again.
    cv.notify_all();
  }
};

// Matches names without regard to case and returns the first hit. A missing header and one sent
// empty both give "".
std::string RequestLog::Header(const std::string& name) const {
  for (const auto& [k, v] : LastHeaders) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::string RequestLog::Serialize() const {
  std::string out = "count " + std::to_string(Count) + "\ntarget " + LastTarget + "\n";
  for (const auto& [k, v] : LastHeaders) out += k + ": " + v + "\n";
  return out;
}

// Reads back what Serialize writes. Header lines are cut at the first ": ", so a value that holds
// ": " itself survives whole; lines that fit no form are skipped.
RequestLog RequestLog::Parse(const std::string& text) {
  RequestLog log;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("count ")) {
      log.Count = std::atoi(line.c_str() + 6);
    } else if (line.starts_with("target ")) {
      log.LastTarget = line.substr(7);
    } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
      log.LastHeaders.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  return log;
}

// Entries are keyed by the path without its query, while LastTarget keeps the query. Count adds up
// over requests, but target and headers are replaced, so they describe the latest request only.
void UpdateSite::Impl::Record(const httplib::Request& req) {
  std::lock_guard lock(mu);
  RequestLog& log = logs[req.path];
  ++log.Count;
  log.LastTarget = req.target;
  log.LastHeaders.clear();
  for (const auto& [k, v] : req.headers) {
    // The library adds these itself; they are not what the client sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    log.LastHeaders.emplace_back(k, v);
  }
}

// Reads the path as a chain of knobs from left to right, ending in a file below opts.Root.
// "/slow/200/hold/g/a.bin" waits 200 ms, then waits for gate g, then serves a.bin. The "/_log/"
// and "/_open/" requests are answered before Record, so they leave no trace in the counts.
void UpdateSite::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with("/_log/")) {
    std::lock_guard lock(mu);
    // Cutting 5 characters keeps the slash that the keys begin with: "/_log/a/b" looks up "/a/b".
    // An unknown path answers with an empty log instead of an error.
    auto it = logs.find(req.path.substr(5));
    res.set_content(it == logs.end() ? RequestLog().Serialize() : it->second.Serialize(), "text/plain");
    return;
  }
  if (req.path.starts_with("/_open/") && req.path.size() > 7) {
    OpenGate(req.path.substr(7));
    res.set_content("aberto\n", "text/plain");
    return;
  }
  Record(req);
  const size_t qmark = req.target.find('?');
  const std::string query = qmark == std::string::npos ? "" : req.target.substr(qmark);
  const std::vector<std::string> segs = SplitPath(req.path);
  long long n = 0;
  // The loop has no step of its own: each knob either returns or moves i past itself and its
  // argument. A knob whose argument is missing or not a number matches no branch and is taken as
  // the start of a file path.
  for (size_t i = 0; i < segs.size();) {
    const std::string& knob = segs[i];
    const bool has_arg = i + 1 < segs.size();
    if (knob == "status" && has_arg && ParseNumber(segs[i + 1], n)) {
      res.status = static_cast<int>(n);
      // These statuses never carry a body; one sent anyway would be read as
      // the start of the next answer on a reused connection.
      if (n >= 200 && n != 204 && n != 304) res.set_content("status " + segs[i + 1] + "\n", "text/plain");
      return;
    }
    if ((knob == "hops" || knob == "hops-abs") && has_arg && ParseNumber(segs[i + 1], n)) {
      // Counts down through the URL: "/hops/2/f?x=1" leads to "/hops/1/f?x=1", then
      // "/hops/0/f?x=1", which serves f. Knobs before this one are left out of the new location,
      // so a "slow" in front delays only the first hop.
      if (n > 0) {
        const std::string prefix = knob == "hops-abs" ? base_url : "";
        return Redirect(res, prefix + "/" + knob + "/" + std::to_string(n - 1) + "/" + JoinFrom(segs, i + 2) + query);
      }
      i += 2;
      continue;
    }
    if (knob == "back") {
      const std::string rest = JoinFrom(segs, i + 1);
      std::string ups;
      // Up from the folder of this path (the knob and the rest's folders).
      const auto depth = i + 1 + static_cast<size_t>(std::count(rest.begin(), rest.end(), '/'));
      for (size_t k = 0; k < depth; ++k) ups += "../";
      return Redirect(res, ups + rest + query);
    }
    // Scheme and authority come as two segments, because SplitPath would swallow the "//" of a
    // full URL.
    if (knob == "to" && i + 2 < segs.size()) {
      return Redirect(res, segs[i + 1] + "://" + segs[i + 2] + "/" + JoinFrom(segs, i + 3) + query);
    }
    if (knob == "loop") return Redirect(res, req.path + query);
    if (knob == "slow" && has_arg && ParseNumber(segs[i + 1], n)) {
      Sleep(n);
      i += 2;
      continue;
    }
    if (knob == "hold" && has_arg) {
      // A stopping site also counts as released, so 503 means only that the time cap ran out.
      if (!Hold(segs[i + 1])) {
        res.status = 503;
        res.set_content("hold expired\n", "text/plain");
        return;
      }
      i += 2;
      continue;
    }
    if ((knob == "short" || knob == "long") && has_arg && ParseNumber(segs[i + 1], n)) {
      return ServeFile(segs, i + 2, knob == "short" ? Delivery::kShort : Delivery::kLong, n, res);
    }
    if (knob == "chunked") return ServeFile(segs, i + 1, Delivery::kChunked, 0, res);
    // The first segment that is no knob starts the file path, and everything after it belongs to
    // that path, even a folder named like a knob.
    return ServeFile(segs, i, Delivery::kNormal, 0, res);
  }
  // Reached when no file path is left, as for "/" or "/slow/50".
  res.status = 404;
  res.set_content("not found\n", "text/plain");
}

void UpdateSite::Impl::ServeFile(const std::vector<std::string>& segs, size_t first, Delivery how, long long n,
                                 httplib::Response& res) {
  const bool dotted = std::any_of(segs.begin() + static_cast<long>(std::min(first, segs.size())), segs.end(),
                                  [](const std::string& s) { return s == "." || s == ".."; });
  // The providers below run after this method has returned, so each keeps its own share of the
  // bytes.
  auto data = std::make_shared<std::string>();
  if (first >= segs.size() || dotted || !ReadWholeFile(opts.Root + "/" + JoinFrom(segs, first), *data)) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  const std::string type = "application/octet-stream";
  switch (how) {
    case Delivery::kNormal:
      res.set_content(*data, type);
      return;
    case Delivery::kShort:
      // The headers announce the full size while at most n bytes follow: "/short/10/f" on a
      // 100-byte file promises 100 and sends 10. The cap keeps a large n from reading past the
      // data.
      res.set_content_provider(data->size(), type, [data, n](size_t, size_t, httplib::DataSink& sink) {
        sink.write(data->data(), std::min<size_t>(static_cast<size_t>(n), data->size()));
        return false;  // drops the connection with the body unfinished
      });
      return;
    case Delivery::kLong:
      // The extra bytes would poison a reused connection.
      res.set_header("Connection", "close");
      // The announced length is the file's own, so the n bytes of 'x' arrive beyond the end the
      // client expects.
      res.set_content_provider(data->size(), type, [data, n](size_t, size_t, httplib::DataSink& sink) {
        const std::string extra(static_cast<size_t>(n), 'x');
        return sink.write(data->data(), data->size()) && sink.write(extra.data(), extra.size());
      });
      return;
    case Delivery::kChunked:
      res.set_chunked_content_provider(type, [data](size_t offset, httplib::DataSink& sink) {
        // offset counts the bytes already sent. A file of 150000 bytes goes out as 65536, 65536
        // and 18928, with done() in the same call as the last piece; an empty file calls done() at
        // once.
        const size_t piece = std::min<size_t>(64 * 1024, data->size() - offset);
        if (piece > 0 && !sink.write(data->data() + offset, piece)) return false;
        if (offset + piece >= data->size()) sink.done();
        return true;
      });
      return;
  }
}

UpdateSite::UpdateSite(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

std::unique_ptr<UpdateSite> UpdateSite::Start(const UpdateSiteOptions& opts, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  const bool tls = !opts.CertFile.empty();
  if (tls) {
    impl->server = std::make_unique<httplib::SSLServer>(opts.CertFile.c_str(), opts.KeyFile.c_str());
  } else {
    impl->server = std::make_unique<httplib::Server>();
  }
  if (!impl->server->is_valid()) {
    if (error) *error = "servidor de teste inválido (certificado?)";
    return nullptr;
  }
  // Delayed answers hold a worker each until their time is up, so keep
  // plenty of them for tests that give up on such answers early.
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  if (opts.IdleTimeoutS > 0) {
    impl->server->set_keep_alive_timeout(opts.IdleTimeoutS);
    impl->server->set_read_timeout(opts.IdleTimeoutS, 0);
  }
  // The handler and the thread keep this plain pointer. It stays valid when impl moves into the
  // UpdateSite, since only the owner changes, and the destructor joins the thread before the Impl
  // is freed.
  Impl* raw = impl.get();
  impl->server->Get(".*", [raw](const httplib::Request& req, httplib::Response& res) { raw->Handle(req, res); });
  int port = opts.Port;
  if (port == 0) {
    port = impl->server->bind_to_any_port(opts.Host);
  } else if (!impl->server->bind_to_port(opts.Host, port)) {
    port = -1;
  }
  if (port <= 0) {
    if (error) *error = "não deu para abrir a porta em " + opts.Host;
    return nullptr;
  }
  // A host with a colon is an IPv6 literal, which needs brackets in a URL to keep it apart from
  // the port.
  const std::string host = opts.Host.find(':') != std::string::npos ? "[" + opts.Host + "]" : opts.Host;
  impl->base_url = std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port);
  // The port is bound and base_url is set by now, so the caller can use the URL as soon as Start
  // returns.
  impl->thread = std::thread([raw] { raw->server->listen_after_bind(); });
  return std::unique_ptr<UpdateSite>(new UpdateSite(std::move(impl), port));
}

// The order matters: waiting handlers must be released first, because the server thread ends only
// after its workers do. Without the flag and the wake-up, the join could wait as long as the
// longest "slow" or "hold".
UpdateSite::~UpdateSite() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string UpdateSite::BaseURL() const { return impl_->base_url; }

RequestLog UpdateSite::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->logs.find(path);
  return it == impl_->logs.end() ? RequestLog() : it->second;
}

}  // namespace kelvo::testutil
