/*
 * Runs a primary and a secondary failover-host child against each other and checks each step of a
 * fixed timeline against what they print and what their control sockets answer. Setup writes one
 * INI file per installation into a fresh temporary folder and builds each child's command line,
 * then Run calls Timeline, whose step methods start children, send commands and wait for lines.
 * Every wait goes through Pump, which collects child output and notices a termination signal or an
 * unexpected child exit. A step not seen throws StepMissing, a signal throws Interrupted; Run maps
 * these to exit codes, and Cleanup, also run by the destructor, ends the children and removes the
 * folder.
 */
#include "demo.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "control_server.h"
#include "demo_log.h"
#include "host_error.h"
#include "log_printer.h"
#include "plugin_library.h"
#include "signal_watch.h"

namespace fo::host {
namespace {

using Clock = std::chrono::steady_clock;

// Time limit handed to ControlRequest for one control command; a slower answer becomes a
// StepMissing through Ctl.
constexpr uint32_t kCtlTimeoutMs = 5000;
constexpr uint32_t kDataWindowMs = 1000;   // how long a data check watches the row counters
constexpr uint32_t kStatePollMs = 100;     // how often a state check asks again
constexpr uint32_t kStopGraceMs = 3000;    // SIGTERM to SIGKILL when ending an installation
constexpr size_t kTailLines = 15;          // log lines shown after a missing step
constexpr const char* kRate = "20";        // blocks per second of each installation's data
constexpr const char* kTimeoutSeconds = "1";  // the watchdog items' no-data time-out

// Searched as substrings in both installations' lines to spot a role change, so a change in the
// wording the children print makes the handover and return steps fail.
const char kEnabledLine[] = "Changing the interface state to \"Enabled\"";
const char kDisabledLine[] = "Changing the interface state to \"Disabled\"";

// A step of the timeline was not seen; the message says what was missing.
class StepMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A termination signal reached the demo.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// readlink adds no terminating zero, so the string is built from the returned length; a failed or
// empty read throws HostError, which Setup lets escape RunDemo.
std::string ProgramPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw HostError("cannot find the failover-host program (/proc/self/exe)");
  return std::string(buf, static_cast<size_t>(n));
}

// Formats milliseconds with one decimal, e.g. 5000 gives "5.0 s" and 1500 gives "1.5 s".
std::string Seconds(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  return buf;
}

// Adds a plus sign to zero and positive counts, e.g. 20 gives "+20", 0 gives "+0", -3 gives "-3".
std::string Signed(int64_t n) { return (n >= 0 ? "+" : "") + std::to_string(n); }

// Uses the steady clock, so the total time in the summary is not moved by changes to the wall
// clock.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The settings of one installation: every key the demo relies on, the rest default.
std::string IniText(const std::string& config, bool primary, uint16_t port) {
  // Each section name starts with this prefix, e.g. config "primary" gives
  // "[{primary}Failover.Common]"; Setup passes the same name to --config, so each child finds its
  // own sections, and both files carry the same port so the two installations meet on it.
  const std::string s = "[{" + config + "}Failover";
  return "; Written by failover-host demo: a " + std::string(primary ? "primary" : "secondary") +
         " installation in Hot mode with a 1 s no-data time-out.\n" + s + ".Common]\nName=" +
         (primary ? "Primary" : "Secondary") + "\nRole=" + (primary ? "0" : "1") +
         "\nPriority=1\nPrimary IP=127.0.0.1\nIP port=" + std::to_string(port) +
         "\nMode=1\nGenerate event=False\nLost connection switch=True\n\n" + s +
         ".Items]\nOPC format=False\nEnabled=True\nItems=ITEM1%0D%0AITEM2%0D%0A\nFilter=True\n\n" +
         s + ".Items.No data]\nEnabled=True\nTimeout=" + kTimeoutSeconds + "\n\n" + s +
         ".Log]\nEnabled=False\n";
}

// One installation of the pair: a failover-host child with one configuration.
struct Installation {
  std::string name;  // the configuration name, "primary" or "secondary"
  // Paths of the INI file and the control socket inside the temporary folder, and the full
  // argument list; Setup fills all three and Start reuses them for every run.
  std::string ini;
  std::string socket;
  std::vector<std::string> args;
  // Replaced on each Start, so the primary's restart drops the ChildProcess of its killed first
  // run.
  std::unique_ptr<ChildProcess> child;
  std::vector<PrintedLine> lines;  // every line it printed, over all its runs
  // Cleared before a deliberate kill, quit or cleanup so that CheckAlive does not report that end
  // as a failure.
  bool expected_running = false;   // its end is a failure
};

// The rows-in and rows-out numbers of one stats reply.
struct RowCounts {
  int64_t in = 0;
  int64_t out = 0;
};

// Times of day (ms) of the moments the summary measures, from the installations' lines and,
// for the demo's own actions, from its clock.
struct Moments {
  // Milliseconds since local midnight; each stays zero until the step that records it, and killed
  // alone comes from the demo's clock rather than from a printed line.
  int64_t item_stopped = 0, timed_out = 0, enable_confirmed = 0, secondary_enabled = 0;
  int64_t killed = 0, noticed = 0, primary_back = 0, settled = 0;
};

class Demo {
 public:
  // colour_ decides whether Heading, Summary and Failed add terminal escape codes.
  Demo(const DemoOptions& options, std::FILE* out, int signal_fd)
      : options_(options), out_(out), signal_fd_(signal_fd), colour_(WantColour(out, 0)) {}
  // Runs Cleanup, so children are ended and the folder handled even when Setup throws partway or a
  // step throws; copying is deleted because the object owns the children and the folder.
  ~Demo() { Cleanup(); }
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  // Throws HostError when the pair cannot be set up.
  void Setup();
  // Answers the exit code.
  int Run();

