// The options dialog for real: the reference host opens it through ShowOptionsDialog (its
// control command "options") on an X server of the test's own (Xvfb); the test captures
// every page as PNG, clicks through the window like a user, and checks what was stored.
// Needs Xvfb, xdotool and ImageMagick; without Xvfb or xdotool the tests are skipped with
// the reason.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/dialog/frm_option.h"

extern char** environ;

namespace fo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return {};
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment with DISPLAY set to display, or removed when display is empty.
std::vector<std::string> Environment(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

// Starts a program with its output in out_file; answers its pid (-1 on failure).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& out_file) {
  std::vector<char*> args, envp;
  std::vector<std::string> a = argv, e = env;
  for (auto& s : a) args.push_back(s.data());
  for (auto& s : e) envp.push_back(s.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the process to end; its exit code, or -1 when it still runs after timeout.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitExit(pid, std::chrono::seconds(10)) < 0) {
    kill(pid, SIGKILL);
    WaitExit(pid, std::chrono::seconds(5));
  }
}

// Waits until check() holds; false after timeout.
template <typename F>
bool WaitFor(F check, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = Clock::now() + timeout;
  while (!check()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The value of key in section of an INI text, "(none)" when it is not there.
std::string IniValue(const std::string& ini, const std::string& section, const std::string& key) {
  std::istringstream lines(ini);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + section + "]";
    } else if (inside && line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return "(none)";
}

// Lets the window take in what it was sent.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// Control centres in window coordinates, from the same dialog the plug-in shows.
class Layout {
 public:
  Layout() : dialog_(nullptr) {}
  std::pair<int, int> Centre(const std::string& name, int dx = -1) {
    auto* c = dynamic_cast<TControl*>(dialog_.FindComponent(name));
    EXPECT_NE(c, nullptr) << name;
    if (c == nullptr) return {0, 0};
    int x = c->Left() + (dx >= 0 ? dx : c->Width() / 2);
    int y = c->Top() + c->Height() / 2;
    for (TWinControl* p = c->Parent(); p != nullptr; p = p->Parent()) {
      x += p->BorderWidth();
      y += p->BorderWidth();
      if (dynamic_cast<TForm*>(p) == nullptr) x += p->Left(), y += p->Top();
    }
    return {x, y};
  }
  // The first tab of the page control.
  std::pair<int, int> FirstTab() {
    return {dialog_.BorderWidth() + dialog_.pcOptions->Left() + 20,
            dialog_.BorderWidth() + dialog_.pcOptions->Top() + 12};
  }

 private:
  TfrmOption dialog_;
};

// True when the display takes clients (a tool could ask it where the pointer is).
bool Accepts(const std::string& display) {
  const fs::path out = fs::temp_directory_path() / ("fo_probe_" + std::to_string(getpid()));
  const pid_t pid = Spawn({FindProgram("xdotool"), "getmouselocation"}, Environment(display), out);
  const bool ok = pid > 0 && WaitExit(pid, std::chrono::seconds(5)) == 0;
  fs::remove(out);
  return ok;
}

class OptionsWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
      skip_ = "Xvfb is not installed (package xvfb): the dialog cannot be shown";
      return;
    }
    if (FindProgram("xdotool").empty()) {
      skip_ = "xdotool is not installed (package xdotool): the window cannot be driven";
      return;
    }
    work_ = fs::temp_directory_path() / ("fo_screen_" + std::to_string(getpid()));
    fs::create_directories(work_);
    // A free display number: no lock file and no socket; a lost race tries the next one.
    for (int n = 100 + getpid() % 300; n < 500 && xvfb_ <= 0; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        continue;
      }
      display_ = ":" + std::to_string(n);
      // -noreset: the server would otherwise reset, refusing clients meanwhile, whenever its
      // last client leaves (each host and each tool is one).
      xvfb_ = Spawn({xvfb, display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     "-noreset"},
                    Environment(""), work_ / "xvfb.log");
      const bool up = WaitFor([&] { return Accepts(display_) || WaitExit(xvfb_, {}) >= 0; },
                              std::chrono::seconds(10));
      if (!up || WaitExit(xvfb_, {}) >= 0) {
        Stop(xvfb_);
        xvfb_ = -1;
      }
    }
    if (xvfb_ <= 0) skip_ = "Xvfb could not be started: " + ReadFile(work_ / "xvfb.log");
  }
  static void TearDownTestSuite() {
    Stop(xvfb_);
    xvfb_ = -1;
    if (!work_.empty()) fs::remove_all(work_);
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    dir_ = work_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Stop(host_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts the reference host with one configuration and its control socket.
  void StartHost(const std::string& display) {
    host_ = Spawn({FO_HOST_BINARY, "--plugin", FO_PLUGIN_LIBRARY, "--control",
                   (dir_ / "ctl.sock").string(), "--color", "never", "--config", "main", "--ini",
                   (dir_ / "settings.ini").string(), "--source", "none"},
                  Environment(display), dir_ / "host.log");
    ASSERT_GT(host_, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_ / "host.log").find("loaded (") != std::string::npos; }))
        << ReadFile(dir_ / "host.log");
  }
  // Sends "options" without waiting for the answer (the dialog is modal in the host).
  pid_t OpenOptions() {
    return Spawn({FO_HOST_BINARY, "ctl", "--timeout", "120000", (dir_ / "ctl.sock").string(),
                  "options"},
                 Environment(""), dir_ / "ctl.out");
  }
  std::string OptionsAnswer(pid_t ctl) {
    EXPECT_EQ(WaitExit(ctl, std::chrono::seconds(30)), 0) << ReadFile(dir_ / "ctl.out");
    return ReadFile(dir_ / "ctl.out");
  }

  // Runs a tool on the test's display; answers its output.
  std::string Tool(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    args[0] = FindProgram(args[0]);
    const pid_t pid = Spawn(args, Environment(display_), dir_ / "tool.out");
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(20)), 0) << argv[0] << ": " << ReadFile(dir_ / "tool.out");
    return ReadFile(dir_ / "tool.out");
  }
  std::string DialogWindow() {
    std::string id;
    WaitFor([&] {
      const pid_t pid = Spawn({FindProgram("xdotool"), "search", "--name", "^Failover"},
                              Environment(display_), dir_ / "search.out");
      WaitExit(pid, std::chrono::seconds(10));
      std::istringstream(ReadFile(dir_ / "search.out")) >> id;
      return !id.empty();
    });
    return id;
  }
  void Click(const std::string& window, std::pair<int, int> at) {
    Tool({"xdotool", "mousemove", "--window", window, std::to_string(at.first),
          std::to_string(at.second), "click", "1"});
    Settle();
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"xdotool", "key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tool(args);
    Settle();
  }
  // Captures the window as PNG with ImageMagick's import, else with xwd and convert.
  void Capture(const std::string& window, const fs::path& png) {
    if (!FindProgram("import").empty()) {
      Tool({"import", "-window", window, png.string()});
      return;
    }
    const fs::path xwd = dir_ / "capture.xwd";
    Tool({"xwd", "-id", window, "-out", xwd.string()});
    Tool({"convert", xwd.string(), png.string()});
  }

  static inline std::string skip_;
  static inline fs::path work_;
  static inline std::string display_;
  static inline pid_t xvfb_ = -1;
  fs::path dir_;
  pid_t host_ = -1;
};

