/*
 * Starts and drives failover-host child processes for the end-to-end tests. An Installation writes
 * its INI file into a TempDir when it is built. Start forks and execs the host with a filtered
 * environment, sends standard output and error into files numbered by run_, and polls the control
 * socket with "stats" until it answers. Control opens a new Unix socket connection for each
 * command, reads until the host closes it, and requires an "OK" prefix; RowsOut and State parse
 * that reply, and the log helpers read the current run's files. Kill and Stop both reap the child
 * and set pid_ to -1, so Start may run again; SilentPeer only opens a TCP connection and sends one
 * "connect" line.
 */
#include "installation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fo::e2e {
namespace {

// A file that cannot be opened inserts nothing and yields an empty string; output files read while
// the child runs may still be growing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Appends the text for the current errno value to what.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of text or throws.
void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test program.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero return also throws, so the loop cannot spin without making progress.
    if (n <= 0) throw std::runtime_error(Errno("send"));
    sent += static_cast<size_t>(n);
  }
}

// The settings of one installation, in the sections the host's default prefix names.
std::string IniText(const InstallationSetup& s, uint16_t port) {
  // Every section starts with this prefix, e.g. name "A" gives "[{A}Failover.Common]"; the Items
  // value lists ITEM1 and ITEM2, each followed by a percent-encoded CR LF.
  const std::string p = "[{" + s.name + "}Failover";
  std::ostringstream ini;
  ini << p << ".Common]\nName=" << s.name << "\nRole=" << s.role << "\nPriority=" << s.priority
      << "\nPrimary IP=127.0.0.1\nIP port=" << port
      << "\nMode=0\nGenerate event=False\nManual pause=False\nLost connection switch="
      << (s.lost_connection_switch ? "True" : "False") << "\n\n"
      << p << ".Items]\nOPC format=False\nEnabled=True\nItems=ITEM1%0D%0AITEM2%0D%0A\n"
      << "Filter=True\nLog to SQL=False\n\n"
      << p << ".Items.No data]\nEnabled=True\nTimeout=1\n\n"
      << p << ".Items.Bad data]\nEnabled=False\nTimeout=1\n\n"
      << p << ".Items.Const data]\nEnabled=False\n\n"
      << p << ".SQL]\nEnabled=False\n\n"
      << p << ".Log]\nEnabled=False\n";
  return ini.str();
}

// "HH:MM:SS.mmm" at the start of a printed line, in milliseconds since midnight; -1 if absent.
int64_t PrintedTime(const std::string& line) {
  int h = 0, m = 0, s = 0, ms = 0;
  // Needs the 12 characters of "HH:MM:SS.mmm"; e.g. "12:34:56.789 x" gives
  // ((12*60+34)*60+56)*1000+789 = 45296789, and 1000LL widens the product to 64 bits.
  if (line.size() < 12 || std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4) {
    return -1;
  }
  return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

}  // namespace