 private:
  void Timeline();
  void BothUp();
  void PrimaryOnly();
  void ItemStops();
  void TimeoutFires();
  void EnableSent();
  void SecondaryConfirms();
  void SecondaryPasses();
  void PrimaryRecovers();
  void PrimaryKilled();
  void SecondaryHoldsRole();
  void PrimaryReturns();
  void RolesSettle();
  void BothStop();
  void Summary();
  void Failed(const std::string& why);
  void Cleanup();

  void Start(Installation& who);
  void Pump(uint32_t max_ms);
  void Collect(Installation& who);
  void CheckAlive();
  void Wait(uint32_t ms);
  // Waits for a line of who, from line `from` on, that holds needle; answers its index.
  // A line holding give_up (when not empty) ends the wait at once as a missing step.
  size_t Expect(Installation& who, const std::string& needle, size_t from,
                const std::string& give_up = "");
  size_t ExpectShown(Installation& who, const std::string& needle, size_t from,
                     const std::string& give_up = "");
  std::string Ctl(Installation& who, const std::string& command);
  std::string ExpectState(Installation& who, const std::string& part, const std::string& meaning);
  RowCounts Rows(Installation& who);
  void ExpectData(Installation& active, Installation* idle);

  void Heading(const std::string& title);
  void Show(const Installation& who, size_t index);
  void Note(const std::string& who, const std::string& text);
  std::string Label(const std::string& who) const;

