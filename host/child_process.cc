/*
 * Starts a program with its output on a pipe and watches for its end. The constructor builds argv
 * and the merged environment before fork, so the child runs only ExecChild's async-signal-safe
 * calls before execve. The parent keeps the nonblocking read end, which ReadLines drains into
 * lines. Reap, WaitExit and Stop share reaped_ and exit_code_: Stop moves from SIGTERM to SIGKILL,
 * and the destructor calls it before closing the pipe. FreeTcpPort asks the kernel for an unused
 * port.
 */
#include "child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "host_error.h"

extern char** environ;

namespace fo::host {
namespace {

// Must run right after the failing call, before anything else can change errno.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The starter's environment with the entries of extra put in place of those they name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an extra entry "PATH=/bin" replaces "PATH=/usr/bin" but not
    // "PATHS=x".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) merged.push_back(entry);
  }
  // Extra entries go last, in their given order, whether or not they replaced anything.
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers point into texts, so texts must stay alive and unchanged while the result is used;
// the trailing null ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(int write_fd, pid_t parent, const char* program, char** argv,
                            char** envp) {
  // Checking getppid after prctl catches a parent that died before the death signal was armed; the
  // child then ends instead of running on without it.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
  // A group of its own keeps signals sent to the starter's process group away from the child.
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  // The blocked-signal mask survives fork and execve, so it is cleared here.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(write_fd, STDOUT_FILENO) < 0 || dup2(write_fd, STDERR_FILENO) < 0) _exit(127);
  // The copies on descriptors 1 and 2 stay open; the original is closed unless it is itself one of
  // them.
  if (write_fd > STDERR_FILENO) close(write_fd);
  const int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) {
    // Reads of standard input see end of file at once instead of competing for the terminal.
    dup2(devnull, STDIN_FILENO);
    if (devnull > STDIN_FILENO) close(devnull);
  }
  execve(program, argv, envp);
  // Reached only when execve fails; 127 becomes the exit code Reap reports.
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = MergedEnvironment(env);
  // Built before fork because allocating in the child between fork and exec is not
  // async-signal-safe; argv_texts and env_texts must stay alive across the fork.
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);
  int fds[2];
  // O_CLOEXEC keeps both ends out of programs started later, including other children; the child's
  // dup2 copies on 1 and 2 are not close-on-exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw HostError(ErrnoText("cannot make a pipe"));
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) ExecChild(fds[1], parent, program.c_str(), argv.data(), envp.data());
  // The parent must drop its write end, or the read end would never see end of file after the
  // child exits.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    throw HostError(ErrnoText("cannot start " + program));
  }
  fd_ = fds[0];
  // Nonblocking, so ReadLines returns on EAGAIN instead of waiting.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  Stop(2000);
  if (fd_ >= 0) close(fd_);
}

// Drains the pipe until a read would block. Example: partial_ "ab" and a read of "c\nd" append
// "abc" and leave "d" waiting for its line feed.
bool ChildProcess::ReadLines(std::vector<std::string>& lines) {
  if (fd_ < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      partial_.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The end of the output (or a read error, which ends it as well).
    if (!partial_.empty()) lines.push_back(partial_);
    partial_.clear();
    // With fd_ at -1, later calls answer false at once and the destructor does not close it again.
    close(fd_);
    fd_ = -1;
    return false;
  }
}

void ChildProcess::Signal(int sig) {
  if (!reaped_ && pid_ > 0) kill(pid_, sig);
}

bool ChildProcess::Reap() {
  if (reaped_) return true;
  int status = 0;
  // WNOHANG makes this a check, not a wait.
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  reaped_ = true;
  // A failing waitpid still counts as ended, with exit code -1.
  if (r < 0) {
    exit_code_ = -1;
  } else {
    // A child ended by SIGTERM (15) reports 143.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return true;
}

bool ChildProcess::WaitExit(uint32_t timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Reap()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Polls every 5 ms, so the wait can run a few milliseconds past timeout_ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::Stop(uint32_t grace_ms) {
  // Nothing to stop when fork never succeeded or the child has already been reaped.
  if (pid_ <= 0 || Reap()) return;
  Signal(SIGTERM);
  if (WaitExit(grace_ms)) return;
  Signal(SIGKILL);
  // The wait after SIGKILL is bounded so Stop cannot hang; if it times out, running() stays true.
  WaitExit(60000);
}

uint16_t FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HostError(ErrnoText("cannot make a socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose a free port; getsockname then reads back the one it chose.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  // The error text is made before close, which could change errno.
  const std::string error = ok ? std::string() : ErrnoText("cannot find a free TCP port");
  close(fd);
  if (!ok) throw HostError(error);
  return ntohs(address.sin_port);
}

}  // namespace fo::host
