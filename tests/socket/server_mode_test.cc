// The listening socket: accepting, exchanging lines with an outgoing connection of the same
// class, ends of accepted connections, socket options, listen failures, operation errors and
// exceptions thrown by handlers.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peer/socket/wsocket_server.h"
#include "socket_test_support.h"

namespace fo {
namespace {

using testing::EventLog;
using testing::RawSocket;
using testing::SocketThread;

// A listening socket on an ephemeral port, built on the pumping thread. Accepted connections
// append their raw bytes to received_, which the test thread reads under received_mu_.
class ServerModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_.Run([&] {
      server_ = std::make_unique<TWSocketServerEx>();
      server_->SetServerMode(true);
      server_->SetAddr("127.0.0.1");
      // Port 0 lets the system choose; BoundPort returns the real number for clients.
      server_->SetPort("0");
      testing::Record(*server_, log_, "s");
      // Each accepted connection logs its error code and gets a reading handler; the captures
      // refer to the fixture, which outlives the sockets.
      server_->OnClientConnect = [&](TWSocketServerEx&, TWSocket& client, uint16_t error) {
        log_.Add("s client connect " + std::to_string(error));
        // Accepted connections are not in line mode: collect what each read returns.
        client.OnDataAvailable = [&](TWSocket& sender, uint16_t) {
          // Bytes are appended as each read returns them, so tests compare the whole stream rather
          // than lines.
          char buffer[2047];
          const int n = sender.Receive(buffer, sizeof buffer);
          if (n > 0) {
            std::lock_guard<std::mutex> lock(received_mu_);
            received_.append(buffer, static_cast<size_t>(n));
          }
        };
      };
      // The peer address is logged too, so tests can check the disconnect still carries it.
      server_->OnClientDisconnect = [&](TWSocketServerEx&, TWSocket& client, uint16_t error) {
        log_.Add("s client disconnect " + std::to_string(error) + " " +
                 client.GetPeerAddr());
      };
      server_->Listen();
      port_ = server_->BoundPort();
    });
  }
  void TearDown() override {
    thread_.Run([&] {
      // The outgoing socket is destroyed before the server it is connected to.
      client_.reset();
      server_.reset();
    });
    EXPECT_EQ(log_.Count("s wrong thread") + log_.Count("c wrong thread"), 0u);
  }

  // Connects a fresh outgoing socket of the same class (line mode, like a secondary).
  void ConnectClient() {
    thread_.Run([&] {
      client_ = std::make_unique<TWSocketServerEx>();
      client_->SetLineMode(true);
      client_->SetAddr("127.0.0.1");
      client_->SetPort(std::to_string(port_));
      testing::Record(*client_, log_, "c");
      client_->Connect();
    });
    // The log keeps entries across loop iterations, so connects_ makes WaitFor wait for one more
    // connect than before.
    ASSERT_TRUE(log_.WaitFor("c connected 0", ++connects_));
    // Expecting exactly one client assumes the previous iteration's connection was already
    // removed.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return thread_.Run([&] { return server_->ClientCount(); }) == 1; }));
  }

  std::string Received() {
    std::lock_guard<std::mutex> lock(received_mu_);
    return received_;
  }

  SocketThread thread_;
  EventLog log_;
  std::unique_ptr<TWSocketServerEx> server_;
  std::unique_ptr<TWSocketServerEx> client_;
  uint16_t port_ = 0;
  size_t connects_ = 0;
  std::mutex received_mu_;
  std::string received_;
};

