// The host in the test's own process, against the fake plug-in: what it sends at load and at
// shutdown, how it answers the plug-in's notifications, the data path and the control
// commands.
#include "host_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "host_error.h"
#include "host_test_util.h"

namespace fo::host {
namespace {

using testing::Contains;
using testing::ReadFile;

// Fixture that runs one HostApp inside the test's process against the fake plug-in, with two
// configurations. A reads an INI file and owns one generator source; B uses the registry and has
// no sources. options_ is handed to the HostApp constructor in Start, so a test must change
// options_ before calling Start.
class HostAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace path must be in the environment before Start, because the fake plug-in loaded by
    // the host writes everything it sees to that file. Overwrite flag 1 replaces a value left by
    // an earlier test.
    setenv("FO_FAKE_PLUGIN_TRACE", trace_.c_str(), 1);
    // "w+" lets the same file take the host's printed output and be read back by Printed.
    out_ = std::fopen(log_.c_str(), "w+");
    ASSERT_NE(out_, nullptr);
    options_.plugin_path = FO_FAKE_PLUGIN;
    options_.colour = RunOptions::Colour::kNever;
    options_.print_rows = true;
    options_.state_interval_ms = 20;
    options_.control_socket = dir_.File("ctl.sock");
    ConfigSetup a;
    a.name = "A";
    a.config_id = 1;
    a.ini_file = dir_.File("a.ini");
    a.section_prefix = "{A}Failover";
    a.registry_path = "\\Software\\X\\{A}";
    SourceSetup gen;
    gen.id = 1;
    gen.name = "gen1";
    gen.rate = 200;
    // The watchdog items are generated alongside Temperature; the data test checks that ITEM1 is
    // never printed while Temperature is.
    gen.watchdog = {"ITEM1", "ITEM2"};
    gen.items = {"Temperature"};
    a.sources.push_back(gen);
    ConfigSetup b;
    b.name = "B";
    b.config_id = 2;
    b.use_registry = true;
    b.section_prefix = "{B}Failover";
    b.registry_path = "\\Software\\X\\{B}";
    options_.configs = {a, b};
  }

  // app_ is destroyed before out_ is closed because the host writes to out_ until it is gone. The
  // variable is cleared so a later test does not inherit this test's trace path.
  void TearDown() override {
    app_.reset();
    std::fclose(out_);
    unsetenv("FO_FAKE_PLUGIN_TRACE");
  }

  void Start() {
    app_ = std::make_unique<HostApp>(options_, out_);
    app_->Start();
  }

  std::string Trace() const { return ReadFile(trace_); }
  // out_ is buffered stdio, so without the flush, ReadFile would miss lines the host has written
  // to out_ but not yet to the file.
  std::string Printed() {
    std::fflush(out_);
    return ReadFile(log_);
  }
  // Pumps until the trace or the printed lines hold text.
  bool PumpUntilTraced(const std::string& text) {
    // Each poll rereads the whole file, so a match can come from any earlier step, not only the
    // latest one.
    return app_->PumpUntil([&] { return Contains(Trace(), text); }, 3000);
  }
  bool PumpUntilPrinted(const std::string& text) {
    return app_->PumpUntil([&] { return Contains(Printed(), text); }, 3000);
  }

  // Sends a control command from another thread while this thread runs the host's loop.
  std::string Ask(const std::string& command) {
    // The control server is answered by the host's loop on this thread, so a blocking
    // ControlRequest here would never get its reply. The client therefore runs on its own thread
    // while PumpUntil keeps the loop turning until done is set.
    std::string reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
      try {
        reply = ControlRequest(options_.control_socket, command, 3000);
      } catch (const std::exception& e) {
        // Catching here turns a client failure into reply text that the comparison shows. An
        // exception escaping a std::thread would call std::terminate.
        reply = std::string("client failed: ") + e.what();
      }
      done.store(true);
    });
    // The 5000 ms pump outlasts the client's 3000 ms timeout, so the client has normally finished
    // before join.
    app_->PumpUntil([&] { return done.load(); }, 5000);
    client.join();
    return reply;
  }

  // dir_ must be declared before trace_ and log_, since their initializers call dir_.File and
  // members are initialized in declaration order.
  testing::TempDir dir_;
  std::string trace_ = dir_.File("trace.txt");
  std::string log_ = dir_.File("printed.txt");
  std::FILE* out_ = nullptr;
  RunOptions options_;
  std::unique_ptr<HostApp> app_;
};

