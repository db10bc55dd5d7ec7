// Exception raised when a lock of the thread-safe containers is misused.
#pragma once

#include <stdexcept>
#include <string>

namespace fo {

// Raised for a release without a matching take, for a release by a thread that does not hold
// the lock, and for a write request that could never be granted (two readers of one lock both
// asking for the write lock). The lock's state is unchanged when it is raised.
class ELockError : public std::logic_error {
 public:
  explicit ELockError(const std::string& message) : std::logic_error(message) {}
};

}  // namespace fo
