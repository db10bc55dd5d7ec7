// The exception every host unit raises for a failure the user should read.
#ifndef FAILOVER_HOST_HOST_ERROR_H
#define FAILOVER_HOST_HOST_ERROR_H

#include <stdexcept>
#include <string>

namespace fo::host {

// A failure with a message meant for the person who started the host (a bad flag, a missing
// file, a library that is not a plug-in). main() prints the message and exits non-zero.
class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace fo::host

#endif  // FAILOVER_HOST_HOST_ERROR_H
