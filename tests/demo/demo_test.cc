// `failover-host demo` as a user runs it: the whole timeline must be seen (exit 0), and a pair
// that cannot start must be reported as a failure that names the step, never as a success.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int code = -1;
  std::string output;  // standard output and standard error
};

Outcome RunDemo(const std::string& arguments) {
  const std::string command = std::string(FO_HOST_BINARY) + " demo " + arguments + " 2>&1";
  Outcome outcome;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) outcome.output.append(buf, n);
  const int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Demo, EveryStepOfTheTimelineIsSeen) {
  const Outcome run = RunDemo(std::string("--plugin ") + FO_REAL_PLUGIN);
  ASSERT_EQ(run.code, 0) << run.output;
  // The evidence the timeline rests on, as the installations printed it.
  for (const char* line : {"Connected [Secondary (127.0.0.1)] [ok, inactive, p1]",
                           "Timeout of no data: ITEM1", "Sending data: enable",
                           "Changing the interface state to \"Enabled\"",
                           "Switching to the \"Primary\" interface", "Disconnected",
                           "Sending data: disable", "UNLOAD answered 0", "PASS every step"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(Has(run.output, line)) << run.output;
  }
}

TEST(Demo, APairThatCannotStartFailsAndNamesTheStep) {
  const Outcome run =
      RunDemo(std::string("--step-timeout 2000 --plugin ") + FO_PLATFORM_LIBRARY);
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "FAIL step 1 \"Both installations start and connect\""))
      << run.output;
  EXPECT_TRUE(Has(run.output, "is not a plug-in")) << run.output;  // the child's own message
  EXPECT_FALSE(Has(run.output, "PASS")) << run.output;
}

TEST(Demo, BadOptionsAreRejected) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {{"--port 0", "bad value '0' for --port"},
               {"--step-timeout", "needs a value"},
               {"--plugin /nonexistent/libfailover.so", "no plug-in library at"},
               {"--frobnicate", "unknown demo option"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome run = RunDemo(c.args);
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_TRUE(Has(run.output, c.message)) << run.output;
  }
}

}  // namespace
