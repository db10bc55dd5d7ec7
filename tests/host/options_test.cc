/*
 * Exercises ParseCommandLine directly, without starting a host. One table pairs accepted command
 * lines with a check run on the returned Command; the other pairs rejected lines with a fragment
 * of the HostError message. ErrorOf turns the exception into text, so a line that parses without
 * complaint shows up as "(no error)" in the failure output instead of ending the test.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <functional>

#include "host_error.h"

namespace fo::host {
namespace {

// Only HostError is caught; any other exception propagates and fails the test.
std::string ErrorOf(const std::vector<std::string>& args) {
  try {
    ParseCommandLine(args);
  } catch (const HostError& e) {
    return e.what();
  }
  return "(no error)";
}

// Each check receives the parsed Command. An ASSERT inside a lambda returns only from that lambda,
// so a failed ASSERT skips the rest of that case while the loop moves on.
TEST(HostOptions, CommandLinesAndTheirDefaults) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const Command&)> check;
  };
  const Case cases[] = {
      {"no arguments: one configuration main with the default generator",
       {},
       [](const Command& c) {
         ASSERT_EQ(c.kind, Command::Kind::kRun);
         ASSERT_EQ(c.run.configs.size(), 1u);
         const ConfigSetup& m = c.run.configs[0];
         EXPECT_EQ(m.name, "main");
         EXPECT_EQ(m.config_id, 1);
         EXPECT_EQ(m.ini_file, "failover-host.ini");
         EXPECT_EQ(m.section_prefix, "{main}Failover");
         EXPECT_FALSE(m.use_registry);
         ASSERT_EQ(m.sources.size(), 1u);
         EXPECT_EQ(m.sources[0].id, 1);
         EXPECT_EQ(m.sources[0].name, "gen1");
         EXPECT_EQ(m.sources[0].watchdog, (std::vector<std::string>{"ITEM1", "ITEM2"}));
       }},
      {"options before --config belong to main; ids continue across configurations",
       {"run", "--plugin", "/x.so", "--threads", "3", "--config", "B", "--registry", "\\Soft\\B",
        "--source", "generator:id=7,format=opc,watchdog=W", "--source", "stdin", "--control",
        "/tmp/s"},
       [](const Command& c) {
         EXPECT_EQ(c.run.plugin_path, "/x.so");
         EXPECT_EQ(c.run.control_socket, "/tmp/s");
         ASSERT_EQ(c.run.configs.size(), 2u);
         // Options given before the first --config, such as --threads 3, belong to main.
         EXPECT_EQ(c.run.configs[0].threads, 3);
         EXPECT_EQ(c.run.configs[0].sources[0].id, 1);
         const ConfigSetup& b = c.run.configs[1];
         EXPECT_EQ(b.config_id, 2);
         EXPECT_TRUE(b.use_registry);
         EXPECT_TRUE(b.ini_file.empty());
         EXPECT_EQ(b.registry_path, "\\Soft\\B");
         ASSERT_EQ(b.sources.size(), 2u);
         EXPECT_EQ(b.sources[0].id, 7);
         EXPECT_TRUE(b.sources[0].opc);
         EXPECT_TRUE(b.sources[0].items.empty()) << "given items replace the defaults";
         // main's gen1 holds id 1 and B's generator takes the explicit id 7, so the stdin source
         // gets the next id, 2.
         EXPECT_EQ(b.sources[1].id, 2);
         EXPECT_EQ(b.sources[1].path, "-");
       }},
      {"--source none leaves a configuration without sources",
       {"--config", "A", "--source", "none"},
       [](const Command& c) { EXPECT_TRUE(c.run.configs[0].sources.empty()); }},
      {"help of every command",
       {"ctl", "--help"},
       [](const Command& c) {
         EXPECT_EQ(c.kind, Command::Kind::kHelp);
         EXPECT_NE(c.help.find("source ID pause"), std::string::npos);
       }},
      {"--help anywhere in run",
       {"--config", "A", "--help"},
       [](const Command& c) {
         EXPECT_EQ(c.kind, Command::Kind::kHelp);
         EXPECT_NE(c.help.find("--section-prefix"), std::string::npos);
       }},
      {"ctl joins the command words",
       {"ctl", "--timeout", "200", "/tmp/s", "log", "0", "Access", "violation"},
       [](const Command& c) {
         EXPECT_EQ(c.kind, Command::Kind::kCtl);
         EXPECT_EQ(c.ctl.socket, "/tmp/s");
         EXPECT_EQ(c.ctl.timeout_ms, 200u);
         EXPECT_EQ(c.ctl.command, "log 0 Access violation");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(ParseCommandLine(c.args));
  }
}

TEST(HostOptions, BadCommandLinesNameTheirFault) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--plugin"}, "option --plugin needs a value"},
      {{"--threads", "0"}, "bad value '0' for --threads"},
      {{"--threads", "2x"}, "bad value '2x' for --threads"},
      {{"--color", "blue"}, "bad value 'blue' for --color"},
      {{"--config", "A", "--config", "A"}, "configuration 'A' given twice"},
      {{"--config", "a b"}, "bad configuration name"},
      {{"--ini", "x.ini", "--registry", "\\R"}, "either --ini or --registry"},
      {{"--source", "gen:id=1", "--source", "gen:id=1"}, "source id 1 given twice"},
      {{"--config-id", "4", "--config", "B", "--config-id", "4"}, "configuration id 4 given twice"},
      {{"--source", "pipe"}, "unknown source kind 'pipe'"},
      {{"--source", "file"}, "needs path=FILE"},
      {{"--source", "gen:rate=0"}, "needs a rate above 0"},
      {{"--source", "gen:rate=-1"}, "bad value '-1' for source rate"},
      {{"--source", "gen:colour=red"}, "unknown key 'colour'"},
      {{"--source", "gen:format=xml"}, "bad value 'xml' for source format"},
      {{"--source", "gen:rate"}, "KEY=VALUE expected"},
      {{"--source", "file:path=x,watchdog=A"}, "unknown key 'watchdog' in a file source"},
      {{"ctl"}, "ctl needs a socket path"},
      {{"ctl", "/tmp/s"}, "ctl needs a command"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // ErrorOf is called a second time only to show the message when the fragment is missing.
    EXPECT_NE(ErrorOf(c.args).find(c.message), std::string::npos) << ErrorOf(c.args);
  }
}

}  // namespace
}  // namespace fo::host