  DemoOptions options_;
  std::FILE* out_;
  int signal_fd_;
  bool colour_;
  std::string program_, plugin_, folder_;
  uint16_t port_ = 0;
  Installation primary_, secondary_;
  // Counts Heading calls; Failed names the step with this number and Summary reports it as the
  // step total.
  int step_ = 0;
  std::string step_title_;
  Moments at_;
  // The primary's rows-out just before the kill; Summary adds it to primary_final_.out for the
  // total over both runs.
  int64_t primary_first_run_rows_ = 0;
  RowCounts primary_final_, secondary_final_;
  // Decides, in SecondaryHoldsRole, which heading is printed and whether an Enabled line is
  // required after the kill.
  bool secondary_was_active_ = false;
  // Lines the next steps search from.
  size_t stopped_line_ = 0, timeout_line_ = 0, kill_mark_ = 0, lost_line_ = 0;
  // Set when the object is built, so the total in Summary includes Setup as well as the timeline.
  Clock::time_point started_ = Clock::now();
  // Makes Cleanup run only once, though both Run's interrupt path and the destructor call it.
  bool cleaned_ = false;
};

// ---- setting up and ending -----------------------------------------------------------------

void Demo::Setup() {
  // Empty options fall back to this program's own path and to DefaultPluginPath.
  program_ = options_.program.empty() ? ProgramPath() : options_.program;
  plugin_ = options_.plugin_path.empty() ? DefaultPluginPath() : options_.plugin_path;
  // Readability is checked only for a value holding a slash; a bare name is passed on unchecked.
  if (plugin_.find('/') != std::string::npos && access(plugin_.c_str(), R_OK) != 0) {
    throw HostError("no plug-in library at " + plugin_ +
                    " (give --plugin PATH or set FAILOVER_PLUGIN)");
  }
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/failover-demo.XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, which is why the buffer is writable and folder_
  // is copied from pattern afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw HostError("cannot make a temporary folder like " + pattern);
  }
  folder_ = pattern;
  // Both installations get this one port: the primary listens on it and the secondary reaches it
  // through the Primary IP and IP port keys.
  port_ = options_.port != 0 ? options_.port : FreeTcpPort();
  for (Installation* who : {&primary_, &secondary_}) {
    const bool primary = who == &primary_;
    who->name = primary ? "primary" : "secondary";
    who->ini = folder_ + "/" + who->name + ".ini";
    who->socket = folder_ + "/" + who->name + ".sock";
    // A file that could not be opened also fails the flush check, so both cases throw.
    std::ofstream ini(who->ini);
    ini << IniText(who->name, primary, port_);
    if (!ini.flush()) throw HostError("cannot write " + who->ini);
    // --config gets the same name that IniText put in the section names, and the generator's
    // watchdog items match the Items list in the INI.
    who->args = {"--plugin",
                 plugin_,
                 "--control",
                 who->socket,
                 "--color",
                 "never",
                 "--state-interval",
                 "250",
                 "--config",
                 who->name,
                 "--ini",
                 who->ini,
                 "--source",
                 std::string("generator:rate=") + kRate +
                     ",watchdog=ITEM1,watchdog=ITEM2,item=Temperature,item=Pressure"};
  }
}

