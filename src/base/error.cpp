/*
 * Builds immutable error nodes that copies share, and searches the tree of causes recursively for
 * a given node or a system code.
 */
#include "base/error.h"

namespace kelvo {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, std::nullopt}));
}

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(causes), std::nullopt}));
}

Error Error::System(std::string message, SysCode code) {
  return Error(std::make_shared<const Node>(Node{std::move(message), {}, code}));
}

bool Error::Is(const Error& target) const {
  if (node_ == target.node_) return true;
  for (const Error& cause : node_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

std::optional<SysCode> Error::FindSysCode() const {
  // The error's own code comes before those of its causes; a cause without one passes the search
  // to the next.
  if (node_->code) return node_->code;
  for (const Error& cause : node_->causes) {
    if (auto code = cause.FindSysCode()) return code;
  }
  return std::nullopt;
}

}  // namespace kelvo
