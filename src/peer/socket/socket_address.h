// Helpers of the socket layer: address and port texts, error texts and socket options.
// Internal to the socket layer; every function may be called from any thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "failover/platform.h"

namespace fo::socket_detail {

// Messages of a socket's own window.
// A readiness event: wparam the descriptor, lparam the event | (errno << 16).
inline constexpr uint32_t kFdMessage = FO_WM_USER + 0x310u;
// A connect that failed at once: wparam the session it belongs to, lparam the errno value.
inline constexpr uint32_t kConnectFailedMessage = FO_WM_USER + 0x311u;
// A server destroys the accepted connections that have ended.
inline constexpr uint32_t kFreeClientsMessage = FO_WM_USER + 0x312u;

// The system's text for an errno value ("Address already in use").
std::string ErrorText(int error);

// Parses a port text: decimal digits only, 0 to 65535. Throws ESocketException with
// "Invalid port \"<text>\"" otherwise, and also for 0 when allow_zero is false.
uint16_t ParsePort(const std::string& text, bool allow_zero);

// The IPv4 address and port for an address text (dotted quad or host name) and a port text.
// Throws ESocketException with a message naming the text when either cannot be used.
sockaddr_in ResolveIPv4(const std::string& address, const std::string& port, bool allow_zero_port);

// The dotted-quad text and the decimal port text of an address.
std::string AddressText(const sockaddr_in& address);
std::string PortText(const sockaddr_in& address);

// Creates a non-blocking, close-on-exec IPv4 TCP socket whose close resets the connection
// (linger on, time-out 0) and that sends without delay (TCP_NODELAY). Throws ESocketException
// on failure; the caller owns the result.
int OpenStreamSocket();

// Switches off the coalescing of small writes (TCP_NODELAY on). The peer lines are small
// commands and replies written one after the other: with coalescing, the second of two
// lines waits for the acknowledgement of the first, which the peer may hold back for 40 ms
// or more. Answers 0 or the errno value.
int SetNoDelay(int fd);

// Sets linger on with time-out 0 on fd; answers errno on failure, 0 on success.
int SetLingerReset(int fd);

}  // namespace fo::socket_detail