// ----- TempDir -----

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/fo_e2e_XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error(Errno("mkdtemp"));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(Errno("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binding port 0 lets the kernel choose; getsockname reads the chosen port back, and the socket
  // is closed so the host can bind that port.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(fd);
  if (!ok) throw std::runtime_error(Errno("bind to port 0"));
  return ntohs(addr.sin_port);
}

// ----- Installation -----

Installation::Installation(const TempDir& dir, InstallationSetup setup, uint16_t port)
    : dir_(dir),
      setup_(std::move(setup)),
      ini_(dir.File(setup_.name + ".ini")),
      socket_(dir.File(setup_.name + ".sock")) {
  // The temporary stream flushes and closes at the end of this statement, so the file is complete
  // before Start. ini_ and socket_ read setup_.name, which works because setup_ is declared before
  // them.
  std::ofstream(ini_) << IniText(setup_, port);
}

Installation::~Installation() { Kill(); }

std::string Installation::LogFile(int run) const {
  // e.g. name "A", run 2 gives "<dir>/A.2.out".
  return dir_.File(setup_.name + "." + std::to_string(run) + ".out");
}

std::string Installation::ErrFile(int run) const {
  return dir_.File(setup_.name + "." + std::to_string(run) + ".err");
}

void Installation::Start() {
  if (running()) throw std::runtime_error(setup_.name + " is running already");
  // Raised before the files are opened, so each start gets new files; the first run is 1.
  ++run_;
  const std::vector<std::string> args{FO_HOST_BINARY, "--plugin",      FO_PLUGIN,
                                      "--control",    socket_,         "--color",
                                      "never",        "--config",      setup_.name,
                                      "--ini",        ini_,            "--source",
                                      "generator:rate=25"};
  std::vector<std::string> env;
  // Copies the parent's environment without any FAILOVER_ variable (9 is the length of that
  // prefix), then sets FAILOVER_APPDATA_DIR to the temporary directory.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "FAILOVER_", 9) != 0) env.emplace_back(*e);
  }
  env.push_back("FAILOVER_APPDATA_DIR=" + dir_.path());
  // argv and envp point into args and env, which outlive execve; they are built before fork
  // because allocating between fork and exec is not async-signal-safe.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // O_CLOEXEC keeps these descriptors out of the exec'd host; dup2 gives the new descriptors no
  // close-on-exec flag, so only standard output and error carry them.
  const int out = open(LogFile(run_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(ErrFile(run_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::runtime_error(Errno("open the output files"));
  // Taken before fork so the child can tell whether its parent has already gone.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG only covers a parent death after the call; if the parent died earlier,
    // getppid differs and the child ends with 126.
    if (getppid() != parent) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // execve does not search PATH, so argv[0] must be a path; it returns only on failure, and
    // _exit(127) skips the parent's atexit handlers and copied stdio buffers.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its copies whether or not fork succeeded.
  close(out);
  close(err);
  if (pid_ < 0) throw std::runtime_error(Errno("fork"));
  int status = 0;
  // The loop ends when the child has exited (Exited reaps it and sets pid_ to -1) or when "stats"
  // succeeds; connect fails quickly while the socket does not exist yet.
  const bool up = WaitUntil(
      [&] {
        if (Exited(&status)) return true;
        try {
          Control("stats");
          return true;
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      Millis(15000));
  // status holds the waitpid value only when the child was reaped, otherwise 0.
  if (!running() || !up) {
    Kill();
    throw std::runtime_error(setup_.name + " did not start (status " + std::to_string(status) +
                             "):\n" + Log() + ReadFile(ErrFile(run_)));
  }
}

bool Installation::Exited(int* status) {
  if (!running()) return true;
  // WNOHANG returns 0 while the child still runs; status is filled only when it is reaped.
  if (waitpid(pid_, status, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

void Installation::Kill() {
  if (!running()) return;
  // SIGKILL cannot be caught; the blocking waitpid reaps the child, and is retried on EINTR so no
  // zombie is left.
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string Installation::Stop() {
  // Calling Stop on a process that is not running answers "", so a second Stop does nothing.
  if (!running()) return "";
  try {
    // A failed "quit" kills the process and is reported as text, not thrown.
    Control("quit");
  } catch (const std::runtime_error& e) {
    Kill();
    return setup_.name + ": quit failed: " + e.what();
  }
  int status = 0;
  if (!WaitUntil([&] { return Exited(&status); }, Millis(15000))) {
    Kill();
    return setup_.name + " did not end within 15 s after quit";
  }
  const std::string err = ReadFile(ErrFile(run_));
  // The raw waitpid status is printed, so an exit code of 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return setup_.name + " ended with status " + std::to_string(status) + ":\n" + err;
  }
  // Sanitizer reports are searched for even after an exit code of 0.
  if (err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos) {
    return setup_.name + " reported on standard error:\n" + err;
  }
  return "";
}

std::string Installation::Control(const std::string& command) const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, hence >=; memcpy copies size()+1 bytes to
  // include it.
  if (socket_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(Errno("socket"));
  std::string reply;
  try {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error(Errno("cannot reach " + setup_.name));
    }
    SendAll(fd, command + "\n");
    // One 5 s deadline covers every read; poll gets only the milliseconds still left.
    const auto deadline = Clock::now() + Millis(5000);
    for (;;) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      // A timed-out or failed poll, including one interrupted by a signal, throws.
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        throw std::runtime_error(setup_.name + " did not answer '" + command + "' in time");
      }
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      // The reply is complete only when the host closes the connection.
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(Errno("recv"));
      reply.append(chunk, static_cast<size_t>(n));
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  // A prefix test; the two letters are cut off, so "OK\nx" answers "\nx".
  if (reply.rfind("OK", 0) != 0) {
    throw std::runtime_error(setup_.name + " answered '" + command + "' with: " + reply);
  }
  return reply.substr(2);
}

int64_t Installation::RowsOut() const {
  const std::string stats = Control("stats");
  const size_t at = stats.find("rows-out ");
  if (at == std::string::npos) throw std::runtime_error("no rows-out in: " + stats);
  // Parses the digits after the 9 characters of "rows-out ", e.g. "rows-out 1234\n" gives 1234;
  // strtoll stops at the first non-digit.
  return std::strtoll(stats.c_str() + at + 9, nullptr, 10);
}

std::string Installation::State() const {
  const std::string reply = Control("state " + setup_.name);
  const std::string head = "\n" + setup_.name + " ";
  const size_t at = reply.find(head);
  // e.g. name "A" and reply "\nA 1|2\n" give head "\nA " and the answer "1|2"; with no newline
  // after it, npos makes substr take the rest.
  if (at == std::string::npos) throw std::runtime_error("unexpected state answer: " + reply);
  const size_t from = at + head.size();
  return reply.substr(from, reply.find('\n', from) - from);
}

// run_ is 0 only before the first Start.
std::string Installation::Log() const { return run_ > 0 ? ReadFile(LogFile(run_)) : ""; }

std::string Installation::AllLogs() const {
  std::string all;
  // Runs are numbered from 1 and each includes its standard error.
  for (int run = 1; run <= run_; ++run) {
    all += "----- " + setup_.name + " run " + std::to_string(run) + "\n" +
           ReadFile(LogFile(run)) + ReadFile(ErrFile(run));
  }
  return all;
}

int Installation::CountLines(const std::string& text) const {
  // Rereads the whole log file on every call; WaitForLines repeats this every 20 ms.
  std::istringstream log(Log());
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

bool Installation::WaitForLines(const std::string& text, int count, Millis limit) const {
  return WaitUntil([&] { return CountLines(text) >= count; }, limit);
}

std::vector<int64_t> Installation::LineTimes(const std::string& text) const {
  std::istringstream log(Log());
  std::vector<int64_t> times;
  for (std::string line; std::getline(log, line);) {
    // A matching line without a readable time adds -1, so there is one entry per matching line.
    if (line.find(text) != std::string::npos) times.push_back(PrintedTime(line));
  }
  return times;
}

// ----- SilentPeer -----

SilentPeer::SilentPeer(uint16_t port, int priority, const std::string& name) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(Errno("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Loopback only, matching the Primary IP written to every INI file.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Captured before close, which may change errno.
    const std::string why = Errno("connect to the primary");
    close(fd_);
    throw std::runtime_error(why);
  }
  // Only the priority's low four bits go into bits 4 to 7: priority 2 gives 32, priority 17 gives
  // 16.
  const int state = (priority & 15) << 4;  // healthy and inactive
  try {
    // Fields are separated by "|" and the line ends with CR LF; the timestamp is fixed.
    SendAll(fd_,
            "connect|" + std::to_string(state) + "|2000-01-01 00:00:00.000|" + name + "\r\n");
  } catch (...) {
    close(fd_);
    throw;
  }
}

// Closing the socket ends the connection the primary sees.
SilentPeer::~SilentPeer() { close(fd_); }

}  // namespace fo::e2e