TEST_F(OptionsWindow, EveryPageRenders) {
  Layout layout;
  StartHost(display_);
  const pid_t ctl = OpenOptions();
  const auto opened = Clock::now();
  const std::string window = DialogWindow();
  ASSERT_FALSE(window.empty()) << ReadFile(dir_ / "host.log");
  Click(window, layout.Centre("chkWatchLog", 8));  // shows the fifth page's tab
  Click(window, layout.FirstTab());
  const std::vector<std::string> pages = {"general", "watchdog-items", "sql",
                                          "watch-log-messages", "status"};
  fs::create_directories(FO_SCREENSHOT_DIR);
  std::map<std::string, std::string> images;
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i]);
    if (i > 0) Keys({"Right"});
    if (pages[i] == "status") {  // the first refresh comes 3 s after opening
      WaitFor([&] { return Clock::now() - opened > std::chrono::milliseconds(3300); });
    }
    const fs::path png = fs::path(FO_SCREENSHOT_DIR) / ("options-" + pages[i] + ".png");
    fs::remove(png);
    Capture(window, png);
    ASSERT_TRUE(fs::exists(png));
    // Its size, and more than a few colours: the dialog really rendered.
    std::istringstream facts(Tool({"identify", "-format", "%w %h %k", png.string()}));
    int width = 0, height = 0, colours = 0;
    facts >> width >> height >> colours;
    EXPECT_EQ(width, 541);
    EXPECT_EQ(height, 402);
    EXPECT_GT(colours, 8);
    images[pages[i]] = ReadFile(png);
  }
  for (const auto& [a, image_a] : images) {
    for (const auto& [b, image_b] : images) {
      if (a < b) {
        EXPECT_NE(image_a, image_b) << a << " and " << b << " look the same";
      }
    }
  }
  Keys({"Escape"});
  EXPECT_EQ(OptionsAnswer(ctl), "main cancelled\n");
}

