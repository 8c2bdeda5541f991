#include "tests/support/HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvano::testing {

HeldLoopbackPort::HeldLoopbackPort(Mode mode) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Any failing step leaves port_ at 0. Refusing skips listen, so connections to the bound port
  // are refused.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      (mode == Mode::Refusing || listen(fd_, 1) == 0) &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

HeldLoopbackPort::~HeldLoopbackPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace zelvano::testing
