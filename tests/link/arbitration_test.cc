// The primary's role decisions with several raw secondaries speaking the line protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_check.h"
#include "link_test_support.h"

namespace fo {
namespace {

using namespace fo::testing;
using States = std::vector<std::pair<int, int>>;

const char kNoSecondary[] = "There is no a secondary interface";
const char kToPrimary[] = "Switching to the \"Primary\" interface: 0.0.0.0";
const char kToSecondary[] = "Switching to the \"Secondary\" interface: 127.0.0.1";

bool IsCommand(const std::optional<std::string>& line, const std::string& command) {
  return IsLine(line, command, 0);
}

// A primary link with its owner module and raw secondaries.
class ArbitrationTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  void Start() {
    module_ = std::make_unique<FakeModule>(windows_, "Prim");
    link_ = std::make_unique<TFailoverConnection>(*module_, 0);
    ASSERT_TRUE(WaitUntil([&] { return link_->ListeningPort() != 0; }));
  }
  void Stop() {
    secondaries_.clear();
    link_.reset();
    module_.reset();
  }

  // Connects a secondary that announces itself with state; answers its index. A secondary
  // that reports itself active while the primary is active and healthy receives "disable".
  size_t Connect(const std::string& name, const std::string& state) {
    secondaries_.push_back(RawPeer::Connect(link_->ListeningPort()));
    RawPeer& peer = secondaries_.back();
    peer.Send("connect|" + state + "|T|" + name + "\r\n");
    EXPECT_EQ(peer.ReadLine(), "OK") << name;
    return secondaries_.size() - 1;
  }
  RawPeer& Peer(size_t i) { return secondaries_[i]; }

  void SetProblem(bool on) {
    module_->ReportedProblem = on;
    link_->UpdateProblemState();
  }
  void PassTime(uint32_t ms) {
    AdvanceTick(ms);
    Poke(*link_);
  }
  // Waits for count posts in all and answers them.
  States WaitStates(size_t count) {
    EXPECT_TRUE(module_->WaitForStates(count));
    std::this_thread::sleep_for(20ms);  // a post too many would show now
    return module_->States();
  }

