// The link as a primary and as a secondary against raw loopback peers: the framing of the
// receive routine, the protocol lines, reconnection, and the socket options.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <string>
#include <vector>

#include "line_check.h"
#include "link_test_support.h"

namespace fo {
namespace {

using namespace fo::testing;

// A primary link owned by one fake module, listening on a free port.
class PrimaryLinkTest : public ::testing::Test {
 protected:
  // Exercises TFailoverConnection in both roles against hand-driven loopback sockets: the primary
  // fixture starts a link in role 0 and waits for its listening port, while the secondary fixture
  // points a fake module's settings at a RawListener and starts the link in role 1 only when a
  // test calls Start. Each test sends protocol lines through a RawPeer, reads the replies, and
  // checks the owning module's log and its recorded WM_PEER_STATE pairs. Timer behaviour is driven
  // by AdvanceTick followed by Poke, which wakes the link's worker so it re-examines its timers.
  // Socket options are read back from the descriptors found by port pair.
  void SetUp() override {
    module_ = std::make_unique<FakeModule>(windows_, "Prim");
    link_ = std::make_unique<TFailoverConnection>(*module_, 0);
    ASSERT_TRUE(WaitUntil([&] { return link_->ListeningPort() != 0; }));
    port_ = link_->ListeningPort();
  }
  // The link is destroyed first, while the module it was built from still exists;
  // StopSwitchesNoTimerOn shows the link still writes to that module's log while it shuts down.
  void TearDown() override {
    link_.reset();
    module_.reset();
  }

  // Lines logged for the sentinel line "ping" (an unknown command).
  size_t Sentinels() const {
    // Counts lines that start with "Unknown data [" and end with "[ping]". The size check keeps
    // compare from being called with a start position past the end of a short line, which would
    // throw std::out_of_range.
    size_t n = 0;
    for (const auto& line : module_->LogWithPrefix("Unknown data [")) {
      n += line.size() >= 6 && line.compare(line.size() - 6, 6, "[ping]") == 0 ? 1 : 0;
    }
    return n;
  }

  WindowThread windows_;
  std::unique_ptr<FakeModule> module_;
  std::unique_ptr<TFailoverConnection> link_;
  uint16_t port_ = 0;
};

// Each case is sent in chunks that arrive as separate reads, then the line "ping", whose
// handling proves that every reply to the case has been sent: the replies read are exactly
// the case's replies followed by the "ERROR" for "ping".
TEST_F(PrimaryLinkTest, FramingOfReceivedLines) {
  // Each case lists its chunks, the exact replies expected before the ping's ERROR, and optionally
  // one log line. For example, "LongRunIsALine" sends a 10300-byte run with no terminator inside
  // it and expects two ERRORs for it.
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> replies;
    const char* log;  // a line the case must log, or null
  } cases[] = {
      {"CrLfAnsweredOnce", {"state|18|T\r\n"}, {"OK"}, nullptr},
      {"LoneCrLf", {"\r\n"}, {"ERROR"}, nullptr},
      {"TwoLinesInOneRead", {"state|16|T\r\nEnable|0|T\r\n"}, {"OK", "ERROR"}, nullptr},
      {"LfOnly", {"state|16|T\n"}, {"OK"}, nullptr},
      {"SplitLineJoined", {"sta", "te|16|T\r\n"}, {"OK"}, nullptr},
      {"SplitInThreeReads", {"connect|1", "6|T|Sp", "lit\r\n"}, {"OK"},
       "Connected [Split (127.0.0.1)] [ok, inactive, p1]"},
      {"SplitBetweenCrAndLf", {"state|16|T\r", "\n"}, {"OK"}, nullptr},
      {"EnableIsUnknown", {"Enable|0|T\r\n"}, {"ERROR"}, "Unknown data [127.0.0.1] [Enable]"},
      {"TrimmedFields", {"  state | 18 | T \r\n"}, {"OK"},
       "Secondary state report [127.0.0.1] [ok, active, p1]"},
      {"StateNotANumber", {"connect|abc|T|Bad\r\n"}, {"OK"}, "Connected [Bad (127.0.0.1)] [BAD]"},
      {"ThreeFieldConnect", {"connect|16|T\r\n"}, {"OK"},
       "Connected [ (127.0.0.1)] [ok, inactive, p1]"},
      {"ExtraFieldsIgnored", {"connect|16|T|Name|x|y\r\n"}, {"OK"},
       "Connected [Name (127.0.0.1)] [ok, inactive, p1]"},
      {"ConnectWithoutStateThenState", {"connect|\r\nstate|18|T\r\n"}, {"ERROR", "OK"},
       "Secondary state report [127.0.0.1] [ok, active, p1]"},
      {"StateWithoutState", {"state\r\n"}, {"ERROR"}, nullptr},
      {"OkWithoutPendingCommand", {"OK\r\n"}, {}, "Response [127.0.0.1] [OK]"},
      {"ErrorReply", {"ERROR\r\n"}, {}, "Error response [127.0.0.1] [ERROR]"},
      {"LongRunIsALine", {std::string(10300, 'x') + "\r\n"}, {"ERROR", "ERROR"}, nullptr},
  };
  // Each case opens its own connection, so bytes left over from one case cannot join the next
  // case's first line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer = RawPeer::Connect(port_);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      // The pause lets the link consume one chunk before the next is sent. This is what tests
      // joining a line across reads, including a CR and LF that arrive in separate reads.
      if (i > 0) std::this_thread::sleep_for(40ms);  // a separate read for each chunk
      peer.Send(c.chunks[i]);
    }
    // The count is taken before sending, so a ping logged by an earlier case is not mistaken for
    // this one.
    const size_t sentinels = Sentinels();
    peer.Send("ping\r\n");
    // The link handles a connection's lines in order. Once the ping is logged, every reply to the
    // earlier lines has been sent, and ReadQuiet then gathers them until 60 ms pass with no data.
    ASSERT_TRUE(WaitUntil([&] { return Sentinels() > sentinels; }));
    std::vector<std::string> expected = c.replies;
    expected.push_back("ERROR");
    EXPECT_EQ(peer.ReadQuiet(), expected);
    if (c.log != nullptr) {
      EXPECT_TRUE(module_->HasLog(c.log)) << c.log;
    }
  }
}

