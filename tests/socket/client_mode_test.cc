// The outgoing connection: line delivery, close and reset, refused connections, buffered
// sending. The socket lives in a pumping thread; the other end is a plain blocking socket.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer/socket/wsocket_server.h"
#include "socket_test_support.h"

namespace fo {
namespace {

using testing::EventLog;
using testing::RawListener;
using testing::RawSocket;
using testing::SocketThread;

// Each test starts with a connected line-mode socket, built and driven only on the pumping thread,
// and a blocking peer socket from the raw listener.
class ClientModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every socket call runs on thread_; TearDown checks that no 'wrong thread' event was
    // recorded.
    thread_.Run([&] {
      socket_ = std::make_unique<TWSocketServerEx>();
      socket_->SetServerMode(false);
      socket_->SetLineMode(true);
      socket_->SetLineEdit(true);
      socket_->SetAddr("127.0.0.1");
      socket_->SetPort(std::to_string(listener_.port()));
      testing::Record(*socket_, log_, "c");
      socket_->Connect();
    });
    // Accept blocks until the connect issued on the socket thread reaches the listener; the test
    // then waits for the connected event with error 0.
    peer_ = listener_.Accept();
    ASSERT_TRUE(log_.WaitFor("c connected 0"));
  }
  void TearDown() override {
    // Destroyed on its own thread, like every other socket call.
    thread_.Run([&] { socket_.reset(); });
    EXPECT_EQ(log_.Count("c wrong thread"), 0u);
  }

  std::vector<std::string> Lines() const { return log_.WithPrefix("c data:"); }

  SocketThread thread_;
  RawListener listener_;
  EventLog log_;
  std::unique_ptr<TWSocketServerEx> socket_;
  RawSocket peer_;
};

// ---------------------------------------------------------------------------------------
// Line mode

struct Write {
  std::string bytes;
  size_t lines_after;  // complete lines delivered once these bytes are in
};

struct LineCase {
  const char* name;
  std::vector<Write> writes;
  std::vector<std::string> lines;
};

std::string Xs(size_t n) { return std::string(n, 'x'); }

// Only CR LF ends a line, and it is delivered with the line. Line editing drops each backspace
// with the byte before it, within the line. A tab pads to the next multiple of eight: after 'a'
// seven blanks, after eight characters eight more. A run longer than 10240 bytes is cut there and
// delivered without a terminator, and the rest starts the next line.
const LineCase kLineCases[] = {
    {"TwoLinesInOneWrite", {{"connect|16|T|A\r\nOK\r\n", 2}}, {"connect|16|T|A\r\n", "OK\r\n"}},
    {"LineSplitAcrossWritesIsJoined",
     {{"OK\r\nsta", 1}, {"te|18|T\r\n", 2}},
     {"OK\r\n", "state|18|T\r\n"}},
    {"TerminatorSplitBetweenCrAndLf",
     {{"a\r\nb\r", 1}, {"\nc\r\n", 3}},
     {"a\r\n", "b\r\n", "c\r\n"}},
    {"LoneCrAndLfAreData", {{"a\nb\rc\r\n", 1}}, {"a\nb\rc\r\n"}},
    {"BackspaceRemovesTheByteBeforeIt", {{"abx\bc\r\n", 1}}, {"abc\r\n"}},
    {"BackspaceAtLineStartRemovesNothing", {{"\b\bok\r\n", 1}}, {"ok\r\n"}},
    {"BackspaceStaysInItsLine", {{"a\r\n\bb\r\n", 2}}, {"a\r\n", "b\r\n"}},
    {"TabFillsToNextMultipleOfEight",
     {{"a\tb\r\n\tc\r\n12345678\td\r\n", 3}},
     {"a       b\r\n", "        c\r\n", "12345678        d\r\n"}},
    {"LineAtTheLimitStaysWhole", {{Xs(10240) + "\r\n", 1}}, {Xs(10240) + "\r\n"}},
    {"LongerRunIsCutAtTheLimit",
     {{Xs(10245) + "\r\nOK\r\n", 3}},
     {Xs(10240), "xxxxx\r\n", "OK\r\n"}},
};

// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineModeTest : public ClientModeTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineModeTest, DeliversOneCompleteLinePerNotification) {
  const LineCase& c = GetParam();
  // Counts are cumulative, so each write waits for the lines it completes.
  for (const Write& w : c.writes) {
    peer_.Send(w.bytes);
    ASSERT_TRUE(log_.WaitForPrefixCount("c data:", w.lines_after));
  }
  // Lets pending deliveries run, so a line beyond the expected ones would also be compared.
  thread_.Settle();
  EXPECT_EQ(Lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineModeTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------
// End of the connection

struct PeerEndCase {
  const char* name;
  bool reset;
  std::string sent_before;
  std::vector<std::string> lines;
  uint16_t error;
};

const PeerEndCase kPeerEndCases[] = {
    // Data sent just before an orderly end is delivered, an unterminated tail as a last line.
    {"OrderlyEndDeliversTheTail", false, "bye\r\ntail", {"bye\r\n", "tail"}, 0},
    {"ResetReportsItsCode", true, "", {}, ECONNRESET},
};

void PrintTo(const PeerEndCase& c, std::ostream* os) { *os << c.name; }

class PeerEndTest : public ClientModeTest, public ::testing::WithParamInterface<PeerEndCase> {};

TEST_P(PeerEndTest, IsReportedOnceAfterTheData) {
  const PeerEndCase& c = GetParam();
  if (!c.sent_before.empty()) peer_.Send(c.sent_before);
  // The peer either ends in order or resets, per the case.
  peer_.Close(c.reset);
  const std::string closed = "c closed " + std::to_string(c.error);
  ASSERT_TRUE(log_.WaitFor(closed));
  thread_.Settle();
  EXPECT_EQ(Lines(), c.lines);
  EXPECT_EQ(log_.Count(closed), 1u);
  EXPECT_EQ(log_.Count("c state Closed"), 1u);
  EXPECT_EQ(log_.Events().back(), closed) << "the close comes after the data";
  thread_.Run([&] {
    EXPECT_EQ(socket_->State(), TSocketState::Closed);
    // After the close, the peer address and port read as the text error.
    EXPECT_EQ(socket_->GetPeerAddr(), "error");
    EXPECT_EQ(socket_->GetPeerPort(), "error");
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerEndTest, ::testing::ValuesIn(kPeerEndCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ClientModeTest, CloseNotifiesAtOnceAndResetsThePeer) {
  thread_.Run([&] {
    EXPECT_EQ(socket_->GetPeerAddr(), "127.0.0.1");
    EXPECT_EQ(socket_->GetPeerPort(), std::to_string(listener_.port()));
    socket_->Close();
  });
  // Both notifications ran inside Close.
  const auto events = log_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "c state Closed");
  EXPECT_EQ(events.back(), "c closed 0");
  EXPECT_EQ(peer_.ReadEnd(), ECONNRESET) << "linger 0 resets the connection";
  thread_.Run([&] {
    EXPECT_EQ(socket_->GetPeerAddr(), "error");
    socket_->Close();  // closing again does nothing
  });
  EXPECT_EQ(log_.Count("c closed 0"), 1u);
}

TEST_F(ClientModeTest, LargeOutputIsBufferedAndFlushedInOrder) {
  // The pattern repeats every 23 bytes, so a lost or reordered chunk changes what the peer reads.
  std::string data(16 * 1024 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  thread_.Run([&] {
    // SendStr reports the full length even though the system takes only part; the rest waits in
    // the socket's buffer.
    EXPECT_EQ(socket_->SendStr(data), static_cast<int>(data.size()));
    EXPECT_GT(socket_->BufferedBytes(), 0u) << "the system cannot take 16 MB at once";
  });
  EXPECT_TRUE(peer_.Read(data.size()) == data);
  // The buffer size is polled on the socket thread until it drains to zero.
  EXPECT_TRUE(testing::WaitUntil([&] {
    return thread_.Run([&] { return socket_->BufferedBytes(); }) == 0;
  }));
}

TEST_F(ClientModeTest, OptionsOfTheOutgoingConnection) {
  // Keep-alive is applied explicitly; idle 60, interval 1 and 10 probes are read back below.
  thread_.Run([&] { socket_->ApplyKeepAlive(); });
  const int fd = thread_.Run([&] { return socket_->Handle(); });
  auto get = [fd](int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, level, name, &value, &len);
    return value;
  };
  EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 1);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 10);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1) << "lines are sent at once";
  linger lg{};
  socklen_t len = sizeof lg;
  getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len);
  // Linger on with a zero timeout is what makes Close reset the peer.
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 0);
}

// ---------------------------------------------------------------------------------------
// Refused connection

TEST(ClientModeRefused, ReportsTheErrorThroughSessionConnected) {
  SocketThread thread;
  EventLog log;
  uint16_t port = 0;
  {
    // Binding and then dropping a listener leaves a port that refuses connections.
    RawListener gone;
    port = gone.port();
  }  // nothing listens there any more
  std::unique_ptr<TWSocketServerEx> socket;
  thread.Run([&] {
    socket = std::make_unique<TWSocketServerEx>();
    socket->SetAddr("127.0.0.1");
    socket->SetPort(std::to_string(port));
    testing::Record(*socket, log, "x");
    EXPECT_EQ(socket->GetPeerAddr(), "error");
    socket->Connect();  // does not throw: the refusal is reported later
  });
  ASSERT_TRUE(log.WaitFor("x connected " + std::to_string(ECONNREFUSED)));
  thread.Settle();
  // The socket goes Opened, Connecting, Closed, and only then reports the refusal through the
  // connected event.
  EXPECT_EQ(log.Events(), (std::vector<std::string>{
                              "x state Opened", "x state Connecting", "x state Closed",
                              "x connected " + std::to_string(ECONNREFUSED)}));
  thread.Run([&] {
    EXPECT_EQ(socket->LastError(), ECONNREFUSED);
    EXPECT_EQ(socket->GetPeerAddr(), "error");
    socket.reset();
  });
}

}  // namespace
}  // namespace fo