// Ends the secondary first, then the primary, each with kStopGraceMs between SIGTERM and SIGKILL;
// with options.keep the folder is left and its path printed instead.
void Demo::Cleanup() {
  if (cleaned_) return;
  cleaned_ = true;
  for (Installation* who : {&secondary_, &primary_}) {
    who->expected_running = false;
    if (who->child) who->child->Stop(kStopGraceMs);
  }
  // Empty when Setup failed before the folder was made, so there is nothing to keep or remove.
  if (folder_.empty()) return;
  if (options_.keep) {
    std::fprintf(out_, "Settings, sockets and INI files kept in %s\n", folder_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void Demo::Start(Installation& who) {
  // Flushed before the child is made so buffered demo output is not written a second time by the
  // forked process.
  std::fflush(out_);
  who.child = std::make_unique<ChildProcess>(
      program_, who.args,
      std::vector<std::string>{"FAILOVER_REGISTRY_DIR=" + folder_,
                               "FAILOVER_APPDATA_DIR=" + folder_});
  // From here on an end of this child found by CheckAlive is a failure.
  who.expected_running = true;
}

// ---- watching the installations ------------------------------------------------------------

void Demo::Collect(Installation& who) {
  // Nothing to read before the first Start.
  if (!who.child) return;
  std::vector<std::string> raw;
  who.child->ReadLines(raw);
  for (const std::string& text : raw) {
    PrintedLine line = ParsePrintedLine(text);
    // A line without a parsable leading time gets the demo's current time of day, so every stored
    // line has a time_ms and time_text.
    if (line.time_ms < 0) {
      line.time_ms = NowTimeOfDay();
      line.time_text = TimeOfDayText(line.time_ms);
    }
    if (options_.verbose) {
      std::fprintf(out_, "      | %-9s %s\n", who.name.c_str(), text.c_str());
    }
    who.lines.push_back(std::move(line));
  }
}

void Demo::CheckAlive() {
  for (Installation* who : {&primary_, &secondary_}) {
    // Skips installations never started, ones whose end is expected and ones still running; output
    // is collected first so Failed can show the last lines.
    if (!who->child || !who->expected_running || !who->child->Reap()) continue;
    Collect(*who);
    throw StepMissing("the " + who->name + " installation ended unexpectedly (exit code " +
                      std::to_string(who->child->exit_code()) + ")");
  }
}

// Waits up to max_ms for the signal descriptor or either child's output, then reads all output and
// checks both children, whether poll timed out or not.
void Demo::Pump(uint32_t max_ms) {
  std::vector<pollfd> fds;
  // The signal descriptor is put first, so fds[0] below is it whenever signal_fd_ is not negative.
  if (signal_fd_ >= 0) fds.push_back(pollfd{signal_fd_, POLLIN, 0});
  for (Installation* who : {&primary_, &secondary_}) {
    if (who->child && who->child->output_fd() >= 0) {
      fds.push_back(pollfd{who->child->output_fd(), POLLIN, 0});
    }
  }
  poll(fds.data(), fds.size(), static_cast<int>(max_ms));
  if (signal_fd_ >= 0 && (fds[0].revents & POLLIN) != 0) {
    const std::string name = ReadSignal(signal_fd_);
    // An empty name from ReadSignal is ignored and the wait goes on.
    if (!name.empty()) throw Interrupted(name + " received");
  }
  Collect(primary_);
  Collect(secondary_);
  CheckAlive();
}

// Pumps in slices of at most 50 ms until the deadline, so signals and child exits are noticed
// during fixed pauses; Pump returns early when output arrives, so a slice can be shorter.
void Demo::Wait(uint32_t ms) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    Pump(static_cast<uint32_t>(std::min<int64_t>(left, 50)));
  }
}

// Rescans from `from` on every pass, so a matching line collected before the call is found at
// once; the first match wins. A line holding both needle and give_up counts as found, as needle is
// tested first.
size_t Demo::Expect(Installation& who, const std::string& needle, size_t from,
                    const std::string& give_up) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(options_.step_timeout_ms);
  for (;;) {
    for (size_t i = from; i < who.lines.size(); ++i) {
      const std::string& text = who.lines[i].text;
      if (text.find(needle) != std::string::npos) return i;
      if (!give_up.empty() && text.find(give_up) != std::string::npos) {
        throw StepMissing("the " + who.name + " printed: " + text);
      }
    }
    // The deadline is checked only after a full scan, so lines already collected are always
    // searched once before timing out.
    if (Clock::now() >= end) {
      throw StepMissing("no line \"" + needle + "\" from the " + who.name + " within " +
                        Seconds(options_.step_timeout_ms));
    }
    Pump(50);
  }
}

size_t Demo::ExpectShown(Installation& who, const std::string& needle, size_t from,
                         const std::string& give_up) {
  // Prints only the matched line; lines skipped over are not shown unless verbose output is on.
  const size_t index = Expect(who, needle, from, give_up);
  Show(who, index);
  return index;
}

std::string Demo::Ctl(Installation& who, const std::string& command) {
  try {
    const std::string reply = ControlRequest(who.socket, command, kCtlTimeoutMs);
    // rfind at position 0 is a prefix test: the reply must begin with OK.
    if (reply.rfind("OK", 0) != 0) {
      throw StepMissing("the " + who.name + " answered \"" + command + "\" with " + reply);
    }
    return reply;
  } catch (const HostError& e) {
    throw StepMissing("the " + who.name + " did not answer \"" + command + "\": " + e.what());
  }
}

std::string Demo::ExpectState(Installation& who, const std::string& part,
                              const std::string& meaning) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(options_.step_timeout_ms);
  std::string state;
  for (;;) {
    // ReplyState takes the line that starts with the installation's name; without one the text
    // "(no state)" is compared, which only ends the loop if part is found in it.
    state = ReplyState(Ctl(who, "state"), who.name).value_or("(no state)");
    if (state.find(part) != std::string::npos) break;
    if (Clock::now() >= end) {
      throw StepMissing("the state of the " + who.name + " stayed \"" + state + "\", not " +
                        meaning);
    }
    // Waits through Wait so output keeps being collected between state requests.
    Wait(kStatePollMs);
  }
  Note(who.name, "state " + state + "  (" + meaning + ")");
  return state;
}