TEST_F(ServerModeTest, ListensOnAnEphemeralPortAndExchangesLinesBothWays) {
  // Port 0 was turned into a real port at listen time.
  ASSERT_NE(port_, 0);
  EXPECT_EQ(log_.WithPrefix("s state "),
            (std::vector<std::string>{"Opened", "Bound", "Listening"}));
  ConnectClient();
  EXPECT_EQ(log_.Count("s client connect 0"), 1u);

  thread_.Run([&] {
    // The count includes CR LF: 14 characters plus 2 gives 16.
    EXPECT_EQ(client_->SendLine("connect|16|T|A"), 16);
    client_->SendLine("state|18|T");
  });
  const std::string sent = "connect|16|T|A\r\nstate|18|T\r\n";
  EXPECT_TRUE(testing::WaitUntil([&] { return Received() == sent; })) << Received();

  thread_.Run([&] {
    TWSocket& accepted = server_->Client(0);
    // The accepted side ends lines with CR LF, matching what the line-mode client splits on.
    EXPECT_EQ(accepted.LineEnd(), "\r\n");
    accepted.SendLine("OK");
    accepted.SendLine("enable|0|T");
    EXPECT_EQ(accepted.GetPeerAddr(), "127.0.0.1");
    // Each side's peer port is the other side's bound port.
    EXPECT_EQ(accepted.GetPeerPort(), std::to_string(client_->BoundPort()));
    EXPECT_EQ(client_->GetPeerAddr(), "127.0.0.1");
    EXPECT_EQ(client_->GetPeerPort(), std::to_string(port_));
  });
  ASSERT_TRUE(log_.WaitForPrefixCount("c data:", 2));
  EXPECT_EQ(log_.WithPrefix("c data:"), (std::vector<std::string>{"OK\r\n", "enable|0|T\r\n"}));
}

TEST_F(ServerModeTest, DataNobodyReadsIsDroppedNotReportedAgain) {
  ConnectClient();
  // Changed only on the socket thread, so it is read there through Run.
  int notifications = 0;
  thread_.Run([&] {
    // This handler never reads; the data is dropped after one notification instead of being
    // reported again.
    server_->Client(0).OnDataAvailable = [&](TWSocket&, uint16_t) { ++notifications; };
    client_->SendLine("unread");
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return thread_.Run([&] { return notifications; }) > 0; }));
  thread_.Settle();
  thread_.Run([&] {
    EXPECT_EQ(notifications, 1);
    // The next handler reads: only what arrives from now on is there.
    server_->OnClientConnect(*server_, server_->Client(0), 0);
    client_->SendLine("read");
  });
  EXPECT_TRUE(testing::WaitUntil([&] { return Received() == "read\r\n"; })) << Received();
}

struct EndCase {
  const char* name;
  bool server_closes;      // else the outgoing side closes
  uint16_t server_error;   // reported with OnClientDisconnect
  uint16_t client_error;   // reported with the outgoing side's OnSessionClosed
};

TEST_F(ServerModeTest, AnEndedConnectionIsReportedOnceAndRemoved) {
  // With linger 0, the side that closes reports 0 and the other side sees ECONNRESET.
  const EndCase cases[] = {
      {"OutgoingSideCloses", false, ECONNRESET, 0},
      {"ServerClosesTheAcceptedConnection", true, 0, ECONNRESET},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectClient();
    thread_.Run([&] {
      if (c.server_closes) {
        server_->Client(0).Close();
      } else {
        client_->Close();
      }
    });
    const std::string disconnect =
        "s client disconnect " + std::to_string(c.server_error) + " 127.0.0.1";
    const std::string closed = "c closed " + std::to_string(c.client_error);
    ASSERT_TRUE(log_.WaitFor(disconnect));
    ASSERT_TRUE(log_.WaitFor(closed));
    thread_.Settle();
    EXPECT_EQ(log_.Count(disconnect), 1u);
    EXPECT_EQ(log_.Count(closed), 1u);
    thread_.Run([&] {
      // The ended connection is removed and the listener keeps going, so the next iteration's
      // ConnectClient again finds one client.
      EXPECT_EQ(server_->ClientCount(), 0u);
      EXPECT_EQ(server_->State(), TSocketState::Listening) << "the listener goes on";
      client_.reset();
    });
  }
}

