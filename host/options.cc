/*
 * Turns the host's arguments into a Command. ParseCommandLine picks the command from the first
 * word: run arguments go to RunParser, ctl and demo arguments to their own small parsers, and help
 * requests to fixed texts. RunParser walks the arguments once. Global flags fill RunOptions, and
 * every other flag applies to the last configuration, with "main" created when none exists yet.
 * Each --source value goes through ParseSourceSetup. After the walk, Parse adds default sources,
 * and CompleteRun checks uniqueness and fills identifiers, settings locations and names. Every
 * error is a HostError that names the argument.
 */
#include "options.h"

#include <charconv>
#include <set>

#include "host_error.h"

namespace fo::host {
namespace {

const char kOverview[] =
    "usage: failover-host [run] [options]      run the host (the default command)\n"
    "       failover-host ctl SOCKET COMMAND   send a command to a running host\n"
    "       failover-host demo [options]       run a failover pair here and narrate it\n"
    "       failover-host help [COMMAND]       show the help of a command\n"
    "\n"
    "The host loads the failover plug-in, runs one or more configurations through it, feeds\n"
    "it data and log messages, and prints what the plug-in logs and reports.\n"
    "Every command takes --help.\n";

const char kRunHelp[] =
    "usage: failover-host [run] [global options] [--config NAME [config options]]...\n"
    "\n"
    "Global options:\n"
    "  --plugin PATH          the plug-in library (default: $FAILOVER_PLUGIN, else\n"
    "                         libfailover.so beside the host, in ../lib or in the build tree)\n"
    "  --control PATH         listen for control commands on this UNIX socket\n"
    "  --color auto|always|never   colour of the printed lines (default auto: on a terminal)\n"
    "  --print-rows           print every row the plug-in passes on\n"
    "  --stats                print rows per second once a second\n"
    "  --mono-time            print line times as monotonic seconds with microseconds\n"
    "  --state-interval MS    how often the plug-in's state is asked (default 1000)\n"
    "\n"
    "Configuration options (they apply to the last --config; before any --config to the\n"
    "configuration \"main\"):\n"
    "  --config NAME          start a new configuration (its own plug-in instance)\n"
    "  --config-id N          the configuration's number (default 1, 2, ...)\n"
    "  --ini FILE             INI file of the settings (default failover-host.ini)\n"
    "  --section-prefix P     INI section prefix (default {NAME}Failover)\n"
    "  --registry PATH        keep the settings in the registry store under PATH instead\n"
    "  --source SOURCE          a data source (repeatable; default one generator), SOURCE is\n"
    "                         generator[:KEY=VALUE,...]   keys: id, name, rate (blocks/s),\n"
    "                             rows, format=plain|opc, watchdog=ITEM, item=NAME\n"
    "                             (watchdog and item repeat; default watchdog ITEM1, ITEM2\n"
    "                             and items Temperature, Pressure)\n"
    "                         file:path=FILE[,KEY=VALUE,...]   keys: id, name, rate, rows,\n"
    "                             loop=0|1; one row per line: NAME=VALUE;NAME=VALUE\n"
    "                         stdin   rows from standard input\n"
    "                         none    no data source\n"
    "  --threads N            data threads calling ProcessData (default 1)\n"
    "  --parallel             let the data threads' calls overlap\n"
    "  --process-flags N      Flags of the data calls (default 1)\n"
    "\n"
    "SIGINT or SIGTERM unloads every configuration and ends the host.\n";

const char kCtlHelp[] =
    "usage: failover-host ctl [--timeout MS] SOCKET COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands of a running host (started with --control SOCKET):\n"
    "  state [CONFIG]                 the plug-in's state (\"GetCurrentState\")\n"
    "  stats                          rows received and passed on\n"
    "  sources                        the data sources and their items\n"
    "  source ID pause|resume         stop or restart a data source\n"
    "  source ID stop|empty|freeze|normal ITEM   change how an item is sent\n"
    "  source ID rate N               blocks per second\n"
    "  log [--config NAME] LEVEL TEXT  hand a log message (level 0 error, 1 warning,\n"
    "                                 2 information) to the plug-in\n"
    "  reload [CONFIG]                make the plug-in reload its settings\n"
    "  options [CONFIG]               open the plug-in's options dialog\n"
    "  quit                           unload and end the host\n"
    "  help                           this list\n"
    "The answer is printed; the exit code is 0 when the host answered OK, 1 for an error\n"
    "answer, 2 when the host could not be reached.\n";

const char kDemoHelp[] =
    "usage: failover-host demo [options]\n"
    "\n"
    "Starts a primary and a secondary installation (two failover-host processes) on\n"
    "127.0.0.1, with settings and control sockets in a temporary folder and a 1 s no-data\n"
    "time-out, and walks them through a handover: the primary's watchdog item stops, the\n"
    "secondary takes over, the primary recovers, the primary is killed and comes back.\n"
    "Every step is shown with the lines the installations print and the answers they give,\n"
    "then a summary with the handover times and the rows each side passed on.\n"
    "\n"
    "Options:\n"
    "  --plugin PATH          the plug-in library (default as for run: $FAILOVER_PLUGIN,\n"
    "                         else libfailover.so beside the host, in ../lib or the build tree)\n"
    "  --port N               the pair's TCP port (default: a free port)\n"
    "  --step-timeout MS      how long each step may take to show (default 10000)\n"
    "  --verbose              also print every line of both installations\n"
    "  --keep                 keep the temporary folder (settings, sockets)\n"
    "\n"
    "Exit code: 0 when every step was seen, 1 when one was not (it is named, with the last\n"
    "lines of both installations), 2 for a bad option or a setup that failed, 130 after\n"
    "SIGINT or SIGTERM. The installations and the folder are removed in every case.\n";

// Accepts only a whole decimal number inside [min, max]. from_chars stops at the first non-digit,
// so "12x" leaves ptr short of end and fails, and a leading blank or '+' fails outright. Text too
// large for int64 sets ec.
int64_t ParseInt(const std::string& text, const std::string& what, int64_t min, int64_t max) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    throw HostError("bad value '" + text + "' for " + what + " (a whole number from " +
                    std::to_string(min) + " to " + std::to_string(max) + ")");
  }
  return value;
}