RowCounts Demo::Rows(Installation& who) {
  const std::string reply = Ctl(who, "stats");
  const std::optional<int64_t> in = ReplyNumber(reply, "rows-in");
  const std::optional<int64_t> out = ReplyNumber(reply, "rows-out");
  // Both counters must be present; a reply lacking either is a missing step, not a zero.
  if (!in || !out) throw StepMissing("the " + who.name + " answered stats without row counts");
  return RowCounts{*in, *out};
}

// Watches the row counters for a while: the active installation must pass rows on, the idle
// one (when given) none.
void Demo::ExpectData(Installation& active, Installation* idle) {
  // Only the change over the window counts: the active installation's rows-out must rise and the
  // idle one's must stay exactly equal, e.g. active out 100 then 100 throws, idle out 50 then 51
  // throws.
  const RowCounts a0 = Rows(active);
  const RowCounts i0 = idle ? Rows(*idle) : RowCounts{};
  Wait(kDataWindowMs);
  const RowCounts a1 = Rows(active);
  const RowCounts i1 = idle ? Rows(*idle) : RowCounts{};
  const std::string window = " in " + Seconds(kDataWindowMs);
  Note(active.name, "rows in " + Signed(a1.in - a0.in) + ", rows passed on " +
                        Signed(a1.out - a0.out) + window);
  if (idle) {
    Note(idle->name, "rows in " + Signed(i1.in - i0.in) + ", rows passed on " +
                         Signed(i1.out - i0.out) + window);
  }
  if (a1.out <= a0.out) throw StepMissing("the " + active.name + " passed no rows on" + window);
  if (idle && i1.out != i0.out) {
    throw StepMissing("the " + idle->name + " passed " + std::to_string(i1.out - i0.out) +
                      " rows on while it should stand by");
  }
}

// ---- printing --------------------------------------------------------------------------------

void Demo::Heading(const std::string& title) {
  // Increments before printing, so a failure inside the step is reported under this heading's
  // number and title.
  ++step_;
  step_title_ = title;
  if (colour_) {
    std::fprintf(out_, "\033[1m%2d. %s\033[0m\n", step_, title.c_str());
  } else {
    std::fprintf(out_, "%2d. %s\n", step_, title.c_str());
  }
  std::fflush(out_);
}

// Pads to nine characters, the length of "secondary", so labels line up; the 16-byte buffer cuts
// anything longer than 15.
std::string Demo::Label(const std::string& who) const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%-9s", who.c_str());
  return buf;
}

void Demo::Show(const Installation& who, size_t index) {
  const PrintedLine& line = who.lines[index];
  std::fprintf(out_, "    %s  %s  %s\n", line.time_text.c_str(), Label(who.name).c_str(),
               line.text.c_str());
  std::fflush(out_);
}

void Demo::Note(const std::string& who, const std::string& text) {
  std::fprintf(out_, "    %s  %s  [%s]\n", TimeOfDayText(NowTimeOfDay()).c_str(),
               Label(who).c_str(), text.c_str());
  std::fflush(out_);
}

// ---- the timeline ----------------------------------------------------------------------------

int Demo::Run() {
  std::fprintf(out_,
               "failover-host demo: a primary and a secondary installation on 127.0.0.1:%u\n"
               "  Hot mode, watchdog items ITEM1 and ITEM2, no-data time-out %s s, %s blocks/s\n"
               "  plug-in   %s\n"
               "  settings  %s\n"
               "Lines with a time and an installation are what that installation printed;\n"
               "[bracketed] lines are its answers to control commands.\n\n",
               port_, kTimeoutSeconds, kRate, plugin_.c_str(), folder_.c_str());
  // Only StepMissing and Interrupted are caught here; on a missing step the children are ended
  // later by the destructor, after Failed has printed their last lines.
  try {
    Timeline();
  } catch (const StepMissing& e) {
    Failed(e.what());
    return kDemoStepMissing;
  } catch (const Interrupted& e) {
    std::fprintf(out_, "\ndemo interrupted (%s): ending both installations\n", e.what());
    // Cleanup runs here so the children end before the message's exit code is returned; the
    // destructor's later call then does nothing.
    Cleanup();
    return kDemoInterrupted;
  }
  Summary();
  return 0;
}