TEST_F(OptionsWindow, ClickThroughStoresTheNewValues) {
  Layout layout;
  // Any free port: the link of this host meets no other test's.
  std::ofstream(dir_ / "settings.ini") << "[{main}Failover.Common]\r\nIP port=0\r\n";
  StartHost(display_);
  const pid_t ctl = OpenOptions();
  const std::string window = DialogWindow();
  ASSERT_FALSE(window.empty()) << ReadFile(dir_ / "host.log");
  Click(window, layout.Centre("comboRole"));
  Keys({"Down", "Return"});  // Secondary
  Click(window, layout.FirstTab());
  Keys({"Right"});  // Watchdog items
  Click(window, layout.Centre("spTimeoutNoData", 10));
  Keys({"ctrl+a"});
  Tool({"xdotool", "type", "--delay", "50", "42"});
  Click(window, layout.Centre("btnOK"));
  EXPECT_EQ(OptionsAnswer(ctl), "main accepted\n");
  const std::string ini = ReadFile(dir_ / "settings.ini");
  EXPECT_EQ(IniValue(ini, "{main}Failover.Common", "Role"), "1") << ini;
  EXPECT_EQ(IniValue(ini, "{main}Failover.Items.No data", "Timeout"), "42") << ini;
  // The module took the new settings up: its state speaks as a secondary's ("Secondary,
  // Current" once it took over, "Primary, <address>" while a primary serves).
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = ReadFile(dir_ / "host.log");
    return log.find("|Secondary, Current|") != std::string::npos ||
           log.find("|Primary, 127.0.0.1:") != std::string::npos;
  })) << ReadFile(dir_ / "host.log");
}

// Without a display the host's call answers at once, with a clear line in the module's log.
TEST(OptionsWithoutDisplay, LogsAndAnswersCancelled) {
  const fs::path dir = fs::temp_directory_path() / ("fo_nodisplay_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const pid_t host = Spawn({FO_HOST_BINARY, "--plugin", FO_PLUGIN_LIBRARY, "--control",
                            (dir / "ctl.sock").string(), "--color", "never", "--config", "main",
                            "--ini", (dir / "settings.ini").string(), "--source", "none"},
                           Environment(""), dir / "host.log");
  ASSERT_GT(host, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "host.log").find("loaded (") != std::string::npos; }));
  const pid_t ctl = Spawn({FO_HOST_BINARY, "ctl", (dir / "ctl.sock").string(), "options"},
                          Environment(""), dir / "ctl.out");
  EXPECT_EQ(WaitExit(ctl, std::chrono::seconds(30)), 0);
  EXPECT_EQ(ReadFile(dir / "ctl.out"), "main cancelled\n");
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(dir / "host.log").find("The options dialog cannot be shown: no display") !=
           std::string::npos;
  })) << ReadFile(dir / "host.log");
  Stop(host);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fo