double ParseRate(const std::string& text, const std::string& what) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The negated comparison also rejects NaN, and infinity fails the upper bound.
  if (text.empty() || ec != std::errc() || ptr != end || !(value >= 0) || value > 100000) {
    throw HostError("bad value '" + text + "' for " + what + " (a number from 0 to 100000)");
  }
  return value;
}

ConfigSetup NamedConfig(const std::string& name) {
  ConfigSetup setup;
  setup.name = name;
  return setup;
}

// id, name, rate and rows apply to both kinds. format, watchdog and item apply only to generators,
// and path and loop only to file sources, so "path" on a generator is an unknown key. watchdog and
// item append to lists; a repeated scalar key keeps its last value.
void ApplySourceKey(SourceSetup& setup, const std::string& key, const std::string& value) {
  const bool gen = setup.kind == SourceSetup::Kind::kGenerator;
  if (key == "id") {
    setup.id = static_cast<int32_t>(ParseInt(value, "source id", 1, INT32_MAX));
  } else if (key == "name") {
    setup.name = value;
  } else if (key == "rate") {
    setup.rate = ParseRate(value, "source rate");
  } else if (key == "rows") {
    setup.rows = static_cast<int>(ParseInt(value, "source rows", 1, 10000));
  } else if (gen && key == "format") {
    if (value != "plain" && value != "opc") {
      throw HostError("bad value '" + value + "' for source format (plain or opc)");
    }
    setup.opc = value == "opc";
  } else if (gen && key == "watchdog") {
    setup.watchdog.push_back(value);
  } else if (gen && key == "item") {
    setup.items.push_back(value);
  } else if (!gen && key == "path") {
    setup.path = value;
  } else if (!gen && key == "loop") {
    setup.loop = ParseInt(value, "source loop", 0, 1) != 0;
  } else {
    throw HostError("unknown key '" + key + "' in a " + (gen ? "generator" : "file") +
                    " source (see failover-host run --help)");
  }
}