// The order is required: later steps search from line indexes that earlier ones store, such as
// stopped_line_, timeout_line_ and kill_mark_.
void Demo::Timeline() {
  BothUp();
  PrimaryOnly();
  ItemStops();
  TimeoutFires();
  EnableSent();
  SecondaryConfirms();
  SecondaryPasses();
  PrimaryRecovers();
  PrimaryKilled();
  SecondaryHoldsRole();
  PrimaryReturns();
  RolesSettle();
  BothStop();
}

void Demo::BothUp() {
  Heading("Both installations start and connect");
  // The primary must reach Listening before the secondary starts; a line holding "Unable to" ends
  // that wait at once as a missing step.
  Start(primary_);
  ExpectShown(primary_, "loaded (config id", 0);
  ExpectShown(primary_, "New state: Listening", 0, "Unable to");
  Start(secondary_);
  ExpectShown(secondary_, "loaded (config id", 0);
  ExpectShown(secondary_, "Sending \"connect\"", 0);
  ExpectShown(primary_, "Connected [", 0);
  ExpectState(primary_, "|Primary|", "active");
  ExpectState(secondary_, "|Primary, 127.0.0.1:", "standing by for the primary");
}

void Demo::PrimaryOnly() {
  Heading("Data passes through the primary only");
  ExpectData(primary_, &secondary_);
}

void Demo::ItemStops() {
  Heading("The primary's watchdog item ITEM1 stops");
  // The mark is taken before the command, so a line from earlier output cannot satisfy the wait.
  const size_t mark = primary_.lines.size();
  Ctl(primary_, "source 1 stop ITEM1");
  stopped_line_ = ExpectShown(primary_, "ITEM1 stopped", mark);
  at_.item_stopped = primary_.lines[stopped_line_].time_ms;
}

void Demo::TimeoutFires() {
  Heading(std::string("The no-data time-out (") + kTimeoutSeconds + " s) fires on the primary");
  timeout_line_ = ExpectShown(primary_, "Timeout of no data: ITEM1", stopped_line_);
  at_.timed_out = primary_.lines[timeout_line_].time_ms;
}

void Demo::EnableSent() {
  Heading("\"enable\" goes to the secondary");
  ExpectShown(primary_, "Switching to the \"Secondary\" interface", timeout_line_);
  ExpectShown(primary_, "Sending data: enable", timeout_line_);
  ExpectShown(secondary_, "[enable]", 0);
}

void Demo::SecondaryConfirms() {
  Heading("The secondary confirms and takes the active role");
  // Found without printing, as EnableSent already showed this line; the index only bounds the
  // Enabled search.
  const size_t command = Expect(secondary_, "[enable]", 0);
  const size_t confirmed = ExpectShown(primary_, "Confirmation received", timeout_line_);
  const size_t enabled = ExpectShown(secondary_, kEnabledLine, command);
  ExpectShown(primary_, kDisabledLine, confirmed);
  at_.secondary_enabled = secondary_.lines[enabled].time_ms;
  at_.enable_confirmed = primary_.lines[confirmed].time_ms;
  ExpectState(secondary_, "|Secondary, Current|", "the active interface");
  ExpectState(primary_, "|Secondary, 127.0.0.1|", "the secondary is active");
}

void Demo::SecondaryPasses() {
  Heading("The secondary now passes the data; the primary passes none");
  ExpectData(secondary_, &primary_);
}