// The LOAD and SET-STATE lines are checked straight after Start with no pumping, so Start has
// already loaded both configurations. The printed INFO and STATE lines only appear once the loop
// runs.
TEST_F(HostAppTest, LoadsEveryConfigurationWithItsSettingsAndUnloadsAtShutdown) {
  Start();
  const std::string trace = Trace();
  EXPECT_TRUE(Contains(trace, "LOAD handle=4096 index=1 INI-FILE=" + dir_.File("a.ini") +
                                  " INISectionPrefix={A}Failover RegistryPath=\\Software\\X\\{A}"
                                  " CONFIG-ID=1 ApplicationName=set HANDLE=set"))
      << trace;
  EXPECT_TRUE(Contains(trace, "LOAD handle=4097 index=2 INI-FILE=<none>")) << "registry mode";
  EXPECT_TRUE(Contains(trace, "SET-STATE flags=32 RESULT=1 sources=1;gen1;generator||"));
  // B's sources list is empty, so the trace line ends right after "sources=".
  EXPECT_TRUE(Contains(trace, "SET-STATE flags=32 RESULT=1 sources=\n")) << "B has no sources";
  EXPECT_TRUE(PumpUntilPrinted("A        INFO  Fake. loaded")) << Printed();
  EXPECT_TRUE(PumpUntilPrinted("A        STATE 0|0|0|Primary|0"));

  // Handles 4096 and 4097 from the LOAD lines must each be released after Shutdown.
  app_->Shutdown();
  const std::string after = Trace();
  EXPECT_TRUE(Contains(after, "UNLOAD INI-FILE=" + dir_.File("a.ini")))
      << "the same INI file as at load, so the plug-in does not save elsewhere";
  EXPECT_TRUE(Contains(after, "RELEASE 4096"));
  EXPECT_TRUE(Contains(after, "RELEASE 4097"));
  EXPECT_TRUE(Contains(Printed(), "A        INFO  Fake. unloaded")) << "log left by UNLOAD";
  EXPECT_TRUE(Contains(Printed(), "A        HOST  UNLOAD answered 0"));
}

