// The failover-host program itself: its command line, its control client, and its shutdown
// on a termination signal, against the fake plug-in and (when built) the real one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_test_util.h"

namespace fo::host {
namespace {

using testing::Contains;
using testing::ReadFile;
using testing::TempDir;

// A started failover-host process with its output in files.
class Program {
 public:
  // Forks a child that sends its stdout and stderr to tag.out and tag.err in dir, sets the appdata
  // and trace variables, then execs the host binary. Either failure path ends with _exit(127),
  // which Wait reports as exit code 127. _exit skips the stdio buffers the child inherited from
  // the parent.
  Program(const TempDir& dir, const std::string& tag, const std::vector<std::string>& args)
      : out_(dir.File(tag + ".out")), err_(dir.File(tag + ".err")) {
    std::fflush(stdout);  // the child must not repeat what this process has buffered
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(out_.c_str(), "w", stdout) || !freopen(err_.c_str(), "w", stderr)) _exit(127);
      // File("") yields the directory path with a trailing slash.
      setenv("FAILOVER_APPDATA_DIR", dir.File("").c_str(), 1);
      setenv("FO_FAKE_PLUGIN_TRACE", dir.File("trace.txt").c_str(), 1);
      // execv takes non-const char pointers; the strings outlive the call because exec either
      // replaces the process or is followed by _exit. argv[0] is the binary path.
      std::vector<char*> argv{const_cast<char*>(FO_HOST_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(FO_HOST_BINARY, argv.data());
      _exit(127);
    }
  }
  // A child still running at destruction is killed and then reaped, so it does not linger as a
  // zombie.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code, or -1 when the program did not end within timeout_ms (it is then killed).
  int Wait(uint32_t timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void Signal(int sig) { kill(pid_, sig); }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Polls a condition every 5 ms for at most timeout_ms.
bool WaitFor(const std::function<bool()>& condition, uint32_t timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct CtlResult {
  int code;
  std::string out, err;
};

// Runs the host binary's ctl subcommand as its own process and waits for it. Every call reuses the
// tag "ctl", so each call overwrites the previous call's output files; this works only because
// calls run one at a time.
CtlResult Ctl(const TempDir& dir, const std::string& socket,
              const std::vector<std::string>& words) {
  std::vector<std::string> args{"ctl", socket};
  args.insert(args.end(), words.begin(), words.end());
  Program ctl(dir, "ctl", args);
  const int code = ctl.Wait();
  return {code, ctl.Out(), ctl.Err()};
}

// Starts a host with a control socket and waits until it answers.
std::unique_ptr<Program> StartHost(const TempDir& dir, const std::string& plugin,
                                   std::vector<std::string> more = {}) {
  std::vector<std::string> args{
      "--plugin",           plugin,    "--control", dir.File("ctl.sock"), "--ini",
      dir.File("host.ini"), "--color", "never"};
  args.insert(args.end(), more.begin(), more.end());
  auto host = std::make_unique<Program>(dir, "host", args);
  // The host counts as ready once a stats request exits with 0; each poll starts a fresh ctl
  // process. A failure is recorded with EXPECT rather than ASSERT so the host is still returned
  // and later killed by its destructor.
  const bool up = WaitFor([&] { return Ctl(dir, dir.File("ctl.sock"), {"stats"}).code == 0; });
  EXPECT_TRUE(up) << host->Out() << host->Err();
  return host;
}

TEST(HostProgram, RejectsBadInputWithAClearMessage) {
  TempDir dir;
  const std::string text_file = dir.File("not-a-library.so");
  // The file has a library's name but holds plain text, which triggers the "cannot load" message
  // rather than the "does not exist" one.
  std::ofstream(text_file) << "hello";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;  // a part of standard error
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "failover-host: unknown option '--bogus'"},
      {{"--threads", "many"}, 2, "bad value 'many' for --threads"},
      {{"--plugin", "/nonexistent/libx.so"},
       2,
       "plug-in library /nonexistent/libx.so does not exist"},
      {{"--plugin", text_file}, 2, "cannot load plug-in library"},
      {{"--plugin", FO_PLATFORM_LIBRARY},
       2,
       "is not a plug-in: it lacks the exports GetPluginIntfVersion, GetModuleInfo"},
      {{"--plugin", FO_FAKE_PLUGIN_PARTIAL},
       2,
       "is not a plug-in: it lacks the exports GetData, ProcessData"},
      {{"--plugin", FO_FAKE_PLUGIN_V3}, 2, "interface version 3, this host needs 4"},
      {{"--plugin", FO_FAKE_PLUGIN, "--source", "file:path=/nonexistent/rows"},
       2,
       "cannot open the row file /nonexistent/rows"},
      {{"--plugin", FO_FAKE_PLUGIN, "--control", "/nonexistent/dir/ctl.sock"},
       2,
       "cannot listen on control socket"},
      {{"ctl", dir.File("nobody.sock"), "state"}, 2, "failover-host ctl: cannot reach a host"},
      {{"ctl", dir.File("nobody.sock")}, 2, "ctl needs a command"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // Reusing the tag "bad" is sound because each program is waited on before the next starts and
    // truncates the files.
    Program p(dir, "bad", c.args);
    EXPECT_EQ(p.Wait(), c.code);
    EXPECT_TRUE(Contains(p.Err(), c.err)) << p.Err();
  }
  // "--help" and "help" are given alone, while "run" and "ctl" are followed by --help; every form
  // must exit 0 and print usage to stdout.
  for (const char* command : {"--help", "run", "ctl", "help"}) {
    SCOPED_TRACE(command);
    Program p(dir, "help",
              std::string(command) == "--help" || std::string(command) == "help"
                  ? std::vector<std::string>{command}
                  : std::vector<std::string>{command, "--help"});
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_TRUE(Contains(p.Out(), "usage: failover-host")) << p.Out();
  }
}

// Successful commands exit 0 and print without the "OK" line; refused ones exit 1 and report on
// stderr, prefixed "failover-host ctl:".
TEST(HostProgram, EveryControlCommandThroughTheClient) {
  TempDir dir;
  auto host = StartHost(dir, FO_FAKE_PLUGIN);
  const std::string sock = dir.File("ctl.sock");
  struct Case {
    std::vector<std::string> words;
    int code;
    const char* out;  // a part of standard output ("" for none)
    const char* err;  // a part of standard error ("" for none)
  };
  const Case cases[] = {
      {{"state"}, 0, "main 0|0|0|Primary|", ""},
      {{"stats"}, 0, "rows-out ", ""},
      {{"sources"}, 0, "main 1 gen1 running generator", ""},
      {{"source", "1", "freeze", "ITEM1"}, 0, "gen1 ITEM1 frozen", ""},
      {{"source", "1", "pause"}, 0, "gen1 paused", ""},
      {{"source", "1", "resume"}, 0, "gen1 resumed", ""},
      {{"log", "0", "Access", "violation", "at", "0x1"}, 0, "", ""},
      {{"reload"}, 0, "main reloaded", ""},
      {{"options"}, 0, "main the module has no options dialog", ""},
      {{"help"}, 0, "source ID pause|resume", ""},
      {{"source", "5", "pause"}, 1, "", "failover-host ctl: no data source with id 5"},
      {{"bogus"}, 1, "", "failover-host ctl: unknown command 'bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
    const CtlResult r = Ctl(dir, sock, c.words);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.out)) << r.out;
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
  }
  // The log message reaches the plug-in after ctl has already returned, so the trace is polled.
  EXPECT_TRUE(WaitFor([&] {
    return Contains(ReadFile(dir.File("trace.txt")), "LOG-MESSAGE 0 Access violation at 0x1");
  }));
  const CtlResult quit = Ctl(dir, sock, {"quit"});
  EXPECT_EQ(quit.code, 0);
  EXPECT_EQ(quit.out, "quitting\n");
  // After quit, the host must exit 0, unload, release its handle and remove its socket file.
  EXPECT_EQ(host->Wait(), 0) << host->Err();
  const std::string trace = ReadFile(dir.File("trace.txt"));
  EXPECT_TRUE(Contains(trace, "UNLOAD")) << trace;
  EXPECT_TRUE(Contains(trace, "RELEASE 4096"));
  struct stat st;
  EXPECT_NE(stat(sock.c_str(), &st), 0) << "the control socket is removed";
}

TEST(HostProgram, TerminationSignalsUnloadCleanly) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    // A fresh directory per signal keeps each run's trace separate. "--config second" adds the
    // configuration with handle 4097, and "--source none" gives it no sources.
    auto host = StartHost(dir, FO_FAKE_PLUGIN, {"--config", "second", "--source", "none"});
    host->Signal(sig);
    EXPECT_EQ(host->Wait(), 0) << host->Err();
    const std::string out = host->Out();
    EXPECT_TRUE(Contains(out, (sig == SIGTERM ? "SIGTERM" : "SIGINT") + std::string(" received")))
        << out;
    EXPECT_TRUE(Contains(out, "main     HOST  UNLOAD answered 0")) << out;
    EXPECT_TRUE(Contains(out, "second   HOST  UNLOAD answered 0")) << out;
    const std::string trace = ReadFile(dir.File("trace.txt"));
    // The UNLOAD INI path is the one passed with --ini in StartHost.
    EXPECT_TRUE(Contains(trace, "UNLOAD INI-FILE=" + dir.File("host.ini"))) << trace;
    EXPECT_TRUE(Contains(trace, "RELEASE 4096") && Contains(trace, "RELEASE 4097")) << trace;
  }
}

#ifdef FO_REAL_PLUGIN
// The real plug-in loads, answers, and unloads on SIGTERM.
TEST(HostProgram, RealPluginLoadsAndUnloads) {
  TempDir dir;
  auto host = StartHost(dir, FO_REAL_PLUGIN, {"--state-interval", "50"});
  const CtlResult state = Ctl(dir, dir.File("ctl.sock"), {"state"});
  EXPECT_EQ(state.code, 0) << state.err;
  EXPECT_TRUE(Contains(state.out, "main ")) << state.out;
  const CtlResult log = Ctl(dir, dir.File("ctl.sock"), {"log", "0", "Access", "violation"});
  EXPECT_EQ(log.code, 0) << log.err;
  EXPECT_TRUE(WaitFor([&] {
    // Polls until stats no longer reports "blocks 0", which shows blocks have reached the plug-in.
    return Ctl(dir, dir.File("ctl.sock"), {"stats"}).out.find("blocks 0") == std::string::npos;
  })) << "data reaches ProcessData";
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0) << host->Err();
  const std::string out = host->Out();
  EXPECT_TRUE(Contains(out, "main     HOST  loaded (config id 1")) << out;
  EXPECT_TRUE(Contains(out, "main     HOST  UNLOAD answered 0")) << out;
  EXPECT_TRUE(Contains(out, "host     HOST  stopped")) << out;
}
#endif

}  // namespace
}  // namespace fo::host