// Splits "k=v,k=v" and applies each pair.
void ApplySourceKeys(SourceSetup& setup, const std::string& text) {
  size_t pos = 0;
  // The loop runs while pos is at most the size, so the text after the last comma is taken too. A
  // trailing comma or an empty text therefore gives an empty pair and throws. Only the first '='
  // splits a pair, so "name=a=b" sets the name to "a=b".
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string pair = text.substr(pos, comma - pos);
    const size_t eq = pair.find('=');
    if (pair.empty() || eq == std::string::npos || eq == 0) {
      throw HostError("bad source setting '" + pair + "' (KEY=VALUE expected)");
    }
    ApplySourceKey(setup, pair.substr(0, eq), pair.substr(eq + 1));
    pos = comma + 1;
  }
}

// Runs after all keys are applied, so the checks see final values. A generator with rate 0 is
// refused. Default items are filled only when neither watchdog nor item was given, so giving only
// item=X leaves the watchdog list empty.
void CompleteSource(SourceSetup& setup) {
  if (setup.kind == SourceSetup::Kind::kGenerator) {
    if (setup.rate <= 0) throw HostError("a generator source needs a rate above 0");
    if (setup.watchdog.empty() && setup.items.empty()) {
      setup.watchdog = {"ITEM1", "ITEM2"};
      setup.items = {"Temperature", "Pressure"};
    }
  } else if (setup.path.empty()) {
    throw HostError("a file source needs path=FILE (or use --source stdin)");
  }
}

// Fills in what the command line left open, and checks what must be unique.
void CompleteRun(RunOptions& run) {
  // Explicit identifiers are collected in a first pass, so the numbering in the second pass can
  // skip them wherever they appear. Source ids share one set across all configurations, so they
  // are unique per process.
  if (run.configs.empty()) run.configs.push_back(NamedConfig("main"));
  std::set<std::string> names;
  std::set<int32_t> config_ids, source_ids;
  for (const ConfigSetup& c : run.configs) {
    if (!names.insert(c.name).second) throw HostError("configuration '" + c.name + "' given twice");
    if (c.config_id != 0 && !config_ids.insert(c.config_id).second) {
      throw HostError("configuration id " + std::to_string(c.config_id) + " given twice");
    }
    for (const SourceSetup& s : c.sources) {
      if (s.id != 0 && !source_ids.insert(s.id).second) {
        throw HostError("source id " + std::to_string(s.id) + " given twice");
      }
    }
  }
  // Example: A has no id, B has --config-id 1, C has no id. Since 1 is taken, A gets 2 and C gets
  // 3.
  int32_t next_config = 1, next_source = 1;
  for (ConfigSetup& c : run.configs) {
    while (config_ids.count(next_config)) ++next_config;
    if (c.config_id == 0) config_ids.insert(c.config_id = next_config);
    // The two modes exclude each other per configuration. registry_path still gets a default in
    // INI mode.
    if (c.use_registry && !c.ini_file.empty()) {
      throw HostError("configuration '" + c.name + "': give either --ini or --registry");
    }
    if (!c.use_registry && c.ini_file.empty()) c.ini_file = "failover-host.ini";
    // Defaults embed the name: configuration "main" gets the section prefix "{main}Failover".
    if (c.section_prefix.empty()) c.section_prefix = "{" + c.name + "}Failover";
    if (c.registry_path.empty()) {
      c.registry_path = "\\Software\\DataLogger\\failover-host\\{" + c.name + "}";
    }
    for (SourceSetup& s : c.sources) {
      while (source_ids.count(next_source)) ++next_source;
      if (s.id == 0) source_ids.insert(s.id = next_source);
      // Default names use the assigned id, so the first generator becomes "gen1". A stdin source
      // is a file source and is named "file<id>".
      if (s.name.empty()) {
        s.name = (s.kind == SourceSetup::Kind::kGenerator ? "gen" : "file") + std::to_string(s.id);
      }
    }
  }
  if (run.configs.size() > 1000) throw HostError("too many configurations");
}

// Keeps the argument vector by reference, so the parser must not outlive it. i_ is the cursor that
// both the loop in Parse and Value() advance.
class RunParser {
 public:
  explicit RunParser(const std::vector<std::string>& args) : args_(args) {}