// Each message goes to configuration A alone, and the fake plug-in acts on its text. The case
// "pause 99" names a source that does not exist: the STARTPAUSE call ends "-> 0" and gen1 stays
// running.
TEST_F(HostAppTest, AnswersThePluginsNotificationsAndEntryPoint) {
  Start();
  struct Case {
    const char* message;  // a host log message; the fake plug-in acts on it
    const char* traced;   // what the plug-in must have seen ("" for nothing)
    const char* printed;  // what the host must have printed ("" for nothing)
    const char* source;   // how "sources" shows the source afterwards ("" for no check)
  };
  const Case cases[] = {
      {"event FAIL", "EVENTS-ACK", "A        EVENT FAIL ERROR=ITEMS", ""},
      {"reload", "LOAD-SETTINGS-NOW INI-FILE=", "A        HOST  settings reloaded", ""},
      {"direct hello there", "", "A        WARN  Fake. hello there", ""},
      {"pause 1", "STARTPAUSE 1 0 -> 1", "data source gen1 paused by the plug-in", "gen1 paused"},
      {"resume 1", "STARTPAUSE 1 1 -> 1", "data source gen1 resumed by the plug-in",
       "gen1 running"},
      {"pause 99", "STARTPAUSE 99 0 -> 0", "", "gen1 running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    app_->HostLog(2, c.message, "A");
    // Waiting for the LOG-MESSAGE line first ensures the plug-in has handled the message before
    // the later checks run.
    EXPECT_TRUE(PumpUntilTraced(std::string("LOG-MESSAGE 2 ") + c.message));
    // An empty string skips a check; the test reads only its first character.
    if (*c.traced) {
      EXPECT_TRUE(PumpUntilTraced(c.traced)) << Trace();
    }
    if (*c.printed) {
      EXPECT_TRUE(PumpUntilPrinted(c.printed)) << Printed();
    }
    if (*c.source) {
      EXPECT_TRUE(Contains(app_->Control("sources"), c.source)) << app_->Control("sources");
    }
  }
  // Had the message also gone to B, the trace would hold the same line twice in a row.
  EXPECT_FALSE(Contains(Trace(), "LOG-MESSAGE 2 event FAIL\nLOG-MESSAGE 2 event FAIL"))
      << "a message for A reaches only A";
}

TEST_F(HostAppTest, DataPassesThroughThePluginToTheSink) {
  Start();
  // Waits for at least five rows to reach the sink before comparing totals.
  ASSERT_TRUE(app_->PumpUntil([&] { return app_->sink().totals().rows_out >= 5; }, 3000));
  const ExportSink::Totals t = app_->sink().totals();
  EXPECT_EQ(t.failures, 0);
  EXPECT_GE(t.rows_in, t.rows_out);
  EXPECT_TRUE(Contains(Printed(), "DATA  Temperature=")) << "rows printed without watchdog items";
  EXPECT_FALSE(Contains(Printed(), "DATA  ITEM1="));

  // A paused source sends nothing: the count stands still once the last block is through.
  EXPECT_EQ(app_->Control("source 1 pause"), "OK gen1 paused\n");
  // A predicate that is always false just runs the loop for 60 ms. This lets blocks already in
  // flight land before paused_at is taken.
  app_->PumpUntil([] { return false; }, 60);
  const int64_t paused_at = app_->sink().totals().blocks;
  app_->PumpUntil([] { return false; }, 150);
  EXPECT_EQ(app_->sink().totals().blocks, paused_at);
  EXPECT_EQ(app_->Control("source 1 resume"), "OK gen1 resumed\n");
  // More than two further blocks show that data flows again after resume.
  EXPECT_TRUE(app_->PumpUntil([&] { return app_->sink().totals().blocks > paused_at + 2; }, 3000));
}

TEST_F(HostAppTest, ControlCommandsThroughTheSocket) {
  Start();
  // Waiting for the first STATE line ensures that the state replies below already carry values.
  ASSERT_TRUE(PumpUntilPrinted("STATE"));
  struct Case {
    const char* command;
    const char* reply;  // the start of the expected reply
  };
  const Case cases[] = {
      {"state", "OK\nA 0|0|0|Primary|0\nB 0|0|0|Primary|0\n"},
      {"state B", "OK\nB 0|0|0|Primary|0\n"},
      {"state C", "ERR no configuration named 'C'"},
      {"stats", "OK\nblocks "},
      {"sources", "OK\nA 1 gen1 running generator plain"},
      {"source 1 stop ITEM1", "OK gen1 ITEM1 stopped"},
      {"source 1 empty item2", "OK gen1 item2 empty"},
      {"source 1 freeze Temperature", "OK gen1 Temperature frozen"},
      {"source 1 normal ITEM1", "OK gen1 ITEM1 normal"},
      {"source 1 rate 50", "OK gen1 rate 50"},
      {"source 1 rate 0", "ERR usage: source ID rate N"},
      {"source 1 explode ITEM1", "ERR unknown item mode 'explode'"},
      {"source 1 stop NOPE", "ERR source 1 has no item 'NOPE'"},
      {"source 9 pause", "ERR no data source with id 9"},
      {"source x pause", "ERR 'x' is not a source id"},
      {"log 1 disk almost full", "OK"},
      {"log --config B 0 Access violation", "OK"},
      {"log --config Z 0 x", "ERR no configuration named 'Z'"},
      {"log 7 x", "ERR bad log level '7'"},
      {"reload A", "OK\nA reloaded\n"},
      {"options", "OK\nA the module has no options dialog\nB the module has no options dialog"},
      {"help", "OK\nusage: failover-host ctl"},
      {"", "ERR empty command"},
      {"bogus", "ERR unknown command 'bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string reply = Ask(c.command);
    // Only the start of each reply is compared, so replies of varying length such as stats still
    // match.
    EXPECT_EQ(reply.substr(0, std::string(c.reply).size()), c.reply) << reply;
  }
  EXPECT_TRUE(PumpUntilTraced("LOG-MESSAGE 1 disk almost full"));
  const std::string trace = Trace();
  // Different first and last positions mean the line appears at least twice, once for each
  // configuration.
  EXPECT_NE(trace.find("LOG-MESSAGE 1 disk almost full"),
            trace.rfind("LOG-MESSAGE 1 disk almost full"))
      << "a message without --config reaches both configurations";
  EXPECT_TRUE(Contains(trace, "LOG-MESSAGE 0 Access violation"));
  EXPECT_TRUE(Contains(trace, "OPTIONS"));

  const std::string reply = Ask("quit");
  // The reply arrives before the loop acts on quit, so quit_requested is polled by pumping.
  EXPECT_TRUE(app_->PumpUntil([&] { return app_->quit_requested(); }, 3000));
  EXPECT_EQ(reply, "OK quitting\n");
}

TEST_F(HostAppTest, RefusesAControlSocketInUseAndANonPlugin) {
  Start();
  RunOptions second = options_;
  EXPECT_THROW(
      {
        try {
          // The second host shares the control socket, which is still held by the first, so Start
          // throws.
          HostApp other(second, out_);
          other.Start();
        } catch (const HostError& e) {
          EXPECT_TRUE(Contains(e.what(), "in use by another running host")) << e.what();
          // Rethrowing after checking the message lets EXPECT_THROW see the HostError.
          throw;
        }
      },
      HostError);
  second.plugin_path = FO_PLATFORM_LIBRARY;
  // A library that is not a plug-in is refused by the constructor itself, with no Start call
  // needed.
  EXPECT_THROW(HostApp(second, out_), HostError);
}

}  // namespace
}  // namespace fo::host