TEST_F(ServerModeTest, CloseStopsListeningButKeepsAcceptedConnections) {
  ConnectClient();
  // Closing the server stops only the listener; the accepted connection keeps working.
  thread_.Run([&] { server_->Close(); });
  EXPECT_EQ(log_.WithPrefix("s state ").back(), "Closed");
  thread_.Run([&] { server_->Client(0).SendLine("OK"); });
  EXPECT_TRUE(log_.WaitFor("c data:OK\r\n"));
  thread_.Run([&] {
    // Again on the same port while a connection on it is open (address reuse).
    server_->SetPort(std::to_string(port_));
    server_->Listen();
    EXPECT_EQ(server_->State(), TSocketState::Listening);
    EXPECT_EQ(server_->BoundPort(), port_);
    // DisconnectAll resets each accepted connection, so the client sees ECONNRESET.
    server_->DisconnectAll();
    EXPECT_EQ(server_->ClientCount(), 0u);
  });
  EXPECT_TRUE(log_.WaitFor("c closed " + std::to_string(ECONNRESET)));
}

TEST_F(ServerModeTest, SocketOptionsReadBack) {
  ConnectClient();
  struct Row {
    const char* name;
    int fd;
  };
  std::vector<Row> rows;
  thread_.Run([&] {
    server_->ApplyKeepAlive();
    server_->Client(0).ApplyKeepAlive();
    // The descriptors are taken on the socket thread; their options are read from the test thread.
    rows = {{"listener", server_->Handle()}, {"accepted", server_->Client(0).Handle()}};
  });
  auto get = [](int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, level, name, &value, &len);
    return value;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(get(row.fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(get(row.fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(get(row.fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(get(row.fd, IPPROTO_TCP, TCP_KEEPCNT), 10);
    // No port sharing, which is why a second listener on the same port fails.
    EXPECT_EQ(get(row.fd, SOL_SOCKET, SO_REUSEPORT), 0);
    EXPECT_EQ(get(row.fd, IPPROTO_TCP, TCP_NODELAY), 1) << "lines are sent at once";
    linger lg{};
    socklen_t len = sizeof lg;
    getsockopt(row.fd, SOL_SOCKET, SO_LINGER, &lg, &len);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);
  }
  // Only the listener is checked for address reuse, which lets it listen again while a connection
  // on the port is open.
  EXPECT_EQ(get(rows[0].fd, SOL_SOCKET, SO_REUSEADDR), 1);
}

TEST_F(ServerModeTest, SecondListenerOnTheSamePortFailsClearly) {
  // Both the specific address and the wildcard address collide with the listener on 127.0.0.1.
  for (const char* addr : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(addr);
    thread_.Run([&] {
      TWSocketServerEx second;
      second.SetServerMode(true);
      second.SetAddr(addr);
      second.SetPort(std::to_string(port_));
      int changes = 0;
      second.OnChangeState = [&](TWSocket&, TSocketState, TSocketState) { ++changes; };
      try {
        second.Listen();
        ADD_FAILURE() << "a second listener on one port";
      } catch (const ESocketException& e) {
        // The message joins address, port, a short reason and the system's error text.
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
        EXPECT_EQ(std::string(e.what()), "Cannot listen on " + std::string(addr) + ":" +
                                             std::to_string(port_) +
                                             ": port in use (Address already in use)");
      }
      // A failed listen leaves no trace: no state event, state Invalid and no handle.
      EXPECT_EQ(changes, 0);
      EXPECT_EQ(second.State(), TSocketState::Invalid);
      EXPECT_EQ(second.Handle(), -1);
    });
  }
  // A raw connection after the failures shows the first listener still accepts.
  RawSocket raw = RawSocket::ConnectTo(port_);
  EXPECT_TRUE(log_.WaitFor("s client connect 0")) << "the first listener still accepts";
}

TEST_F(ServerModeTest, OperationErrorsRaiseWithAMessage) {
  struct Case {
    const char* name;
    std::function<void(TWSocketServerEx&)> act;
    std::string message;
  };
  const std::string port = std::to_string(port_);
  // Each case runs on a fresh client-mode socket with address and port set, on the socket thread,
  // and expects its exact message.
  const Case cases[] = {
      {"ListenInClientMode", [](auto& s) { s.Listen(); },
       "Cannot listen: the socket is not in server mode"},
      {"ConnectInServerMode",
       [](auto& s) {
         s.SetServerMode(true);
         s.Connect();
       },
       "Cannot connect: the socket is in server mode"},
      {"ConnectWithoutAddress",
       [](auto& s) {
         s.SetAddr("");
         s.Connect();
       },
       "Cannot connect: no address given"},
      {"PortNotANumber",
       [](auto& s) {
         s.SetPort("56x01");
         s.Connect();
       },
       "Invalid port \"56x01\""},
      {"PortTooLarge",
       [](auto& s) {
         s.SetPort("65536");
         s.Connect();
       },
       "Invalid port \"65536\""},
      {"ConnectToPortZero",
       [](auto& s) {
         // Port 0 is valid for listening but not as a connect target.
         s.SetPort("0");
         s.Connect();
       },
       "Invalid port \"0\""},
      {"SendWhenNotConnected", [](auto& s) { s.SendLine("OK"); },
       "Cannot send: the socket is not connected"},
      {"ConnectTwice",
       [](auto& s) {
         // The first connect leaves the socket Connecting, so the second is refused and names that
         // state.
         s.Connect();
         s.Connect();
       },
       "Cannot connect: the socket is already open (state Connecting)"},
      {"KeepAliveWhenNotOpen", [](auto& s) { s.ApplyKeepAlive(); },
       "Cannot set keep-alive: the socket is not open"},
      {"ClientOutOfRange", [](auto& s) { s.Client(0); }, "No accepted connection at index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    thread_.Run([&] {
      TWSocketServerEx s;
      s.SetAddr("127.0.0.1");
      s.SetPort(port);
      try {
        c.act(s);
        ADD_FAILURE() << "no exception";
      } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    });
  }
  // Operations belong to the thread that created the socket.
  TWSocketServerEx* server = server_.get();
  try {
    // Called from the test thread rather than the thread that created the server, so it throws.
    server->Close();
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_EQ(std::string(e.what()), "Close: the socket belongs to another thread");
  }
}

TEST_F(ServerModeTest, HandlerExceptionsGoToTheServerAndMayAbort) {
  struct Case {
    const char* name;
    bool close;
  };
  for (const Case c : {Case{"KeepConnection", false}, Case{"AbortConnection", true}}) {
    SCOPED_TRACE(c.name);
    ConnectClient();
    const std::string reported = "s exception boom from the connection";
    const std::string reset = "c closed " + std::to_string(ECONNRESET);
    const std::string disconnect = "s client disconnect 0 127.0.0.1";
    // Counted before this iteration, since the log keeps earlier iterations' entries.
    const size_t reported_before = log_.Count(reported);
    const size_t resets_before = log_.Count(reset);
    const size_t disconnects_before = log_.Count(disconnect);
    thread_.Run([&] {
      // c is copied because the handler stays installed after this iteration; setting close
      // decides whether the connection is aborted.
      server_->OnBgException = [&, c](TWSocket& sender, const std::exception& e, bool& close) {
        log_.Add(std::string("s exception ") + e.what() +
                 (&sender == &server_->Client(0) ? " from the connection" : " elsewhere"));
        close = c.close;
      };
      // Reads the data first, then throws from inside the notification.
      server_->Client(0).OnDataAvailable = [](TWSocket& sender, uint16_t) {
        char buffer[64];
        sender.Receive(buffer, sizeof buffer);
        throw std::runtime_error("boom");
      };
      client_->SendLine("first");
    });
    ASSERT_TRUE(log_.WaitFor(reported, reported_before + 1));
    // Aborting resets the outgoing side, and the disconnect is reported with error 0.
    if (c.close) {
      EXPECT_TRUE(log_.WaitFor(reset, resets_before + 1));
      EXPECT_TRUE(log_.WaitFor(disconnect, disconnects_before + 1));
    } else {
      // Without an abort the connection stays, so a second line triggers a second report.
      thread_.Run([&] { client_->SendLine("second"); });
      EXPECT_TRUE(log_.WaitFor(reported, reported_before + 2)) << "the connection goes on";
      thread_.Run([&] {
        EXPECT_EQ(server_->ClientCount(), 1u);
        server_->DisconnectAll();
      });
      ASSERT_TRUE(log_.WaitFor(reset, resets_before + 1));
    }
    thread_.Run([&] { client_.reset(); });
  }
}

}  // namespace
}  // namespace fo
