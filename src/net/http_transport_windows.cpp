#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <cctype>
#include <limits>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "net/http_transport.h"
#include "platform/thread.h"
#include "platform/unique_resource.h"
#include "platform/utf16_windows.h"

namespace kelvo::update {
namespace {

struct InternetTraits {
  using Value = HINTERNET;
  static Value Invalid() { return nullptr; }
  static void Close(Value v) { WinHttpCloseHandle(v); }
};
using UniqueInternet = platform::UniqueResource<InternetTraits>;

// The request handle is closed by the caller to abort the blocking call of
// the thread that performs the request; closing happens exactly once.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET h) : h_(h) {}
  ~RequestHandle() { Close(); }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;

  HINTERNET get() const { return h_; }
  void Close() {
    std::lock_guard lock(mu_);
    if (h_ && !closed_) WinHttpCloseHandle(h_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  HINTERNET h_;
  bool closed_ = false;
};

std::string WinHttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "tempo esgotado";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "nome do servidor não resolvido";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "não foi possível conectar ao servidor";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "a conexão com o servidor foi interrompida";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "operação cancelada";
    case ERROR_WINHTTP_SECURE_FAILURE: return "falha na verificação do certificado do servidor";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "resposta inválida do servidor";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "esquema não suportado";
    case ERROR_WINHTTP_INVALID_URL: return "endereço inválido";
    default: break;
  }
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                                 nullptr);
  std::string text;
  if (n > 0 && buf) text = platform::Narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text.empty() ? "erro " + std::to_string(code) : text;
}

Error WinHttpError(std::string_view what, DWORD code) {
  return Error::System(Sprintf("%s: %s", what, WinHttpText(code)), SysCode{SysDomain::kWin32, static_cast<long>(code)});
}

// "Name: value\r\n" lines, a later header of the same name replacing an
// earlier one.
std::wstring HeaderBlock(const HttpRequest& req) {
  const auto merged = MergedHeaders(req);
  std::string block;
  for (const auto& [name, value] : merged) block += name + ": " + value + "\r\n";
  return platform::Widen(block);
}

// The Content-Length of the response, when it declares one.
std::optional<int64_t> DeclaredLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD bytes = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  wchar_t* end = nullptr;
  const long long n = std::wcstoll(text, &end, 10);
  if (end == text || *end != L'\0' || n < 0) return std::nullopt;
  return n;
}

constexpr char kCAFileUnsupported[] =
    "CAFile não é suportado pelo WinHTTP: confie na CA pelo repositório de certificados do Windows";
const char kHeaderTimeout[] = "tempo esgotado esperando os cabeçalhos da resposta";

// One request, shared by the caller and the thread that performs it. The
// blocking WinHTTP calls run on that thread, so the caller can return the
// moment its context ends or the headers are late, whatever phase the
// request is in (name resolution cannot be interrupted); it then closes the
// request handle, which ends the blocking call, and the thread finishes on
// its own.
struct Exchange {
  std::shared_ptr<UniqueInternet> session;  // kept open while the thread runs
  UniqueInternet connect;
  std::unique_ptr<RequestHandle> request;
  std::function<int64_t(int)> body_limit;
  // Called under `mu` and only while the caller still waits, as what it
  // captures lives on the caller's side.
  std::function<void(int, std::string_view)> on_body;
  bool discard_body = false;
  std::string address;
  Context::CancelFunc wake_caller;

  std::mutex mu;
  bool headers_done = false;
  bool finished = false;
  bool abandoned = false;
  std::optional<Error> failure;  // before the headers
  HttpResponse resp;

  Error Wrap(const Error& cause) const { return Errorf("Get %q: %w", address, cause); }
  void Run();
  bool Abandoned() {
    std::lock_guard lock(mu);
    return abandoned;
  }

 private:
  void ReadBody(int64_t limit, std::optional<int64_t> declared);
  void Finish(std::optional<Error> err) {
    {
      std::lock_guard lock(mu);
      failure = std::move(err);
      finished = true;
    }
    wake_caller();
  }
};

