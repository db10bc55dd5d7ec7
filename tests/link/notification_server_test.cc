// The process-wide notification server: attachment, ownership, the combined problem flag and
// the status it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_test_support.h"
#include "peer/link/notification_server.h"

namespace fo {
namespace {

using namespace fo::testing;
namespace ns = notification_server;
using States = std::vector<std::pair<int, int>>;

class NotificationServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ns::Initialize(); }
  void TearDown() override {
    ns::Finalize();
    modules_.clear();
  }

  // A module with the given name; role 1 makes it a secondary whose primary address is
  // empty, so that it never connects unless a test gives it an endpoint.
  FakeModule& Module(const std::string& name, int role = 0) {
    modules_.push_back(std::make_unique<FakeModule>(windows_, name));
    FakeModule& m = *modules_.back();
    m.ChangeSettings([&](TDataSourceCfg& cfg) {
      cfg.comboRole_ItemIndex = role;
      if (role == 1) cfg.edtPrimaryIP_Text.clear();
    });
    return m;
  }

  WindowThread windows_;
  std::vector<std::unique_ptr<FakeModule>> modules_;
};

// The names the server sends in its "connect" line: attach order, each name once ignoring
// case.
TEST_F(NotificationServerTest, InterfaceNamesInTheConnectLine) {
  struct Case {
    const char* name;
    std::vector<std::string> modules;
    const char* extra;
  } cases[] = {
      {"SameNameInOtherCase", {"MyName", "myname"}, "MyName"},
      {"TwoNames", {"A", "B"}, "A,B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener primary;
    std::vector<FakeModule*> attached;
    for (const auto& name : c.modules) {
      attached.push_back(&Module(name, 1));
      ns::AttachPlugin(*attached.back(), 1);
    }
    attached.front()->ChangeSettings([&](TDataSourceCfg& cfg) {
      cfg.edtPrimaryIP_Text = "127.0.0.1";
      cfg.edtPort_Text = std::to_string(primary.Port());
    });
    ns::SettingsApplied(*attached.front(), 1);
    RawPeer link = primary.Accept();
    const auto line = link.ReadLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(ExtractField(*line, '|', 4), c.extra);
    for (FakeModule* m : attached) ns::DetachPlugin(*m);
    EXPECT_FALSE(ns::Status().exists);
  }
}

TEST_F(NotificationServerTest, FirstAttachmentDecides) {
  FakeModule& a = Module("A", 0);
  FakeModule& b = Module("B", 1);
  ns::AttachPlugin(a, 0);
  ns::AttachPlugin(b, 1);
  const ns::ServerStatus status = ns::Status();
  EXPECT_TRUE(status.exists);
  EXPECT_EQ(status.role, 0);
  EXPECT_TRUE(status.is_active);
  EXPECT_EQ(status.failover_count, 0);
  EXPECT_TRUE(a.HasLog("Creating notification server"));
  EXPECT_FALSE(b.HasLog("Creating notification server"));

  // Settings applied by an instance that does not own the link reset the count only.
  ASSERT_TRUE(a.WaitForLog("Start listening"));
  a.ReportedProblem = true;
  ns::SetPluginProblem(a, true);
  EXPECT_EQ(ns::Status().failover_count, 1);
  ns::SettingsApplied(b, 1);
  EXPECT_EQ(ns::Status().failover_count, 0);
  EXPECT_EQ(ns::Status().role, 0);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(a.CountLog("Start listening"), 1u);
  ns::ResetFailoverCount();
}

// Problem flags false, true, true (from two instances), then false, false: one rise, one
// count, two decisions; every attached instance hears each decision.
TEST_F(NotificationServerTest, CombinedProblemFlag) {
  FakeModule& a = Module("A");
  FakeModule& b = Module("B");
  ns::AttachPlugin(a, 0);
  ns::AttachPlugin(b, 0);
  struct Step {
    FakeModule* module;
    bool problem;
  } steps[] = {{&a, false}, {&a, true}, {&b, true}, {&a, false}, {&b, false}};
  for (const Step& s : steps) ns::SetPluginProblem(*s.module, s.problem);
  EXPECT_EQ(ns::Status().failover_count, 1);
  for (FakeModule* m : {&a, &b}) {
    SCOPED_TRACE(m->InterfaceName());
    ASSERT_TRUE(m->WaitForStates(2));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m->States(), (States{{1, 2}, {1, 0}}));
  }
  EXPECT_EQ(a.CountLog("There is no a secondary interface"), 1u);
  EXPECT_TRUE(b.Log().empty());  // the link writes to its owner's log only

  // A detached instance's report changes nothing.
  ns::DetachPlugin(b);
  ns::SetPluginProblem(b, true);
  EXPECT_EQ(ns::Status().failover_count, 1);
}

// The owner leaves first: the next instance in attach order takes over the link's log and
// settings; the last detachment destroys the server and a new attachment starts afresh.
TEST_F(NotificationServerTest, OwnershipAndLifetime) {
  FakeModule& a = Module("A");
  FakeModule& b = Module("B");
  FakeModule& c = Module("C");
  ns::AttachPlugin(a, 0);
  ns::AttachPlugin(b, 0);
  ns::AttachPlugin(c, 0);
  ns::DetachPlugin(c);
  ns::DetachPlugin(c);  // not attached any more: nothing happens
  ASSERT_TRUE(ns::Status().exists);

  ns::DetachPlugin(a);
  EXPECT_TRUE(b.HasLog("Taking over the notification server from A"));
  const size_t a_lines = a.Log().size();
  ns::SettingsApplied(b, 0);
  ASSERT_TRUE(b.WaitForLog("Initializing connection with 0.0.0.0:0"));
  EXPECT_EQ(a.Log().size(), a_lines);

  ns::DetachPlugin(b);
  EXPECT_TRUE(b.HasLog("Destroying notification server"));
  EXPECT_FALSE(ns::Status().exists);

  FakeModule& d = Module("D", 1);
  ns::AttachPlugin(d, 1);
  const ns::ServerStatus status = ns::Status();
  EXPECT_TRUE(status.exists);
  EXPECT_EQ(status.role, 1);
  EXPECT_FALSE(status.is_active);
  EXPECT_EQ(status.failover_count, 0);
  EXPECT_TRUE(d.HasLog("Creating notification server"));
  ns::DetachPlugin(d);
}

// On a primary that handed the role over, the status names the active secondary.
TEST_F(NotificationServerTest, StatusNamesTheActiveSecondary) {
  FakeModule& a = Module("A");
  ns::AttachPlugin(a, 0);
  ASSERT_TRUE(WaitUntil([] { return ns::ListeningPort() != 0; }));
  RawPeer secondary = RawPeer::Connect(ns::ListeningPort());
  secondary.Send("connect|16|T|S\r\n");
  ASSERT_EQ(secondary.ReadLine(), "OK");
  ns::SetPluginProblem(a, true);
  ASSERT_TRUE(secondary.ReadLine().has_value());  // enable
  secondary.Send("OK\r\nstate|18|T\r\n");
  ASSERT_EQ(secondary.ReadLine(), "OK");
  const ns::ServerStatus status = ns::Status();
  EXPECT_FALSE(status.is_active);
  EXPECT_EQ(status.active_peer_address, "127.0.0.1");
}

}  // namespace
}  // namespace fo
