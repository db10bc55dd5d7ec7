// The command line of failover-host: what to run and with which configurations.
#ifndef FAILOVER_HOST_OPTIONS_H
#define FAILOVER_HOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace fo::host {

// One data source of a configuration, as given by --source.
struct SourceSetup {
  enum class Kind { kGenerator, kFile };
  Kind kind = Kind::kGenerator;
  int32_t id = 0;    // the process-wide identifier; 0 until assigned (1, 2, ... in order)
  std::string name;  // shown in log lines; "gen<id>" or "file<id>" when not given
  double rate = 10;  // blocks per second; 0: as fast as possible (file sources only)
  int rows = 1;      // rows per block
  bool opc = false;  // rows in the ITEM_NAME / ITEM_VALUE form (generator)
  std::vector<std::string> watchdog;  // watchdog items (generator)
  std::vector<std::string> items;     // other items (generator)
  std::string path;                   // file source: the file, "-" for standard input
  bool loop = false;                  // file source: start again at the end of the file
};

// One configuration: one plug-in instance with its own settings location and data sources.
struct ConfigSetup {
  std::string name;
  int32_t config_id = 0;       // "CONFIG-ID"; 0 until assigned (1, 2, ... in order)
  std::string ini_file;        // "INI-FILE" (INI mode)
  std::string section_prefix;  // "INISectionPrefix"; default "{<name>}Failover"
  std::string registry_path;   // "RegistryPath"; default below the host's own key
  bool use_registry = false;   // settings in the registry store instead of an INI file
  std::vector<SourceSetup> sources;
  int threads = 1;        // data threads calling ProcessData
  int process_flags = 1;  // the Flags of ProcessData and GetData (FO_FLAG_*)
  bool parallel = false;  // let data threads overlap their calls (no host lock)
};

// Options of the run command (the host itself).
struct RunOptions {
  enum class Colour { kAuto, kAlways, kNever };
  std::string plugin_path;     // empty: the default search (see DefaultPluginPath)
  std::string control_socket;  // empty: no control interface
  std::vector<ConfigSetup> configs;
  Colour colour = Colour::kAuto;
  bool print_rows = false;            // print every row that leaves the plug-in
  bool print_stats = false;           // print rows per second once a second
  bool mono_time = false;             // line times from the monotonic clock (seconds.micro)
  uint32_t state_interval_ms = 1000;  // how often "GetCurrentState" is asked
};

// Options of the ctl command (the client of a running host's control socket).
struct CtlOptions {
  std::string socket;
  std::string command;  // the words after the socket, joined by blanks
  uint32_t timeout_ms = 5000;
};

// Options of the demo command (a failover pair on this computer, see demo.h).
struct DemoOptions {
  std::string plugin_path;           // empty: the default search (see DefaultPluginPath)
  std::string program;               // the host the installations run; empty: this program
  uint16_t port = 0;                 // the pair's TCP port; 0: a free one
  uint32_t step_timeout_ms = 10000;  // how long each step may take to show
  bool verbose = false;              // also print every line of both installations
  bool keep = false;                 // keep the temporary folder with settings and sockets
};

// What the command line asks for.
struct Command {
  enum class Kind { kRun, kCtl, kDemo, kHelp };
  Kind kind = Kind::kRun;
  RunOptions run;
  CtlOptions ctl;
  DemoOptions demo;
  std::string help;  // kHelp: the text to print
};

// Parses the arguments after the program name. Fills in every default (a configuration
// "main" with one generator when none is given, identifiers, settings locations). Throws
// HostError with a message that names the offending argument. Any thread.
Command ParseCommandLine(const std::vector<std::string>& args);

// Parses one --source value ("generator", "generator:rate=5,watchdog=ITEM1", "file:path=x",
// "stdin"). Throws HostError.
SourceSetup ParseSourceSetup(const std::string& text);

// The help texts of the commands ("" for the overview).
std::string HelpText(const std::string& command);

}  // namespace fo::host

#endif  // FAILOVER_HOST_OPTIONS_H