void Demo::PrimaryRecovers() {
  Heading("The primary's data returns and it recovers");
  // Marked before the command, for the same reason as in ItemStops.
  const size_t mark = primary_.lines.size();
  Ctl(primary_, "source 1 normal ITEM1");
  const size_t back = ExpectShown(primary_, "ITEM1 normal", mark);
  ExpectShown(primary_, "Switching to the \"Primary\" interface", back);
  ExpectState(primary_, "0|0|0|Secondary, ", "no problem; the healthy secondary keeps the role");
}

void Demo::PrimaryKilled() {
  Heading("The primary process is killed");
  // Read while the first process can still answer stats; Summary adds the restarted process's
  // count to it.
  primary_first_run_rows_ = Rows(primary_).out;
  // The secondary's role before the kill decides whether SecondaryHoldsRole expects it to keep the
  // role or to take it.
  const std::string state = ReplyState(Ctl(secondary_, "state"), "secondary").value_or("");
  secondary_was_active_ = state.find("|Secondary, Current|") != std::string::npos;
  // Marked before the kill so the secondary's Disconnected line printed afterwards is found.
  kill_mark_ = secondary_.lines.size();
  // Cleared before the signal so CheckAlive does not treat the coming exit as a failure.
  primary_.expected_running = false;
  at_.killed = NowTimeOfDay();
  primary_.child->Signal(SIGKILL);
  Note("demo", "SIGKILL to the primary (pid " + std::to_string(primary_.child->pid()) + ")");
  if (!primary_.child->WaitExit(options_.step_timeout_ms)) {
    throw StepMissing("the primary did not end after SIGKILL");
  }
  // Reads what the killed process printed before its end.
  Collect(primary_);
  lost_line_ = ExpectShown(secondary_, "Disconnected", kill_mark_);
  at_.noticed = secondary_.lines[lost_line_].time_ms;
}

void Demo::SecondaryHoldsRole() {
  if (secondary_was_active_) {
    Heading("The secondary keeps the active role (it is active and has no problem)");
  } else {
    Heading("The secondary takes the active role (lost-connection rule)");
    // Only when the secondary was standing by at the kill must a new Enabled line follow the kill
    // mark.
    ExpectShown(secondary_, kEnabledLine, kill_mark_);
  }
  ExpectState(secondary_, "|Secondary, Current|", "the active interface");
  ExpectData(secondary_, nullptr);
}

void Demo::PrimaryReturns() {
  Heading("The primary comes back");
  // The primary's lines still hold its first run, so both marks are taken before Start and every
  // search below starts from them.
  const size_t mark_p = primary_.lines.size();
  const size_t mark_s = secondary_.lines.size();
  Start(primary_);
  const size_t listening = ExpectShown(primary_, "New state: Listening", mark_p, "Unable to");
  at_.primary_back = primary_.lines[listening].time_ms;
  // A primary starts active: until the secondary reconnects (every 3 s) both pass data on.
  ExpectState(primary_, "|Primary|", "active from its start, like the secondary");
  // The secondary is only expected to reconnect after the primary is listening again.
  ExpectShown(secondary_, "Reconnecting", mark_s);
  ExpectShown(primary_, "Connected [", mark_p);
  ExpectShown(primary_, "Sending data: disable", mark_p);
  const size_t command = ExpectShown(secondary_, "[disable]", mark_s);
  ExpectShown(secondary_, kDisabledLine, command);
  const size_t confirmed = ExpectShown(primary_, "Confirmation received", mark_p);
  const size_t enabled = ExpectShown(primary_, kEnabledLine, confirmed);
  at_.settled = primary_.lines[enabled].time_ms;
}

void Demo::RolesSettle() {
  Heading("The roles settle: the primary active, the secondary standing by");
  ExpectState(primary_, "0|0|0|Primary|", "active, no problem");
  ExpectState(secondary_, "|Primary, 127.0.0.1:", "standing by for the primary");
  ExpectData(primary_, &secondary_);
}