void Exchange::Run() {
  HINTERNET h = request->get();
  auto call_failed = [&](std::string_view what) {
    const DWORD code = GetLastError();
    // Some stacks report the socket's own time-out (WSAETIMEDOUT) here.
    const bool timeout = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
    return Wrap(timeout ? Error::New(kHeaderTimeout) : WinHttpError(what, code));
  };
  if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return Finish(call_failed("WinHttpSendRequest"));
  }
  if (!WinHttpReceiveResponse(h, nullptr)) return Finish(call_failed("WinHttpReceiveResponse"));
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Finish(call_failed("WinHttpQueryHeaders"));
  }
  std::string location;
  DWORD loc_bytes = 0;
  WinHttpQueryHeaders(h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &loc_bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && loc_bytes > 0) {
    std::wstring loc(loc_bytes / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, loc.data(), &loc_bytes,
                            WINHTTP_NO_HEADER_INDEX)) {
      loc.resize(loc_bytes / sizeof(wchar_t));
      location = platform::Narrow(loc);
    }
  }
  {
    std::lock_guard lock(mu);
    resp.Status = static_cast<int>(status);
    resp.Location = std::move(location);
    headers_done = true;
  }
  const int64_t limit = body_limit ? std::max<int64_t>(0, body_limit(static_cast<int>(status)))
                                   : std::numeric_limits<int64_t>::max();
  ReadBody(limit, DeclaredLength(h));
  Finish(std::nullopt);
}

void Exchange::ReadBody(int64_t limit, std::optional<int64_t> declared) {
  std::vector<char> buf(64 * 1024);
  int64_t have = 0;
  std::optional<Error> broke;
  if (declared && *declared > 0 && !discard_body) {
    // One allocation of the announced size: growing a 25 MiB part by
    // doubling would copy it and briefly hold half as much again.
    std::lock_guard lock(mu);
    resp.Body.reserve(static_cast<size_t>(std::min(*declared, limit)));
  }
  // Nothing past the declared length is body: Wine's WinHTTP hands over
  // extra bytes that arrive in the same packet as the last of the body.
  const int64_t end = declared ? std::min(*declared, limit) : limit;
  while (have < end) {
    const auto want = static_cast<DWORD>(std::min<int64_t>(static_cast<int64_t>(buf.size()), end - have));
    DWORD got = 0;
    if (Abandoned()) return;
    if (!WinHttpReadData(request->get(), buf.data(), want, &got)) {
      broke = Wrap(WinHttpError("WinHttpReadData", GetLastError()));
      break;
    }
    if (got == 0) break;
    std::lock_guard lock(mu);
    if (abandoned) return;
    if (on_body) on_body(resp.Status, std::string_view(buf.data(), got));
    if (!discard_body) resp.Body.append(buf.data(), got);
    resp.BodySize += got;
    have += got;
  }
  // A connection closed before the declared length is a broken body, even
  // where the stack reports it as a normal end.
  if (!broke && declared && have < end) {
    broke = Wrap(Errorf("corpo da resposta interrompido com %d de %d bytes", have, *declared));
  }
  std::lock_guard lock(mu);
  resp.BodyError = std::move(broke);
}

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(HttpTransportOptions o) : opts_(std::move(o)) {}
  Result<HttpResponse> Get(const Context& ctx, const HttpRequest& req) override;

 private:
  Result<std::shared_ptr<UniqueInternet>> Session();
  Status Prepare(const HttpRequest& req, Exchange& ex);

  HttpTransportOptions opts_;
  std::mutex mu_;
  std::shared_ptr<UniqueInternet> session_;
};

Result<std::shared_ptr<UniqueInternet>> WinHttpTransport::Session() {
  std::lock_guard lock(mu_);
  if (session_) return session_;
  // The system's proxy settings (WPAD, PAC, the user's configuration) are
  // honoured; systems older than Windows 8.1 lack that mode and use the
  // machine's configured proxy instead.
  HINTERNET s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) {
    s = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!s) return Fail(WinHttpError("WinHttpOpen", GetLastError()));
  session_ = std::make_shared<UniqueInternet>(s);
  return session_;
}