  // The extra Current() call creates "main" when no configuration option appeared. A configuration
  // without sources gets one default generator unless --source none put its name in defaulted_.
  RunOptions Parse(size_t first) {
    for (i_ = first; i_ < args_.size(); ++i_) Option(args_[i_]);
    Current();  // no --config at all: the one configuration "main"
    for (ConfigSetup& c : run_.configs) {
      if (!defaulted_.count(c.name) && c.sources.empty()) {
        c.sources.push_back(SourceSetup{});
        CompleteSource(c.sources.back());
      }
    }
    CompleteRun(run_);
    return run_;
  }

 private:
  // Moving the cursor onto the value makes the loop in Parse resume after it. A flag that ends the
  // argument list throws.
  const std::string& Value(const std::string& flag) {
    if (i_ + 1 >= args_.size()) throw HostError("option " + flag + " needs a value");
    return args_[++i_];
  }

  // Options before any --config go to an implicit "main" created on first use. A later "--config
  // main" then repeats the name, which CompleteRun rejects.
  ConfigSetup& Current() {
    if (run_.configs.empty()) run_.configs.push_back(NamedConfig("main"));
    return run_.configs.back();
  }

  void Option(const std::string& a) {
    if (a == "--plugin") {
      run_.plugin_path = Value(a);
    } else if (a == "--control") {
      run_.control_socket = Value(a);
    } else if (a == "--color" || a == "--colour") {
      const std::string& v = Value(a);
      if (v == "auto")
        run_.colour = RunOptions::Colour::kAuto;
      else if (v == "always")
        run_.colour = RunOptions::Colour::kAlways;
      else if (v == "never")
        run_.colour = RunOptions::Colour::kNever;
      else
        throw HostError("bad value '" + v + "' for --color (auto, always or never)");
    } else if (a == "--print-rows") {
      run_.print_rows = true;
    } else if (a == "--stats") {
      run_.print_stats = true;
    } else if (a == "--mono-time") {
      run_.mono_time = true;
    } else if (a == "--state-interval") {
      run_.state_interval_ms = static_cast<uint32_t>(ParseInt(Value(a), a, 10, 3600000));
    } else if (a == "--config") {
      const std::string& name = Value(a);
      // Braces and backslashes also delimit the name inside the default section prefix and
      // registry path.
      if (name.empty() || name.find_first_of("{}\\/ \t") != std::string::npos) {
        throw HostError("bad configuration name '" + name + "' (no blanks, braces or slashes)");
      }
      run_.configs.push_back(NamedConfig(name));
    } else {
      ConfigOption(a);
    }
  }

  void ConfigOption(const std::string& a) {
    if (a == "--config-id") {
      Current().config_id = static_cast<int32_t>(ParseInt(Value(a), a, 1, INT32_MAX));
    } else if (a == "--ini") {
      Current().ini_file = Value(a);
    } else if (a == "--section-prefix") {
      Current().section_prefix = Value(a);
    } else if (a == "--registry") {
      // ini_file is not cleared here. Giving both --ini and --registry, in either order, is caught
      // by CompleteRun.
      Current().registry_path = Value(a);
      Current().use_registry = true;
    } else if (a == "--source") {
      const std::string& v = Value(a);
      // This only records the name, so a later --source for the same configuration still adds a
      // source.
      if (v == "none") {
        defaulted_.insert(Current().name);
      } else {
        Current().sources.push_back(ParseSourceSetup(v));
      }
    } else if (a == "--threads") {
      Current().threads = static_cast<int>(ParseInt(Value(a), a, 1, 64));
    } else if (a == "--parallel") {
      Current().parallel = true;
    } else if (a == "--process-flags") {
      Current().process_flags = static_cast<int>(ParseInt(Value(a), a, 1, 255));
    } else if (!a.empty() && a[0] == '-') {
      throw HostError("unknown option '" + a + "' (see failover-host run --help)");
    } else {
      throw HostError("unexpected argument '" + a + "' (see failover-host run --help)");
    }
  }

  const std::vector<std::string>& args_;
  size_t i_ = 0;
  RunOptions run_;
  std::set<std::string> defaulted_;  // configurations given "--source none"
};

// Checks every argument, option values included, so --help anywhere after the command word shows
// the run help instead of running.
bool WantsHelp(const std::vector<std::string>& args, size_t first) {
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
  }
  return false;
}