  WindowThread windows_;
  std::unique_ptr<FakeModule> module_;
  std::unique_ptr<TFailoverConnection> link_;
  std::vector<RawPeer> secondaries_;
};

// Which secondary a problem of the primary hands the role to.
TEST_F(ArbitrationTest, ChoiceOfSecondary) {
  struct Case {
    const char* name;
    std::vector<std::string> states;
    int chosen;  // index of the secondary that gets "enable"; -1: none
    States posted;
  } cases[] = {
      {"LowestPriorityFirstAmongEquals", {"48", "16", "16"}, 1, {}},
      {"NotANumberEligibleWithPriority15", {"abc", "240"}, 0, {}},
      {"NotANumberLosesToPriority14", {"abc", "224"}, 1, {}},
      {"ActiveAndErrorNeverChosen", {"18", "17", "abc"}, 2, {}},
      // The primary keeps the role with the self-recovery hint...
      {"AllInError", {"17", "33"}, -1, {{1, 2}}},
      // ...unless a secondary is active: then nothing is posted.
      {"OneActiveOneInError", {"18", "17"}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Start();
    for (size_t i = 0; i < c.states.size(); ++i) {
      Connect("S" + std::to_string(i), c.states[i]);
      // An active secondary that connects to the active primary is told to give up.
      if (c.states[i] == "18") {
        EXPECT_TRUE(IsCommand(Peer(i).ReadLine(), "disable"));
      }
    }
    SetProblem(true);
    for (size_t i = 0; i < c.states.size(); ++i) {
      SCOPED_TRACE(i);
      if (static_cast<int>(i) == c.chosen) {
        EXPECT_TRUE(IsCommand(Peer(i).ReadLine(), "enable"));
      } else {
        EXPECT_TRUE(Peer(i).ReadQuiet().empty());
      }
    }
    EXPECT_EQ(module_->HasLog(kToSecondary), c.chosen >= 0);
    EXPECT_EQ(module_->HasLog(kNoSecondary), c.chosen < 0);
    EXPECT_EQ(WaitStates(c.posted.size()), c.posted);
    EXPECT_TRUE(link_->IsActive);
  }
}

// The usual course: hand over, the secondary takes the role, reports an error, is disabled,
// and the healthy primary takes the role back.
TEST_F(ArbitrationTest, HandOverAndTakeBack) {
  const size_t s = Connect("S1", "16");
  SetProblem(true);
  ASSERT_TRUE(IsCommand(Peer(s).ReadLine(), "enable"));
  Peer(s).Send("OK\r\nstate|18|T\r\n");
  ASSERT_EQ(Peer(s).ReadLine(), "OK");
  EXPECT_EQ(WaitStates(1), (States{{0, 0}}));
  EXPECT_FALSE(link_->IsActive);
  EXPECT_TRUE(module_->HasLog("Confirmation received [S1 (127.0.0.1)] [enable]"));
  EXPECT_EQ(link_->ActivePeerAddress(), "127.0.0.1");

  // The primary recovers: a healthy active secondary keeps the role.
  SetProblem(false);
  EXPECT_TRUE(module_->HasLog(kToPrimary));
  EXPECT_TRUE(Peer(s).ReadQuiet().empty());
  EXPECT_EQ(WaitStates(1), (States{{0, 0}}));

  // The secondary reports an error: it is disabled and the primary takes the role back.
  Peer(s).Send("state|19|T\r\n");
  EXPECT_EQ(Peer(s).ReadLine(), "OK");
  ASSERT_TRUE(IsCommand(Peer(s).ReadLine(), "disable"));
  EXPECT_FALSE(link_->IsActive);
  Peer(s).Send("OK\r\n");
  EXPECT_EQ(WaitStates(2), (States{{0, 0}, {1, 0}}));
  EXPECT_TRUE(link_->IsActive);
  EXPECT_EQ(link_->ActivePeerAddress(), "");
  EXPECT_EQ(link_->FailoverCount, 1);
}

TEST_F(ArbitrationTest, ActiveSecondaryDisconnects) {
  const size_t s = Connect("S1", "16");
  SetProblem(true);
  ASSERT_TRUE(IsCommand(Peer(s).ReadLine(), "enable"));
  Peer(s).Send("OK\r\nstate|18|T\r\n");
  ASSERT_EQ(Peer(s).ReadLine(), "OK");
  SetProblem(false);
  ASSERT_EQ(WaitStates(1), (States{{0, 0}}));
  Peer(s).Close();
  EXPECT_EQ(WaitStates(2), (States{{0, 0}, {1, 0}}));
  EXPECT_TRUE(link_->IsActive);
  EXPECT_TRUE(module_->HasLog("  Deleted connections 1"));
}

// A secondary that announces itself already active (it kept the role through a lost link)
// stands down when the primary or another secondary holds the role, so that the one the
// primary chose keeps it; with nobody else active and the primary inactive it keeps the role.
TEST_F(ArbitrationTest, ActiveNewcomerStandsDownWhileTheRoleIsHeld) {
  enum Holder {
    kPrimary,         // the primary is active and healthy
    kOther,           // S1 took over and the primary still has its problem
    kOtherRecovered,  // S1 took over and the primary's problem has cleared
    kNobodyYet,       // S1 confirmed "enable" but has not reported its state yet
  };
  const struct {
    const char* name;
    Holder holder;
    const char* newcomer;  // the state it announces
    bool disabled;
  } cases[] = {
      {"PrimaryActive", kPrimary, "18", true},
      {"OtherActivePrimaryInTrouble", kOther, "18", true},
      {"OtherActivePrimaryRecovered", kOtherRecovered, "18", true},
      {"OtherActiveNewcomerActiveInError", kOther, "19", true},
      {"OtherActiveNewcomerInactive", kOther, "16", false},
      {"NobodyElseActivePrimaryInactive", kNobodyYet, "18", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Start();
    size_t holder = 0;
    if (c.holder != kPrimary) {
      holder = Connect("S1", "16");
      SetProblem(true);
      ASSERT_TRUE(IsCommand(Peer(holder).ReadLine(), "enable"));
      Peer(holder).Send(c.holder == kNobodyYet ? "OK\r\n" : "OK\r\nstate|18|T\r\n");
      if (c.holder != kNobodyYet) {
        ASSERT_EQ(Peer(holder).ReadLine(), "OK");
      }
      ASSERT_EQ(WaitStates(1), (States{{0, 0}}));
      if (c.holder == kOtherRecovered) SetProblem(false);
    }
    const States before = module_->States();
    const size_t newcomer = Connect("S2", c.newcomer);
    if (!c.disabled) {
      EXPECT_TRUE(Peer(newcomer).ReadQuiet().empty());
      EXPECT_FALSE(link_->IsActive);
      continue;
    }
    ASSERT_TRUE(IsCommand(Peer(newcomer).ReadLine(), "disable"));
    Peer(newcomer).Send("OK\r\n");
    ASSERT_TRUE(module_->WaitForLog("Confirmation received [S2 (127.0.0.1)] [disable]"));
    if (c.holder == kPrimary) {
      EXPECT_EQ(WaitStates(1), (States{{1, 0}}));
      EXPECT_TRUE(link_->IsActive);
    } else {
      // The secondary the primary chose keeps the role; nothing changes for it.
      EXPECT_TRUE(Peer(holder).ReadQuiet().empty());
      EXPECT_EQ(WaitStates(before.size()), before);
      EXPECT_FALSE(link_->IsActive);
    }
  }
}

// A command is queued once while it waits for its confirmation; after the confirmation or
// the time-out it is queued again.
TEST_F(ArbitrationTest, OneQueuedCommandPerTimeout) {
  const size_t s = Connect("S1", "16");
  link_->SendCommand(nullptr, "enable");
  link_->SendCommand(nullptr, "enable");
  EXPECT_TRUE(IsCommand(Peer(s).ReadLine(), "enable"));
  EXPECT_TRUE(Peer(s).ReadQuiet().empty());
  Peer(s).Send("OK\r\n");
  ASSERT_TRUE(module_->WaitForLog("Confirmation received [S1 (127.0.0.1)] [enable]"));
  link_->SendCommand(nullptr, "enable");
  EXPECT_TRUE(IsCommand(Peer(s).ReadLine(), "enable"));

  // Unanswered: the time-out marks the secondary in error, and the command can go again.
  PassTime(TFailoverConnection::kCommandTimeoutMs + 1);
  ASSERT_TRUE(module_->WaitForLog("Command timeout: enable"));
  link_->SendCommand(nullptr, "enable");
  EXPECT_TRUE(IsCommand(Peer(s).ReadLine(), "enable"));
  EXPECT_TRUE(Peer(s).ReadQuiet().empty());
}

// An "enable" that is not confirmed passes the role on to the next secondary while the
// primary keeps it; a late "OK" still confirms the first.
TEST_F(ArbitrationTest, TimeoutTriesTheNextSecondary) {
  const size_t first = Connect("S1", "16");
  const size_t second = Connect("S2", "32");
  SetProblem(true);
  ASSERT_TRUE(IsCommand(Peer(first).ReadLine(), "enable"));
  Peer(first).Send("ERROR\r\n");  // nothing happens until the time-out
  ASSERT_TRUE(module_->WaitForLog("Error response [S1 (127.0.0.1)] [ERROR]"));
  EXPECT_TRUE(Peer(second).ReadQuiet().empty());

  PassTime(TFailoverConnection::kCommandTimeoutMs + 1);
  EXPECT_TRUE(IsCommand(Peer(second).ReadLine(), "enable"));
  EXPECT_TRUE(module_->HasLog("Command timeout: enable"));
  EXPECT_TRUE(link_->IsActive);
  EXPECT_TRUE(module_->States().empty());

  PassTime(TFailoverConnection::kCommandTimeoutMs + 1);
  ASSERT_TRUE(module_->WaitForLog(kNoSecondary));
  EXPECT_EQ(WaitStates(1), (States{{1, 2}}));

  Peer(first).Send("OK\r\n");
  ASSERT_TRUE(module_->WaitForLog("Confirmation received [S1 (127.0.0.1)] [enable]"));
  EXPECT_EQ(WaitStates(2), (States{{1, 2}, {0, 0}}));
}

// Without a secondary the primary keeps the role twice, with the self-recovery hint; from
// the third rise of its problem on its modules stop while the link stays active.
TEST_F(ArbitrationTest, SelfRecoveryWithoutSecondaries) {
  for (int rise = 1; rise <= 3; ++rise) {
    SetProblem(true);
    if (rise < 3) SetProblem(false);
  }
  EXPECT_EQ(WaitStates(5), (States{{1, 2}, {1, 0}, {1, 2}, {1, 0}, {0, 0}}));
  EXPECT_TRUE(link_->IsActive);
  EXPECT_EQ(link_->FailoverCount, 3);
  EXPECT_EQ(module_->CountLog(kNoSecondary), 3u);
  EXPECT_EQ(module_->CountLog(kToPrimary), 5u);
}

// A state report that leaves no secondary for the troubled primary: the same pair is posted
// twice and neither decision line is written.
TEST_F(ArbitrationTest, StateReportPostsTwiceQuietly) {
  const size_t s = Connect("S1", "16");
  SetProblem(true);
  ASSERT_TRUE(IsCommand(Peer(s).ReadLine(), "enable"));
  Peer(s).Send("OK\r\n");
  ASSERT_EQ(WaitStates(1), (States{{0, 0}}));
  Peer(s).Send("state|17|T\r\n");
  EXPECT_EQ(Peer(s).ReadLine(), "OK");
  EXPECT_EQ(WaitStates(3), (States{{0, 0}, {1, 2}, {1, 2}}));
  EXPECT_TRUE(link_->IsActive);
  EXPECT_FALSE(module_->HasLog(kNoSecondary));
  EXPECT_FALSE(module_->HasLog(kToPrimary));
}

}  // namespace
}  // namespace fo