// Two connect lines on one connection create two peer records, and closing that single connection
// must delete both.
TEST_F(PrimaryLinkTest, ClientDisconnectRemovesItsRecords) {
  RawPeer peer = RawPeer::Connect(port_);
  peer.Send("connect|16|T|A\r\nconnect|16|T|A\r\n");
  ASSERT_EQ(peer.ReadLine(), "OK");
  ASSERT_EQ(peer.ReadLine(), "OK");
  EXPECT_EQ(link_->PeerCount(), 2u);
  // The text is built before Close, while the descriptor that LocalPort inspects is still open.
  const std::string disconnecting =
      "Client disconnecting 127.0.0.1:" + std::to_string(peer.LocalPort());
  peer.Close();
  ASSERT_TRUE(module_->WaitForLog("  Deleted connections 2"));
  EXPECT_TRUE(module_->HasLog(disconnecting));
  EXPECT_EQ(link_->PeerCount(), 0u);
}

TEST_F(PrimaryLinkTest, SocketOptions) {
  RawPeer peer = RawPeer::Connect(port_);
  peer.Send("connect|16|T|A\r\n");
  ASSERT_EQ(peer.ReadLine(), "OK");
  // The connect exchange above guarantees the link has already accepted the connection. Remote
  // port 0 selects the listening socket.
  const int listener = FindSocket(port_, 0);
  const int accepted = FindSocket(port_, peer.LocalPort());
  ASSERT_GE(listener, 0);
  ASSERT_GE(accepted, 0);
  struct Case {
    const char* name;
    int fd;
    int level;
    int option;
    int expected;
  } cases[] = {
      {"ListenerReuseAddr", listener, SOL_SOCKET, SO_REUSEADDR, 1},
      {"ListenerNoReusePort", listener, SOL_SOCKET, SO_REUSEPORT, 0},
      {"ListenerKeepAlive", listener, SOL_SOCKET, SO_KEEPALIVE, 1},
      {"AcceptedKeepAlive", accepted, SOL_SOCKET, SO_KEEPALIVE, 1},
      {"AcceptedIdle", accepted, IPPROTO_TCP, TCP_KEEPIDLE, 60},
      {"AcceptedInterval", accepted, IPPROTO_TCP, TCP_KEEPINTVL, 1},
      {"AcceptedCount", accepted, IPPROTO_TCP, TCP_KEEPCNT, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IntOption(c.fd, c.level, c.option), c.expected);
  }
  // With l_onoff 1 and l_linger 0, closing either socket aborts the connection with a reset rather
  // than lingering to flush data.
  for (int fd : {listener, accepted}) {
    linger value{};
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &len), 0);
    EXPECT_EQ(value.l_onoff, 1);
    EXPECT_EQ(value.l_linger, 0);
  }
}

