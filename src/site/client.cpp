/*
 * Talks to the update site over HTTP and turns a channel name into a verified manifest.
 * FetchManifest builds the address, fetches it with get, then checks signature and expiry; get and
 * getStream share one request loop that follows redirects itself and differ only in whether the
 * body is kept. The loop sorts failures into three kinds: transport trouble and refused redirects
 * wrap ErrNetwork, an oversized body is an invalid update, and another final status is a plain
 * error naming the address.
 */
#include "site/client.h"

#include "base/format.h"
#include "net/base_url.h"
#include "release/envelope.h"
#include "release/errors.h"
#include "release/version.h"

namespace kelvo::update {

const Error ErrNetwork = Error::New("falha de rede");

namespace {

constexpr int kMaxRedirects = 3;
// Bytes of an unwanted body read before the connection is dropped.
constexpr int64_t kDrainLimit = 65536;
constexpr int64_t kPartTimeoutStep = 10485760;

// Both errors are wrapped, so Is finds ErrNetwork as well as the cause, such as an expired
// deadline.
Error NetworkError(const Error& cause) { return Errorf("%w: %w", ErrNetwork, cause); }

// "resposta HTTP <n>", wrapped with the address it came from, so an
// administrator sees which file the site lacks. Credentials in the address
// stay out of the text, and so does the query, which only defeats caches.
Error statusError(int status, const URL& address) {
  // The caller's address stays intact; only this copy is stripped for display.
  URL shown = address;
  shown.User.reset();
  shown.RawQuery.clear();
  shown.ForceQuery = false;
  shown.Fragment.clear();
  shown.RawFragment.clear();
  return Errorf("%w (em %s)", Errorf("resposta HTTP %d", status), shown.String());
}

// The statuses after which a client goes to the Location, as browsers and
// Go's client do; other 3xx answers are final.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Status checkRedirect(const URL& target, const std::vector<URL>& previous) {
  // `previous` already holds the request that was just answered, so its size is the number of the
  // redirect being judged: 3 passes, 4 is refused.
  if (previous.size() > static_cast<size_t>(kMaxRedirects)) {
    return Fail(Errorf("redirecionamentos demais (máximo %d)", kMaxRedirects));
  }
  if (!allowedURL(target)) {
    return Fail(Errorf("redirecionamento recusado para %s://%s (só https)", target.Scheme, target.Host));
  }
  return Ok();
}

Result<Client> NewClient(std::string_view baseURL, std::string_view launcherVersion) {
  // Only a truly empty address selects the default; one made of blanks goes to validation.
  auto u = ValidateBaseURL(baseURL.empty() ? std::string_view(kDefaultBaseURL) : baseURL);
  if (!u) return Fail(u.error());
  Client c;
  c.BaseURL = NormalBaseURL(*u);
  c.UserAgent = UserAgent(launcherVersion);
  // Held by a shared pointer, so copies of the client use the same transport.
  c.HTTP = NewHttpTransport();
  return c;
}

Instant Client::now() const { return Now ? Now() : Instant::Now(); }

const KeySet& Client::keys() const { return Keys ? *Keys : TrustedKeys(); }

Duration Client::partTimeout(int64_t size) const {
  if (PartTimeout) return PartTimeout(size);
  // Rounds up without adding to the size first, which could overflow: 10485760 bytes give 1 step,
  // 10485761 give 2. Zero or a negative size gives none and leaves the bare 2 minutes.
  const int64_t steps = size > 0 ? (size - 1) / kPartTimeoutStep + 1 : 0;
  return std::chrono::minutes(2) + std::chrono::minutes(1) * steps;
}

namespace {

// The one request loop behind get and getStream: follows allowed redirects
// and checks the final status, the transport's verdict and the limit.
Result<HttpResponse> Request(const Client& c, const Context& ctx, const std::string& address, int64_t limit,
                             const HeaderList& extraHeaders, const BodyPieceFunc& onBody, bool discard) {
  auto first = ParseURL(address);
  if (!first) return Fail(first.error());

  HttpRequest req;
  req.Address = std::move(*first);
  req.Headers.emplace_back("User-Agent", c.UserAgent);
  req.Headers.insert(req.Headers.end(), extraHeaders.begin(), extraHeaders.end());
  // One byte more than the limit is let through so that an oversized body can be told from one
  // that fits exactly: with a limit of 1500 the transport may deliver 1501, and the size check
  // below then fails.
  req.BodyLimit = [limit](int status) { return status == 200 ? limit + 1 : kDrainLimit; };
  if (onBody) {
    // Holding `onBody` by reference is enough, because the request is a local of this call.
    req.OnBody = [&onBody](int status, std::string_view piece) {
      if (status == 200) onBody(piece);
    };
  }
  // Only a status-200 body is worth anything; the rest is drained.
  req.DiscardBody = discard;
  const std::shared_ptr<HttpTransport> http = c.HTTP ? c.HTTP : NewHttpTransport();

  std::vector<URL> previous;
  while (true) {
    auto resp = http->Get(ctx, req);
    if (!resp) return Fail(NetworkError(resp.error()));
    // A redirect status without a Location falls through and is reported as an ordinary status,
    // such as "resposta HTTP 302".
    if (IsRedirect(resp->Status) && !resp->Location.empty()) {
      auto loc = ParseURL(resp->Location);
      if (!loc) {
        return Fail(NetworkError(Errorf("Get %q: failed to parse Location header %q: %v", req.Address.String(),
                                        resp->Location, loc.error())));
      }
      // A relative Location is resolved against the address that sent it, which after the first
      // hop is no longer the original one.
      URL next = ResolveReference(req.Address, *loc);
      // Must come before checkRedirect, which counts the request just answered.
      previous.push_back(req.Address);
      if (auto st = checkRedirect(next, previous); !st) {
        return Fail(NetworkError(Errorf("Get %q: %w", resp->Location, st.error())));
      }
      req.Address = std::move(next);
      continue;
    }
    // The status is judged first, so a 404 whose body breaks off is still reported as a 404. A
    // broken body in turn comes before the limit.
    if (resp->Status != 200) return Fail(statusError(resp->Status, req.Address));
    if (resp->BodyError) return Fail(NetworkError(*resp->BodyError));
    if (resp->BodySize > limit) return Fail(invalidf("resposta maior que %d bytes", limit));
    return resp;
  }
}

}  // namespace

Result<std::string> Client::get(const Context& ctx, const std::string& address, int64_t limit,
                                const HeaderList& extraHeaders, const BodyPieceFunc& onBody) const {
  Result<HttpResponse> resp = Request(*this, ctx, address, limit, extraHeaders, onBody, false);
  if (!resp) return Fail(resp.error());
  return std::move(resp->Body);
}

Result<int64_t> Client::getStream(const Context& ctx, const std::string& address, int64_t limit,
                                  const HeaderList& extraHeaders, const BodyPieceFunc& onBody) const {
  Result<HttpResponse> resp = Request(*this, ctx, address, limit, extraHeaders, onBody, true);
  if (!resp) return Fail(resp.error());
  // The size is counted even though the body was discarded; the limit check in Request relies on
  // that too.
  return resp->BodySize;
}

Result<Release> Client::FetchManifest(const Context& ctx, std::string_view channel) const {
  // Runs before the name becomes part of a path, so something like "../stable" never reaches the
  // site.
  if (!ValidChannel(channel)) return Fail(Errorf("canal desconhecido (%q)", channel));
  const Duration timeout = ManifestTimeout < Duration(1) ? Duration(std::chrono::seconds(20)) : ManifestTimeout;
  auto [mctx, cancel] = Context::WithTimeout(ctx, timeout);
  const CancelOnExit release_ctx(cancel);

  // For example "<base>/channels/stable.json?t=1767225600"; the changing query keeps caches from
  // answering with an old file.
  const std::string address =
      BaseURL + "/channels/" + std::string(channel) + ".json?t=" + std::to_string(now().Unix());
  auto body = get(mctx, address, kMaxChannelFileBytes, {{"Cache-Control", "no-cache"}});
  if (!body) return Fail(Errorf("manifesto do canal %s: %w", channel, body.error()));
  // The expiry is read only from a manifest whose signature and channel have been verified.
  auto manifest = VerifyEnvelopeWithKeys(*body, channel, keys());
  if (!manifest) return Fail(Errorf("manifesto do canal %s: %w", channel, manifest.error()));
  if (Status st = CheckExpiry(*manifest, now()); !st) {
    return Fail(Errorf("manifesto do canal %s: %w", channel, st.error()));
  }
  // The body is moved out only here, after verification has read it; Raw thus keeps the bytes as
  // served.
  return Release{.Manifest = std::move(*manifest), .Raw = std::move(*body)};
}

}  // namespace kelvo::update
