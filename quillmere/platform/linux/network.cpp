/*
 * Finds this machine's LAN address by connecting a UDP socket toward a public address, which only
 * picks a route, then reading back the local address the kernel chose. Any failed step leaves the
 * loopback text.
 */
#include "quillmere/platform/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::platform {

std::string lan_address() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  std::string out = "127.0.0.1";
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char buf[INET_ADDRSTRLEN] = {};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf))
    out = buf;
  ::close(fd);
  return out;
}

}  // namespace quillmere::platform
