#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "net/http_transport.h"
#include "net/url.h"
#include "release/manifest.h"
#include "trust/keys.h"

namespace kelvo::update {

// Wrapped, together with the transport's own error, by every failure to
// talk to the update site: no connection, name resolution, TLS, time-out,
// cancellation, refused redirect, a body that breaks off. "falha de rede".
extern const Error ErrNetwork;

// The update site used when no address is configured.
inline constexpr char kDefaultBaseURL[] = "https://updates.kelvo.com.br/gateway";

// Extra request headers as (name, value) pairs.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Receives consecutive pieces of a response body.
using BodyPieceFunc = std::function<void(std::string_view piece)>;

// The client of the one update site. Settings are read-only once in use, so
// any thread may call it.
struct Client {
  // Prefix of every request address, without a trailing "/".
  std::string BaseURL;
  // Value of the "User-Agent" header of every request.
  std::string UserAgent;
  // Trusted keys for channel files; unset means TrustedKeys().
  std::optional<KeySet> Keys;
  // Performs the requests; unset means a fresh default transport per request.
  std::shared_ptr<HttpTransport> HTTP;
  // Time allowed for one manifest request, body included; below 1 ns
  // counts as 20 s.
  Duration ManifestTimeout = std::chrono::seconds(20);
  // Attempts per release part; below 1 counts as 1.
  int Attempts = 3;
  // Base of the wait between part attempts.
  Duration RetryWait = std::chrono::seconds(5);
  // Time allowed for one attempt at a part of the given size; unset means
  // partTimeout's own rule.
  std::function<Duration(int64_t size)> PartTimeout;
  // Called as a download proceeds with (bytes done, bytes in total).
  std::function<void(int64_t done, int64_t total)> Progress;
  // Clock for the cache-defeating query and for judging a channel file's
  // expiry; unset means the system clock.
  std::function<Instant()> Now;
  // The bytes free on the volume of a versions folder, asked before an
  // installation writes anything; unset means the system's own answer.
  std::function<Result<int64_t>(const std::string& folder)> FreeSpace;

  // Fetches the channel file of `channel` and verifies it against keys()
  // with that channel expected; a file whose "expires" lies before now() is
  // refused. Errors read "manifesto do canal <c>: ..."; an unknown channel
  // sends nothing.
  Result<Release> FetchManifest(const Context& ctx, std::string_view channel) const;

  // One GET of `address` that follows at most three redirects (https only,
  // plain http to loopback hosts) and returns a status-200 body of at most
  // `limit` bytes. Other statuses give "resposta HTTP <n>"; a longer body is
  // an invalid update; transport failures wrap ErrNetwork. `onBody`, when
  // set, is given the pieces of that status-200 body as they arrive (of
  // redirects and other statuses, nothing).
  Result<std::string> get(const Context& ctx, const std::string& address, int64_t limit,
                          const HeaderList& extraHeaders, const BodyPieceFunc& onBody = {}) const;

  // get for a body that is not to be held in memory: its pieces go only to
  // `onBody` (the piece past `limit` included, as with get) and its length
  // is returned. The same errors as get.
  Result<int64_t> getStream(const Context& ctx, const std::string& address, int64_t limit,
                            const HeaderList& extraHeaders, const BodyPieceFunc& onBody) const;

  // The Now function's instant, or the system clock's.
  Instant now() const;
  // Keys when set, otherwise TrustedKeys().
  const KeySet& keys() const;
  // PartTimeout(size) when set; otherwise 2 min plus 1 min for every
  // started 10 MiB of the size.
  Duration partTimeout(int64_t size) const;
};

// A client for `baseURL` (empty: kDefaultBaseURL) that announces
// `launcherVersion`. Errors of ValidateBaseURL come back unchanged.
Result<Client> NewClient(std::string_view baseURL, std::string_view launcherVersion);

// The redirect policy, asked before following a redirect to `target` with
// the requests made so far: at most three redirects, and only to addresses
// allowedURL accepts.
Status checkRedirect(const URL& target, const std::vector<URL>& previous);

}  // namespace kelvo::update
