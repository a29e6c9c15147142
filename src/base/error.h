#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// Where a system error code comes from, so that conditions such as "not found"
// can be recognised on both platforms.
enum class SysDomain { kPosix, kWin32 };

struct SysCode {
  SysDomain domain;
  long value;
};

// An error value: a message and the causes it wraps. Two errors are the same
// error only when they are the same object, which is how sentinels are found
// through any amount of wrapping. Copies share the object.
class Error {
 public:
  // A new error with its own identity; used for sentinels and plain errors.
  static Error New(std::string message);
  // An error whose message is already formatted and which wraps the causes.
  static Error Wrap(std::string message, std::vector<Error> causes);
  // An error raised by the operating system, keeping its code for tests such
  // as "does not exist".
  static Error System(std::string message, SysCode code);

  const std::string& message() const { return node_->message; }
  const std::vector<Error>& causes() const { return node_->causes; }
  std::optional<SysCode> sys_code() const { return node_->code; }

  // True when this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const;
  // The first system code found through the chain, depth first.
  std::optional<SysCode> FindSysCode() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    std::optional<SysCode> code;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <class T = void>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

inline Status Ok() { return {}; }

}  // namespace kelvo
