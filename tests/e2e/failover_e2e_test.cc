// Failover groups of real installations on loopback: which installation passes data after the
// primary's data stops, the active secondary's data stops, a secondary stays silent, or the
// primary process is killed. Time-outs are 1 s, so each case takes a few seconds of real time
// (the silent secondary's 10-second confirmation time-out is the longest wait).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installation.h"

namespace fo::e2e {
namespace {

// Rows a passing installation must pass while the others pass none (25 rows a second).
constexpr int64_t kRows = 10;

const char kNowEnabled[] = "Changing the interface state to \"Enabled\"";
const char kNowDisabled[] = "Changing the interface state to \"Disabled\"";

// How the primary names a connected secondary in its log lines.
std::string Peer(const std::string& name) { return name + " (127.0.0.1)"; }

class FailoverGroup : public ::testing::Test {
 protected:
  Installation& Add(const InstallationSetup& setup) {
    installations_.push_back(std::make_unique<Installation>(dir_, setup, port_));
    return *installations_.back();
  }

  // Starts a primary named "prim".
  Installation& StartPrimary() {
    Installation& primary = Add({.name = "prim", .role = 0});
    primary.Start();
    // The control socket answers before the peer link has opened its port; a raw peer that
    // connects at once would be refused.
    EXPECT_TRUE(primary.WaitForLine("New state: Listening", Millis(5000)))
        << "the primary does not listen";
    return primary;
  }

  // Starts a secondary and waits until the primary has registered it.
  Installation& StartSecondary(Installation& primary, const InstallationSetup& setup) {
    Installation& secondary = Add(setup);
    secondary.Start();
    EXPECT_TRUE(primary.WaitForLine("Connected [" + Peer(setup.name) + "]", Millis(5000)))
        << setup.name << " did not reach the primary";
    return secondary;
  }

  // Waits until active has passed kRows more rows, and expects that no other running
  // installation passed a row meanwhile.
  void ExpectOnlyPassing(const Installation& active) {
    std::map<const Installation*, int64_t> before;
    for (const auto& i : installations_) {
      if (i->running()) before[i.get()] = i->RowsOut();
    }
    EXPECT_TRUE(WaitUntil([&] { return active.RowsOut() >= before[&active] + kRows; },
                          Millis(5000)))
        << active.name() << " passes no data";
    for (const auto& [installation, rows] : before) {
      if (installation == &active) continue;
      EXPECT_EQ(installation->RowsOut(), rows) << installation->name() << " passes data too";
    }
  }

  // Waits until no installation has changed its interface state for longer than the no-data
  // time-out (so a hand-over that a late check would start has shown itself), at most 10 s.
  // A primary decides on the problem flags its own module has reported so far: when the
  // module handles an activation notice late (a slow machine, sanitizers), the primary may
  // hand the role to a secondary once more before the roles settle.
  bool WaitSettled() {
    const auto changes = [this] {
      int n = 0;
      for (const auto& i : installations_) {
        if (i->running()) n += i->CountLines("Changing the interface state");
      }
      return n;
    };
    const auto deadline = Clock::now() + Millis(10000);
    int seen = changes();
    auto quiet_since = Clock::now();
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(Millis(50));
      const int now = changes();
      if (now != seen) {
        seen = now;
        quiet_since = Clock::now();
      } else if (Clock::now() - quiet_since >= Millis(1500)) {
        return true;
      }
    }
    return false;
  }

  // Each installation is asked to quit, the secondaries before the primary (so none of them
  // takes over on the way out), and must unload cleanly; the logs are printed when anything
  // failed, or always when FO_E2E_LOGS is set.
  void TearDown() override {
    silent_.clear();
    for (auto i = installations_.rbegin(); i != installations_.rend(); ++i) {
      const std::string problem = (*i)->Stop();
      EXPECT_EQ(problem, "") << "unclean end";
    }
    if (HasFailure() || std::getenv("FO_E2E_LOGS") != nullptr) {
      for (const auto& i : installations_) std::cout << i->AllLogs();
    }
  }

