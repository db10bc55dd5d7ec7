// A program started by the demo: its output read line by line, its end noticed, and it never
// outlives the process that started it.
#ifndef FAILOVER_HOST_CHILD_PROCESS_H
#define FAILOVER_HOST_CHILD_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fo::host {

// One child process. Its standard output and standard error go to one pipe that the owner
// reads (ReadLines); it runs in a process group of its own (a Ctrl-C at the terminal reaches
// only the starter, which then ends its children in order) and is sent SIGTERM by the kernel
// when the starting thread ends. All members are for the thread that started it.
class ChildProcess {
 public:
  // Starts program with args (argv[0] is program) and the starter's environment plus env
  // ("NAME=VALUE" entries replace variables of the same name). The child starts with no
  // signal blocked. Throws HostError when the pipe or the process cannot be made; a program
  // that cannot be executed ends at once with exit code 127.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env);
  // Ends the child if it still runs (Stop with a short grace time) and closes the pipe.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The read end of the output pipe for poll(); -1 once the output has ended.
  int output_fd() const { return fd_; }

  // Reads what the pipe holds without waiting and appends every complete line (without its
  // line feed) to lines; at the end of the output a last unfinished line is appended too.
  // Answers false once the output has ended.
  bool ReadLines(std::vector<std::string>& lines);

  // Sends a signal to the child (nothing once it has been reaped).
  void Signal(int sig);

  // Notices without waiting whether the child has ended. Answers true when it has.
  bool Reap();

  // Waits at most timeout_ms for the child to end. Answers true when it has.
  bool WaitExit(uint32_t timeout_ms);

  // SIGTERM, up to grace_ms for the child to end, then SIGKILL and wait. Idempotent.
  void Stop(uint32_t grace_ms);

  bool running() const { return !reaped_; }
  // The exit code once ended: the program's code, or 128 + the signal that ended it.
  int exit_code() const { return exit_code_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  std::string partial_;  // output after the last line feed
};

// A TCP port that nobody listens on right now, on every address (bound and released at
// once, so another program may still take it first). Throws HostError.
uint16_t FreeTcpPort();

}  // namespace fo::host

#endif  // FAILOVER_HOST_CHILD_PROCESS_H