Command Help(const std::string& command) {
  Command c;
  c.kind = Command::Kind::kHelp;
  c.help = HelpText(command);
  return c;
}

// Index 1 skips the word "demo". The value lambda shares i with the loop, so a consumed value is
// not read again as an option. --help returns at once, and later arguments are not checked.
Command ParseDemo(const std::vector<std::string>& args) {
  Command c;
  c.kind = Command::Kind::kDemo;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw HostError("option " + a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      return Help("demo");
    } else if (a == "--plugin") {
      c.demo.plugin_path = value();
    } else if (a == "--port") {
      c.demo.port = static_cast<uint16_t>(ParseInt(value(), a, 1, 65535));
    } else if (a == "--step-timeout") {
      c.demo.step_timeout_ms = static_cast<uint32_t>(ParseInt(value(), a, 100, 600000));
    } else if (a == "--verbose") {
      c.demo.verbose = true;
    } else if (a == "--keep") {
      c.demo.keep = true;
    } else {
      throw HostError("unknown demo option '" + a + "' (see failover-host demo --help)");
    }
  }
  return c;
}

// The order is fixed: --help or --timeout only directly after "ctl", then the socket, then at
// least one command word. The words are joined by single blanks: "ctl S source 2 rate 5" sends
// "source 2 rate 5".
Command ParseCtl(const std::vector<std::string>& args) {
  Command c;
  c.kind = Command::Kind::kCtl;
  size_t i = 1;
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) return Help("ctl");
  if (i < args.size() && args[i] == "--timeout") {
    if (i + 1 >= args.size()) throw HostError("option --timeout needs a value");
    c.ctl.timeout_ms = static_cast<uint32_t>(ParseInt(args[i + 1], "--timeout", 1, 3600000));
    i += 2;
  }
  if (i >= args.size()) throw HostError("ctl needs a socket path (see failover-host ctl --help)");
  c.ctl.socket = args[i++];
  if (i >= args.size()) throw HostError("ctl needs a command (see failover-host ctl --help)");
  for (; i < args.size(); ++i) {
    if (!c.ctl.command.empty()) c.ctl.command += ' ';
    c.ctl.command += args[i];
  }
  if (c.ctl.command.find_first_of("\r\n") != std::string::npos) {
    throw HostError("a control command is one line");
  }
  return c;
}

}  // namespace

// Unknown words and "" both give the overview.
std::string HelpText(const std::string& command) {
  if (command == "run") return kRunHelp;
  if (command == "ctl") return kCtlHelp;
  if (command == "demo") return kDemoHelp;
  return kOverview;
}

// The kind is the text before the first colon, or the whole text when there is none. stdin becomes
// a file source with path "-". Keys are applied only after a colon, so "generator:" throws on the
// empty pair while "generator" takes the defaults. "none" is not accepted here; RunParser handles
// it before calling.
SourceSetup ParseSourceSetup(const std::string& text) {
  SourceSetup setup;
  const size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (kind == "generator" || kind == "gen") {
    setup.kind = SourceSetup::Kind::kGenerator;
  } else if (kind == "file") {
    setup.kind = SourceSetup::Kind::kFile;
  } else if (kind == "stdin") {
    setup.kind = SourceSetup::Kind::kFile;
    setup.path = "-";
  } else {
    throw HostError("unknown source kind '" + kind + "' (generator, file, stdin or none)");
  }
  if (colon != std::string::npos) ApplySourceKeys(setup, rest);
  CompleteSource(setup);
  return setup;
}

// With no arguments, the default Command of kind run gets "main" with one generator. Any first
// word other than a known command, such as an option, means run with parsing from index 0; an
// explicit "run" is skipped.
Command ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) {
    Command c;
    c.run = RunParser(args).Parse(0);
    return c;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") return Help("");
  if (first == "help") return Help(args.size() > 1 ? args[1] : "");
  if (first == "ctl") return ParseCtl(args);
  if (first == "demo") return ParseDemo(args);
  const size_t from = first == "run" ? 1 : 0;
  if (WantsHelp(args, from)) return Help("run");
  Command c;
  c.kind = Command::Kind::kRun;
  c.run = RunParser(args).Parse(from);
  return c;
}

}  // namespace fo::host