// Each FindLog search starts from the previous match, so the three EXPECT_LT checks prove the
// order: first listen, then close, then the restart warning, then the second listen. first_listen
// + 1 skips the first "Start listening" to find the second one.
TEST_F(PrimaryLinkTest, ReinitializeReopensTheListenerWithoutARetry) {
  link_->Reinitialize();
  ASSERT_TRUE(module_->WaitForLog("Start listening", 2));
  ASSERT_TRUE(WaitUntil([&] { return link_->ListeningPort() != 0; }));
  const int first_listen = module_->FindLog("Start listening");
  const int closed = module_->FindLog("New state: Closed", first_listen);
  const int warning = module_->FindLog("Connection closed. Restarting timer.", closed);
  const int again = module_->FindLog("Start listening", first_listen + 1);
  EXPECT_LT(first_listen, closed);
  EXPECT_LT(closed, warning);
  EXPECT_LT(warning, again);
  // One initialization comes from the constructor and one from Reinitialize.
  EXPECT_EQ(module_->CountLog("Initializing connection with 0.0.0.0:0"), 2u);
  // Moving the tick 10 ms past the reconnect interval and waking the worker would fire any pending
  // retry timer. Because no "Reconnecting" appears, the listener must have been reopened directly.
  AdvanceTick(TFailoverConnection::kReconnectIntervalMs + 10);
  Poke(*link_);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(module_->HasLog("Reconnecting"));
}

// Destroying the link closes it without arming the restart timer. The raw peer sees its connection
// end.
TEST_F(PrimaryLinkTest, StopSwitchesNoTimerOn) {
  RawPeer peer = RawPeer::Connect(port_);
  peer.Send("connect|16|T|A\r\n");
  ASSERT_EQ(peer.ReadLine(), "OK");
  link_.reset();
  EXPECT_TRUE(module_->HasLog("New state: Closed"));
  EXPECT_FALSE(module_->HasLog("Connection closed. Restarting timer."));
  EXPECT_TRUE(peer.WaitClosed());
}

// A secondary link owned by one fake module, connecting to a raw primary.
class SecondaryLinkTest : public ::testing::Test {
 protected:
  // SetUp only sets the endpoint; the link is created by Start, so a test can change the endpoint
  // or switch settings first.
  void SetUp() override {
    module_ = std::make_unique<FakeModule>(windows_, "Sec");
    SetEndpoint("127.0.0.1", primary_.Port());
  }
  void TearDown() override {
    link_.reset();
    module_.reset();
  }
  void SetEndpoint(const std::string& address, uint16_t port) {
    module_->ChangeSettings([&](TDataSourceCfg& cfg) {
      cfg.comboRole_ItemIndex = 1;
      cfg.edtPrimaryIP_Text = address;
      cfg.edtPort_Text = std::to_string(port);
    });
  }
  void Start() { link_ = std::make_unique<TFailoverConnection>(*module_, 1); }
  std::string Describe() const {
    return "Primary (127.0.0.1:" + std::to_string(primary_.Port()) + ")";
  }

  WindowThread windows_;
  RawListener primary_;
  std::unique_ptr<FakeModule> module_;
  std::unique_ptr<TFailoverConnection> link_;
};

