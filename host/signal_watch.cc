/*
 * Turns SIGINT and SIGTERM into a non-blocking signalfd: blocking them first keeps them pending
 * for the descriptor instead of running their default action. ReadSignal takes one pending signal
 * and names it.
 */
#include "signal_watch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_error.h"

namespace fo::host {

int WatchTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) throw HostError("cannot block signals");
  const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw HostError(std::string("cannot watch signals: ") + std::strerror(errno));
  return fd;
}

std::string ReadSignal(int fd) {
  signalfd_siginfo info{};
  const ssize_t n = read(fd, &info, sizeof info);
  // With nothing pending the non-blocking read fails, so an empty result means no signal.
  if (n != static_cast<ssize_t>(sizeof info)) return {};
  switch (info.ssi_signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(info.ssi_signo);
  }
}

}  // namespace fo::host
