#pragma once

#include <cstdint>

namespace zelvano::testing {

// A port of 127.0.0.1 that the system chose, held by a socket of the test while the object lives, so
// that nothing else can take it meanwhile. Not listening: every connection to it is refused.
// Listening: the port is taken, but nobody accepts.
class HeldLoopbackPort {
 public:
  enum class Mode { Refusing, Listening };
  explicit HeldLoopbackPort(Mode mode = Mode::Refusing);
  ~HeldLoopbackPort();
  HeldLoopbackPort(const HeldLoopbackPort&) = delete;
  HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

  // 0 when no port could be bound.
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace zelvano::testing