TEST_F(SecondaryLinkTest, AnnouncesItselfAndExecutesCommands) {
  Start();
  RawPeer primary = primary_.Accept();
  EXPECT_TRUE(IsLine(primary.ReadLine(), "connect", 16, "Sec"));
  for (const char* line : {"Connected", "Sending \"connect\""}) EXPECT_TRUE(module_->HasLog(line));
  EXPECT_TRUE(module_->HasLog("Initializing connection with 127.0.0.1:" +
                              std::to_string(primary_.Port())));
  EXPECT_TRUE(module_->HasLog("Connecting to server: 127.0.0.1"));

  // Reported states as traced here: 16 when inactive, 18 (16|2) when active, and 17 (16|1) with a
  // problem. Each posted pair is (active, hint); disabling posts hint 2 when FailoverCount is 2
  // and hint 0 when it is 3.
  struct Step {
    const char* name;
    int32_t failover_count;
    const char* command;
    int reported_state;
    std::pair<int, int> posted;
  } steps[] = {
      {"Enable", 0, "enable", 18, {1, 0}},
      {"DisableWithSelfRecovery", 2, "disable", 16, {0, 2}},
      {"EnableAgain", 3, "enable", 18, {1, 0}},
      {"DisableAfterThreeRises", 3, "disable", 16, {0, 0}},
  };
  // Each step posts one more WM_PEER_STATE, so the wait target grows by one per step.
  size_t posts = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // FailoverCount is set before the command arrives, because the hint posted for "disable"
    // depends on it.
    link_->FailoverCount = s.failover_count;
    primary.Send(std::string(s.command) + "|0|T\r\n");
    EXPECT_EQ(primary.ReadLine(), "OK");
    EXPECT_TRUE(IsLine(primary.ReadLine(), "state", s.reported_state));
    ASSERT_TRUE(module_->WaitForStates(++posts));
    EXPECT_EQ(module_->States().back(), s.posted);
    EXPECT_EQ(link_->IsActive, s.posted.first == 1);
    EXPECT_TRUE(module_->HasLog("Command [" + Describe() + "] [" + s.command + "]"));
  }
  EXPECT_TRUE(module_->HasLog("Sending data to the primary server: state"));
  EXPECT_TRUE(module_->HasLog("Sending data: state: ok, active, p1"));

  // Replies are logged, not answered; a problem of the secondary is reported with "state".
  primary.Send("OK\r\nERROR\r\n");
  ASSERT_TRUE(module_->WaitForLog("Error response [" + Describe() + "] [ERROR]"));
  EXPECT_TRUE(module_->HasLog("Response [" + Describe() + "] [OK]"));
  // Raising the problem makes the secondary report state 17 and increases FailoverCount from 3 to
  // 4.
  module_->ReportedProblem = true;
  link_->UpdateProblemState();
  EXPECT_TRUE(IsLine(primary.ReadLine(), "state", 17));
  EXPECT_EQ(link_->FailoverCount, 4);
}

TEST_F(SecondaryLinkTest, SocketOptions) {
  Start();
  RawPeer primary = primary_.Accept();
  ASSERT_TRUE(IsLine(primary.ReadLine(), "connect", 16, "Sec"));
  // The link's socket has, as its local port, the raw end's remote port, and the listener's port
  // as its remote port.
  const int fd = FindSocket(primary.RemotePort(), primary_.Port());
  ASSERT_GE(fd, 0);
  struct Case {
    const char* name;
    int level;
    int option;
    int expected;
  } cases[] = {
      {"KeepAlive", SOL_SOCKET, SO_KEEPALIVE, 1},
      {"Idle", IPPROTO_TCP, TCP_KEEPIDLE, 60},
      {"Interval", IPPROTO_TCP, TCP_KEEPINTVL, 1},
      {"Count", IPPROTO_TCP, TCP_KEEPCNT, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IntOption(fd, c.level, c.option), c.expected);
  }
  linger value{};
  socklen_t len = sizeof value;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &len), 0);
  EXPECT_EQ(value.l_onoff, 1);
  EXPECT_EQ(value.l_linger, 0);
}

// The connection to the primary breaks: with the switch on the inactive, healthy secondary
// takes the role; either way it reconnects after 3000 ms and reports its state.
TEST_F(SecondaryLinkTest, LostConnection) {
  struct Case {
    const char* name;
    bool switch_on;
    bool has_problem;
    bool takes_over;
  } cases[] = {
      {"SwitchOn", true, false, true},
      {"SwitchOff", false, false, false},
      {"WithProblem", true, true, false},
  };
  // Each case builds a fresh module and link; the previous link is reset at the end of the loop,
  // so the module is never replaced under a live link.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module_ = std::make_unique<FakeModule>(windows_, "Sec");
    SetEndpoint("127.0.0.1", primary_.Port());
    module_->ChangeSettings([&](TDataSourceCfg& cfg) {
      cfg.chkSwitchToSecConn_Checked = c.switch_on;
    });
    Start();
    RawPeer primary = primary_.Accept();
    ASSERT_TRUE(IsLine(primary.ReadLine(), "connect", 16, "Sec"));
    if (c.has_problem) {
      module_->ReportedProblem = true;
      link_->UpdateProblemState();
      // The problem must be reported before the close, so the later reconnect line carries state
      // 17.
      ASSERT_TRUE(IsLine(primary.ReadLine(), "state", 17));
    }
    primary.Close();
    ASSERT_TRUE(module_->WaitForLog("Restarting timer"));
    EXPECT_TRUE(module_->HasLog("Disconnected. Error code: 0"));
    const std::vector<std::pair<int, int>> expected =
        c.takes_over ? std::vector<std::pair<int, int>>{{1, 0}} : std::vector<std::pair<int, int>>{};
    // The short wait lets a late state post arrive before the exact comparison.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(module_->States(), expected);
    EXPECT_EQ(link_->IsActive, c.takes_over);

    // Advancing the tick by exactly the 3000 ms interval and waking the worker triggers the
    // reconnect.
    AdvanceTick(TFailoverConnection::kReconnectIntervalMs);
    Poke(*link_);
    RawPeer again = primary_.Accept();
    // Worked values: SwitchOn gives 16|2 = 18, SwitchOff gives 16, and WithProblem gives 16|1 =
    // 17, since a secondary with a problem does not take over.
    const int state = 16 | (c.takes_over ? 2 : 0) | (c.has_problem ? 1 : 0);
    EXPECT_TRUE(IsLine(again.ReadLine(), "connect", state, "Sec"));
    EXPECT_TRUE(module_->HasLog("Reconnecting"));
    link_.reset();
  }
}