// Opens the handles of one request; nothing goes on the network yet.
Status WinHttpTransport::Prepare(const HttpRequest& req, Exchange& ex) {
  const bool https = EqualFoldAscii(req.Address.Scheme, "https");
  if (!https && !EqualFoldAscii(req.Address.Scheme, "http")) {
    return Fail(Errorf("esquema não suportado %q", req.Address.Scheme));
  }
  if (req.Address.Host.empty()) return Fail(Error::New("endereço sem host"));
  INTERNET_PORT port = https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (const std::string p = req.Address.Port(); !p.empty()) {
    const long n = std::strtol(p.c_str(), nullptr, 10);
    if (n <= 0 || n > 65535) return Fail(Errorf("porta inválida %q", p));
    port = static_cast<INTERNET_PORT>(n);
  }
  auto session = Session();
  if (!session) return Fail(session.error());
  ex.session = *session;
  ex.connect.reset(WinHttpConnect(ex.session->get(), platform::Widen(req.Address.Hostname()).c_str(), port, 0));
  if (!ex.connect) return Fail(WinHttpError("WinHttpConnect", GetLastError()));
  ex.request = std::make_unique<RequestHandle>(
      WinHttpOpenRequest(ex.connect.get(), L"GET", platform::Widen(req.Address.RequestURI()).c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
  if (!ex.request->get()) return Fail(WinHttpError("WinHttpOpenRequest", GetLastError()));

  const auto header_ms = static_cast<int>(std::clamp<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(opts_.ResponseHeaderTimeout).count(), 1,
      std::numeric_limits<int>::max()));
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  DWORD response_ms = static_cast<DWORD>(header_ms);
  HINTERNET h = ex.request->get();
  if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects) ||
      !WinHttpSetTimeouts(h, 0, header_ms, 30000, 30000) ||
      !WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms)) {
    return Fail(WinHttpError("WinHttpSetOption", GetLastError()));
  }
  const std::wstring headers = HeaderBlock(req);
  if (!headers.empty() && !WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return Fail(WinHttpError("WinHttpAddRequestHeaders", GetLastError()));
  }
  ex.body_limit = req.BodyLimit;
  ex.on_body = req.OnBody;
  ex.discard_body = req.DiscardBody;
  return Ok();
}

Result<HttpResponse> WinHttpTransport::Get(const Context& ctx, const HttpRequest& req) {
  auto ex = std::make_shared<Exchange>();
  ex->address = req.Address.String();
  if (auto err = ctx.Err()) return Fail(ex->Wrap(*err));
  // WinHTTP checks certificates against the machine's root store only; a CA
  // file it cannot honour must not pass for trusted.
  if (!opts_.CAFile.empty()) return Fail(ex->Wrap(Error::New(kCAFileUnsupported)));
  if (auto st = Prepare(req, *ex); !st) return Fail(ex->Wrap(st.error()));

  // `done` ends when the caller's context does or the thread has finished.
  auto [done, wake] = Context::WithCancel(ctx);
  ex->wake_caller = wake;
  if (auto st = platform::StartDetachedThread([ex] { ex->Run(); }); !st) {
    wake();
    return Fail(ex->Wrap(st.error()));
  }

  std::optional<Error> reason;
  if (!done.WaitFor(opts_.ResponseHeaderTimeout)) {
    std::lock_guard lock(ex->mu);
    if (!ex->headers_done) reason = Error::New(kHeaderTimeout);
  }
  if (!reason) {
    done.Wait();
    if (auto err = ctx.Err()) reason = *err;
  }
  wake();  // releases the derived context in every case
  if (!reason) reason = ErrCanceled;

  std::unique_lock lock(ex->mu);
  if (ex->finished) {
    if (ex->failure) return Fail(*ex->failure);
    return std::move(ex->resp);
  }
  ex->abandoned = true;
  const bool had_headers = ex->headers_done;
  HttpResponse partial = ex->resp;
  lock.unlock();
  ex->request->Close();
  if (!had_headers) return Fail(ex->Wrap(*reason));
  partial.BodyError = ex->Wrap(*reason);
  return partial;
}

}  // namespace

// WinHTTP needs no process-wide set-up.
void InitHttpStack() {}

std::shared_ptr<HttpTransport> NewHttpTransport(HttpTransportOptions options) {
  return std::make_shared<WinHttpTransport>(std::move(options));
}

}  // namespace kelvo::update