void Demo::BothStop() {
  Heading("Both installations unload and stop");
  // Final counts are read before quit, while both can still answer.
  primary_final_ = Rows(primary_);
  secondary_final_ = Rows(secondary_);
  // The secondary quits first; each must print the UNLOAD line, end within the step time-out and
  // exit with code 0.
  for (Installation* who : {&secondary_, &primary_}) {
    const size_t mark = who->lines.size();
    who->expected_running = false;
    Ctl(*who, "quit");
    ExpectShown(*who, "UNLOAD answered", mark);
    if (!who->child->WaitExit(options_.step_timeout_ms)) {
      throw StepMissing("the " + who->name + " did not end after quit");
    }
    // Reads the last lines printed before the exit.
    Collect(*who);
    if (who->child->exit_code() != 0) {
      throw StepMissing("the " + who->name + " ended with exit code " +
                        std::to_string(who->child->exit_code()));
    }
  }
}

void Demo::Summary() {
  // ElapsedMs adds a day to a negative difference, so a measured pair that spans midnight still
  // gives a positive interval.
  const auto row = [this](const char* what, int64_t ms) {
    std::fprintf(out_, "  %-52s %6lld ms\n", what, static_cast<long long>(ms));
  };
  std::fprintf(out_, "\nSummary (times from the installations' log lines)\n");
  row("watchdog item stopped -> no-data time-out", ElapsedMs(at_.item_stopped, at_.timed_out));
  row("time-out -> \"enable\" confirmed by the secondary",
      ElapsedMs(at_.timed_out, at_.enable_confirmed));
  row("time-out -> secondary active (the handover)",
      ElapsedMs(at_.timed_out, at_.secondary_enabled));
  row("watchdog item stopped -> secondary active",
      ElapsedMs(at_.item_stopped, at_.secondary_enabled));
  row("primary killed -> secondary notices the lost link", ElapsedMs(at_.killed, at_.noticed));
  row("primary listening again -> roles settled", ElapsedMs(at_.primary_back, at_.settled));
  std::fprintf(out_,
               "  (the time-out counts from the item's last row; the secondary reconnects every "
               "3 s)\n");
  std::fprintf(out_, "  rows passed on by the primary    %lld (%lld before the kill, %lld after)\n",
               static_cast<long long>(primary_first_run_rows_ + primary_final_.out),
               static_cast<long long>(primary_first_run_rows_),
               static_cast<long long>(primary_final_.out));
  std::fprintf(out_, "  rows passed on by the secondary  %lld (of %lld it received)\n",
               static_cast<long long>(secondary_final_.out),
               static_cast<long long>(secondary_final_.in));
  const std::string verdict = "every step was seen (" + std::to_string(step_) + " steps in " +
                              Seconds(MsSince(started_)) + ")";
  if (colour_) {
    std::fprintf(out_, "\033[1;32mPASS\033[0m %s\n", verdict.c_str());
  } else {
    std::fprintf(out_, "PASS %s\n", verdict.c_str());
  }
  std::fflush(out_);
}

void Demo::Failed(const std::string& why) {
  // step_ and step_title_ are those of the last Heading, i.e. the step that was running when the
  // exception was thrown.
  const std::string what = "step " + std::to_string(step_) + " \"" + step_title_ +
                           "\" was not seen: " + why;
  std::fprintf(out_, "\n%sFAIL%s %s\n", colour_ ? "\033[1;31m" : "", colour_ ? "\033[0m" : "",
               what.c_str());
  for (const Installation* who : {&primary_, &secondary_}) {
    if (who->lines.empty()) continue;
    std::fprintf(out_, "Last lines of the %s:\n", who->name.c_str());
    const size_t first = who->lines.size() > kTailLines ? who->lines.size() - kTailLines : 0;
    for (size_t i = first; i < who->lines.size(); ++i) {
      const PrintedLine& line = who->lines[i];
      std::fprintf(out_, "  %s %s %s\n", line.time_text.c_str(), line.tag.c_str(),
                   line.text.c_str());
    }
  }
  std::fflush(out_);
  // Repeats the one-line reason on stderr.
  std::fprintf(stderr, "failover-host demo: %s\n", what.c_str());
}

}  // namespace

int RunDemo(const DemoOptions& options, std::FILE* out, int signal_fd) {
  // A HostError from Setup leaves this function; the destructor then ends no children and removes
  // any folder already made.
  Demo demo(options, out, signal_fd);
  demo.Setup();
  return demo.Run();
}

}  // namespace fo::host
