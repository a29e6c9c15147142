/*
 * Ties a resource's lifetime to one move-only object. Moving from it or calling release() leaves
 * Traits::Invalid() behind, which reset() never closes. The destructor and move assignment both
 * close through reset().
 */
#pragma once

#include <utility>

namespace kelvo::platform {

// Owns one operating-system resource. Traits supplies:
//   using Value = ...;  static Value Invalid();  static void Close(Value);
template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() : value_(Traits::Invalid()) {}
  explicit UniqueResource(Value v) : value_(v) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& o) noexcept : value_(o.release()) {}
  UniqueResource& operator=(UniqueResource&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  Value get() const { return value_; }
  bool valid() const { return value_ != Traits::Invalid(); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  [[nodiscard]] Value release() { return std::exchange(value_, Traits::Invalid()); }
  void reset(Value v = Traits::Invalid()) {
    // The new value is stored before the old one is closed, so value_ no longer names the old
    // resource while Close runs.
    Value old = std::exchange(value_, v);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  Value value_;
};

}  // namespace kelvo::platform