// UnusedPort yields a port that refuses connections. The first attempt and one retry both fail,
// "Reconnecting" is logged only for the retry, and no state is ever posted.
TEST_F(SecondaryLinkTest, RefusedConnectionRetriesWithoutSwitching) {
  const uint16_t port = UnusedPort();
  SetEndpoint("127.0.0.1", port);
  Start();
  const std::string refused = "Unable to connect. Error code: " + std::to_string(ECONNREFUSED);
  ASSERT_TRUE(module_->WaitForLog(refused));
  AdvanceTick(TFailoverConnection::kReconnectIntervalMs);
  Poke(*link_);
  ASSERT_TRUE(module_->WaitForLog(refused, 2));
  EXPECT_EQ(module_->CountLog("Reconnecting"), 1u);
  EXPECT_EQ(module_->CountLog("Initializing connection with 127.0.0.1:" + std::to_string(port)),
            2u);
  EXPECT_TRUE(module_->States().empty());
  EXPECT_FALSE(link_->IsActive);
  EXPECT_FALSE(module_->HasLog("Connected"));
}

// With an empty address the link logs its initialization but never tries to connect, and no retry
// follows even after the interval passes.
TEST_F(SecondaryLinkTest, EmptyAddressMakesNoAttempt) {
  SetEndpoint("", primary_.Port());
  Start();
  ASSERT_TRUE(module_->WaitForLog("Initializing connection with :" +
                                  std::to_string(primary_.Port())));
  AdvanceTick(TFailoverConnection::kReconnectIntervalMs);
  Poke(*link_);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(module_->LogWithPrefix("Connecting to server").empty());
  EXPECT_FALSE(module_->HasLog("Reconnecting"));
}

TEST_F(SecondaryLinkTest, ReinitializeKeepsOrReplacesTheConnection) {
  SetEndpoint("localhost", primary_.Port());
  Start();
  RawPeer first = primary_.Accept();
  ASSERT_TRUE(IsLine(first.ReadLine(), "connect", 16, "Sec"));

  // The same endpoint, the address in other case: the connection stays.
  SetEndpoint("LOCALHOST", primary_.Port());
  link_->Reinitialize();
  ASSERT_TRUE(module_->WaitForLog("Initializing connection with LOCALHOST:" +
                                  std::to_string(primary_.Port())));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(module_->HasLog("Disconnected."));
  first.Send("OK\r\n");
  EXPECT_TRUE(module_->WaitForLog("Response [Primary (127.0.0.1:" +
                                  std::to_string(primary_.Port()) + ")] [OK]"));

  // Another port: the old connection closes quietly and the new one is made at once.
  RawListener other;
  // A new port makes Reinitialize drop the old connection without arming the restart timer and
  // connect to the new endpoint at once.
  SetEndpoint("127.0.0.1", other.Port());
  link_->Reinitialize();
  RawPeer second = other.Accept();
  EXPECT_TRUE(IsLine(second.ReadLine(), "connect", 16, "Sec"));
  EXPECT_TRUE(module_->HasLog("Disconnected."));
  EXPECT_FALSE(module_->HasLog("Restarting timer"));
  EXPECT_TRUE(first.WaitClosed());
}

}  // namespace
}  // namespace fo