  TempDir dir_;
  const uint16_t port_ = FreePort();
  std::vector<std::unique_ptr<Installation>> installations_;
  std::vector<std::unique_ptr<SilentPeer>> silent_;
};

// ----- The primary's data stops: it hands over to the best secondary that answers. -----

struct PeerSpec {
  std::string name;
  int priority;
  bool silent;  // a raw connection that never answers
};

struct HandOverCase {
  const char* name;
  std::vector<PeerSpec> peers;  // registered with the primary in this order
  size_t takes_over;            // index into peers
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public FailoverGroup, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, PrimaryDataStopsAndTheBestAnsweringSecondaryTakesOver) {
  const HandOverCase& c = GetParam();
  Installation& primary = StartPrimary();
  std::vector<Installation*> real(c.peers.size(), nullptr);
  for (size_t i = 0; i < c.peers.size(); ++i) {
    const PeerSpec& p = c.peers[i];
    if (p.silent) {
      silent_.push_back(std::make_unique<SilentPeer>(port_, p.priority, p.name));
      ASSERT_TRUE(primary.WaitForLine("Connected [" + Peer(p.name) + "]", Millis(5000)));
    } else {
      real[i] = &StartSecondary(primary, {.name = p.name, .role = 1, .priority = p.priority});
    }
  }
  ASSERT_FALSE(HasFailure());
  ExpectOnlyPassing(primary);

  primary.Control("source 1 stop ITEM1");
  const std::string winner = c.peers[c.takes_over].name;
  ASSERT_TRUE(primary.WaitForLine("Confirmation received [" + Peer(winner) + "] [enable]",
                                  Millis(20000)));
  ASSERT_TRUE(real[c.takes_over]->WaitForLine(kNowEnabled, Millis(5000)));
  ASSERT_TRUE(primary.WaitForLine(kNowDisabled, Millis(5000)));

  // Each silent peer (the table ranks them before the winner) got "enable" first and was
  // given up 10 s later.
  const std::vector<int64_t> switches = primary.LineTimes("Switching to the \"Secondary\"");
  const std::vector<int64_t> timeouts = primary.LineTimes("Command timeout: enable");
  size_t silent = 0;
  for (const PeerSpec& p : c.peers) silent += p.silent ? 1 : 0;
  ASSERT_EQ(timeouts.size(), silent);
  ASSERT_EQ(switches.size(), silent + 1);
  for (size_t i = 0; i < timeouts.size(); ++i) {
    const int64_t waited = (timeouts[i] - switches[i] + 86400000) % 86400000;
    EXPECT_GE(waited, 9900) << "time-out " << i;
    EXPECT_LE(waited, 11500) << "time-out " << i;
  }
  for (size_t i = 0; i < c.peers.size(); ++i) {
    if (real[i] != nullptr && i != c.takes_over) {
      EXPECT_EQ(real[i]->CountLines("] [enable]"), 0) << c.peers[i].name << " was enabled";
    }
  }
  ExpectOnlyPassing(*real[c.takes_over]);
  EXPECT_NE(primary.State().find("|Secondary, 127.0.0.1|"), std::string::npos)
      << primary.State();
  EXPECT_NE(real[c.takes_over]->State().find("|Secondary, Current|"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOver,
    ::testing::Values(
        // The lower priority number wins over the earlier connection.
        HandOverCase{"LowestPriorityNumberWins", {{"secA", 2, false}, {"secB", 1, false}}, 1},
        // The best-ranked secondary never confirms: after 10 s the next one is enabled.
        HandOverCase{"SilentSecondaryPassedOver", {{"mute", 1, true}, {"secA", 2, false}}, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ----- The active secondary's data stops: the primary disables it and takes over. -----

TEST_F(FailoverGroup, ActiveSecondaryDataStopsAndThePrimaryDisablesIt) {
  Installation& primary = StartPrimary();
  Installation& secondary = StartSecondary(primary, {.name = "sec", .role = 1, .priority = 1});
  ASSERT_FALSE(HasFailure());
  primary.Control("source 1 stop ITEM1");
  ASSERT_TRUE(primary.WaitForLine("Confirmation received [" + Peer("sec") + "] [enable]",
                                  Millis(5000)));
  ASSERT_TRUE(secondary.WaitForLine(kNowEnabled, Millis(5000)));
  ExpectOnlyPassing(secondary);

  // The primary's data is healthy again (its source stays paused while it is inactive).
  primary.Control("source 1 normal ITEM1");
  secondary.Control("source 1 stop ITEM1");
  EXPECT_TRUE(primary.WaitForLine(
      "Secondary state report [" + Peer("sec") + "] [error, active, p1]", Millis(5000)));
  ASSERT_TRUE(primary.WaitForLine("Confirmation received [" + Peer("sec") + "] [disable]",
                                  Millis(5000)));
  ASSERT_TRUE(secondary.WaitForLine(kNowDisabled, Millis(5000)));
  ASSERT_TRUE(primary.WaitForLine(kNowEnabled, Millis(5000)));
  ASSERT_TRUE(WaitSettled()) << "the roles keep changing";
  EXPECT_NE(primary.State().find("|Primary|"), std::string::npos) << primary.State();
  ExpectOnlyPassing(primary);
}

// ----- The primary process is killed, then started again. -----

struct KilledCase {
  const char* name;
  bool lost_connection_switch;
};

void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }

class PrimaryKilled : public FailoverGroup, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(PrimaryKilled, SecondaryFollowsItsSwitchAndTheReturningPrimaryTakesBack) {
  const bool takes_over = GetParam().lost_connection_switch;
  Installation& primary = StartPrimary();
  Installation& secondary = StartSecondary(
      primary, {.name = "sec", .role = 1, .priority = 1, .lost_connection_switch = takes_over});
  ASSERT_FALSE(HasFailure());
  ExpectOnlyPassing(primary);

  const int64_t secondary_rows = secondary.RowsOut();
  primary.Kill();
  ASSERT_TRUE(secondary.WaitForLine("Disconnected. Error code: ", Millis(5000)));
  if (takes_over) {
    ASSERT_TRUE(secondary.WaitForLine(kNowEnabled, Millis(5000)));
    ExpectOnlyPassing(secondary);
    EXPECT_NE(secondary.State().find("|Secondary, Current|"), std::string::npos);
  } else {
    // It stays inactive and tries the primary again every 3 s.
    ASSERT_TRUE(secondary.WaitForLines("Reconnecting", 2, Millis(10000)));
    const std::vector<int64_t> retries = secondary.LineTimes("Reconnecting");
    const int64_t gap = (retries[1] - retries[0] + 86400000) % 86400000;
    EXPECT_GE(gap, 2900);
    EXPECT_LE(gap, 3700);
    EXPECT_EQ(secondary.RowsOut(), secondary_rows);
    EXPECT_EQ(secondary.CountLines(kNowEnabled), 0);
    EXPECT_NE(secondary.State().find("|Primary, 127.0.0.1:" + std::to_string(port_) + "|"),
              std::string::npos)
        << secondary.State();
  }

  primary.Start();
  ASSERT_TRUE(primary.WaitForLine("Connected [" + Peer("sec") + "]", Millis(8000)));
  if (takes_over) {
    // The secondary comes back active; the healthy primary tells it to stand down.
    ASSERT_TRUE(primary.WaitForLine("Confirmation received [" + Peer("sec") + "] [disable]",
                                    Millis(5000)));
    ASSERT_TRUE(secondary.WaitForLine(kNowDisabled, Millis(5000)));
  }
  ExpectOnlyPassing(primary);
  EXPECT_EQ(primary.CountLines("] [disable]") > 0, takes_over);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrimaryKilled,
                         ::testing::Values(KilledCase{"SwitchOnTakesOver", true},
                                           KilledCase{"SwitchOffStaysInactive", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace fo::e2e
