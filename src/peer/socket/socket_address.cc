/*
 * Turns address and port texts into IPv4 socket addresses and back, and creates the TCP
 * descriptors the socket layer uses. Every failure is raised as an ESocketException that carries
 * the errno value, with a message naming the text or option involved.
 */
#include "peer/socket/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "peer/socket/wsocket.h"

namespace fo::socket_detail {

std::string ErrorText(int error) { return std::generic_category().message(error); }

// The length limit of five checked before the loop keeps value from overflowing: "99999" parses to
// 99999 and is rejected above 65535, while "" and "8a" fail at once.
uint16_t ParsePort(const std::string& text, bool allow_zero) {
  uint32_t value = 0;
  bool valid = !text.empty() && text.size() <= 5;
  for (char c : text) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!valid || value > 65535 || (value == 0 && !allow_zero)) {
    throw ESocketException("Invalid port \"" + text + "\"", EINVAL);
  }
  return static_cast<uint16_t>(value);
}

sockaddr_in ResolveIPv4(const std::string& address, const std::string& port,
                        bool allow_zero_port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  // The port is parsed first, so a bad port throws before any name lookup is made.
  result.sin_port = htons(ParsePort(port, allow_zero_port));
  // A dotted quad is used as it stands, without a lookup; only other texts go to getaddrinfo, and
  // the first IPv4 result is taken.
  if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) == 1) return result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(address.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw ESocketException("Cannot resolve address \"" + address + "\": " + gai_strerror(rc),
                           EINVAL);
  }
  result.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return result;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

std::string PortText(const sockaddr_in& address) {
  return std::to_string(ntohs(address.sin_port));
}

int SetLingerReset(int fd) {
  // Linger on with time-out 0 makes close send a reset at once instead of an orderly shutdown that
  // would leave the connection waiting.
  const linger value{1, 0};
  return setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : errno;
}

int SetNoDelay(int fd) {
  const int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : errno;
}

int OpenStreamSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    throw ESocketException("Cannot create a socket: " + ErrorText(err), err);
  }
  // On an option failure the new descriptor is closed before throwing, so the caller never
  // receives a half-configured one.
  if (const int err = SetLingerReset(fd); err != 0) {
    ::close(fd);
    throw ESocketException("Cannot set linger: " + ErrorText(err), err);
  }
  if (const int err = SetNoDelay(fd); err != 0) {
    ::close(fd);
    throw ESocketException("Cannot switch off send coalescing: " + ErrorText(err), err);
  }
  return fd;
}

}  // namespace fo::socket_detail
