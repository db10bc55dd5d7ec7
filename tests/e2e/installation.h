// Real installations for the end-to-end tests: failover-host processes on loopback, each with
// the failover plug-in, its own INI file and a generator data source, driven only through
// their control sockets and read only through their printed log lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fo::e2e {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// A fresh directory below /tmp, removed with its files when the object goes.
class TempDir {
 public:
  // Throws std::runtime_error when no directory can be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A TCP port on which nobody listens at the moment of the call (the kernel's choice for
// port 0). Throws std::runtime_error when no socket can be bound.
uint16_t FreePort();

// What one installation is.
struct InstallationSetup {
  std::string name;                   // configuration name, interface name and file prefix
  int role = 0;                       // 0 primary, 1 secondary
  int priority = 1;                   // a secondary's rank (lower wins)
  bool lost_connection_switch = true;  // a secondary takes over when its primary vanishes
};

// One failover-host process with the failover plug-in. Every installation is in Cold mode,
// watches the items ITEM1 and ITEM2 with a 1-second no-data time-out, and is fed 25 blocks a
// second of one row each by the generator source with id 1.
//
// The object owns its process: the destructor kills a process still running with SIGKILL
// and reaps it, and the process is also killed by the kernel when the test program dies.
// All members run in the test's thread.
class Installation {
 public:
  // Writes the INI file into dir; the process is not started yet. port is the primary's
  // listening port (the one a secondary connects to).
  Installation(const TempDir& dir, InstallationSetup setup, uint16_t port);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // Starts the process (again, after Kill or Stop) with a fresh log file and waits until its
  // control socket answers. Throws std::runtime_error when the process ends or does not answer
  // within 15 s; the message carries its output.
  void Start();

  // SIGKILL and reap; nothing when the process is not running.
  void Kill();

  // Asks the host to quit and waits up to 15 s for it to end. Answers a description of what
  // went wrong ("" when it unloaded and exited with 0 and printed no sanitizer report); a
  // process that does not end is killed.
  std::string Stop();

  bool running() const { return pid_ > 0; }
  const std::string& name() const { return setup_.name; }

  // One control command; answers the reply after its "OK" line. Throws std::runtime_error
  // when the host cannot be reached, does not answer within 5 s or answers an error.
  std::string Control(const std::string& command) const;

  // The rows the plug-in has passed on since this run started ("rows-out" of "stats").
  int64_t RowsOut() const;

  // The plug-in's state text ("GetCurrentState") of this run.
  std::string State() const;

  // The printed output of the current run, and of every run so far (for failure reports).
  std::string Log() const;
  std::string AllLogs() const;

  // How many lines of the current run contain text.
  int CountLines(const std::string& text) const;

  // Waits until the current run has printed at least count lines containing text; answers
  // whether it did within limit.
  bool WaitForLines(const std::string& text, int count, Millis limit) const;
  bool WaitForLine(const std::string& text, Millis limit) const {
    return WaitForLines(text, 1, limit);
  }

  // The printed times (milliseconds since midnight) of the current run's lines containing text.
  std::vector<int64_t> LineTimes(const std::string& text) const;

 private:
  std::string LogFile(int run) const;
  std::string ErrFile(int run) const;
  bool Exited(int* status);

  const TempDir& dir_;
  InstallationSetup setup_;
  std::string ini_, socket_;
  pid_t pid_ = -1;
  int run_ = 0;
};

// A peer that connects to a primary, announces itself with "connect" and then never reads nor
// answers: commands sent to it stay unconfirmed. The connection closes with the object.
class SilentPeer {
 public:
  // Connects to 127.0.0.1:port and sends "connect" with the state of a healthy, inactive
  // secondary of the given priority and the interface name. Throws std::runtime_error when
  // the connection or the send fails.
  SilentPeer(uint16_t port, int priority, const std::string& name);
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

 private:
  int fd_ = -1;
};

// Polls cond every 20 ms until it holds or limit passes; answers whether it held.
template <typename Cond>
bool WaitUntil(Cond cond, Millis limit) {
  const auto deadline = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(20));
  }
  return true;
}

}  // namespace fo::e2e
