// The commands of the control interface (see HelpText("ctl") for the list).
#include <charconv>
#include <cmath>
#include <sstream>

#include "host_app.h"
#include "host_context.h"
#include "host_error.h"

namespace fo::host {
namespace {

// Splits on spaces and tabs; runs of blanks give no empty words, so an all-blank line gives none.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The whole text must be a decimal int32: "12" gives 12, "-4" gives -4, while "", "12x", "+3" or
// an out-of-range value throws.
int32_t ParseId(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    throw HostError("'" + text + "' is not a source id");
  }
  return value;
}

const char* DialogOutcome(int32_t outcome) {
  switch (outcome) {
    case FO_DIALOG_CANCELLED:
      return "cancelled";
    case FO_DIALOG_ACCEPTED:
      return "accepted";
    case FO_DIALOG_NO_INSTANCE:
      return "no instance";
    case FO_DIALOG_NONE:
      return "the module has no options dialog";
    case FO_DIALOG_RUNNING:
      return "still running";
    default:
      return "unknown outcome";
  }
}

// The rest of line after the first n words.
std::string Rest(const std::string& line, size_t n) {
  // Skips n words, each a run of non-blank characters, then the blanks after them; e.g. Rest("log
  // 2  disk  full", 2) gives "disk  full" with inner spacing kept. Too few words gives an empty
  // string.
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return {};
    pos = line.find_first_of(" \t", pos);
    if (pos == std::string::npos) return {};
  }
  pos = line.find_first_not_of(" \t", pos);
  return pos == std::string::npos ? std::string() : line.substr(pos);
}

}  // namespace

std::string HostApp::Control(const std::string& line) {
  // Any exception becomes a single "ERR message" line.
  try {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) throw HostError("empty command (try help)");
    // Commands are refused while a plug-in call runs on this thread, since several of them call
    // into the plug-in; this also means Reload below runs at once instead of queueing.
    if (PluginCallScope::Active()) {
      throw HostError("the host is inside a plug-in call; try again");
    }
    return Dispatch(words, line);
  } catch (const std::exception& e) {
    return std::string("ERR ") + e.what() + "\n";
  }
}

// No name selects every configuration in load order; one name selects just that one, and an
// unknown name throws.
std::vector<ConfigInstance*> HostApp::Selected(const std::vector<std::string>& words) {
  std::vector<ConfigInstance*> selected;
  if (words.size() > 2) throw HostError(words[0] + " takes at most one configuration name");
  if (words.size() == 2) {
    ConfigInstance* c = ByName(words[1]);
    if (c == nullptr) throw HostError("no configuration named '" + words[1] + "'");
    selected.push_back(c);
  } else {
    for (auto& instance : instances_) selected.push_back(instance.get());
  }
  return selected;
}

std::string HostApp::Dispatch(const std::vector<std::string>& words, const std::string& line) {
  const std::string& command = words[0];
  // help and quit are answered before any other command; quit only posts the request, so this
  // reply returns before the loop ends.
  if (command == "help") return "OK\n" + HelpText("ctl");
  if (command == "quit") {
    if (words.size() > 1) throw HostError("quit takes no arguments");
    RequestQuit(0);
    return "OK quitting\n";
  }
  if (command == "state") {
    std::string reply = "OK\n";
    for (ConfigInstance* c : Selected(words)) {
      std::string state;
      // A configuration that is not loaded is reported as "(no answer)" without being queried.
      if (!c->loaded() || !c->QueryState(state)) state = "(no answer)";
      reply += c->name() + " " + state + "\n";
    }
    return reply;
  }
  if (command == "reload") {
    std::string reply = "OK\n";
    for (ConfigInstance* c : Selected(words)) {
      Reload(*c);
      reply += c->name() + " reloaded\n";
    }
    return reply;
  }
  if (command == "options") {
    std::string reply = "OK\n";
    for (ConfigInstance* c : Selected(words)) {
      reply += c->name() + " " + DialogOutcome(c->ShowOptions()) + "\n";
    }
    return reply;
  }
  if (command == "stats") {
    if (words.size() > 1) throw HostError("stats takes no arguments");
    const ExportSink::Totals t = sink_.totals();
    // One "key N" line per total, which ReplyNumber reads back.
    return "OK\nblocks " + std::to_string(t.blocks) + "\nrows-in " + std::to_string(t.rows_in) +
           "\nrows-out " + std::to_string(t.rows_out) + "\nfailures " + std::to_string(t.failures) +
           "\n";
  }
  if (command == "sources") {
    std::string reply = "OK\n";
    for (size_t i = 0; i < sources_.size(); ++i) {
      reply += instances_[source_config_[i]]->name() + " " + sources_[i]->Describe() + "\n";
    }
    return reply;
  }
  if (command == "source") return SourceCommand(words);
  if (command == "log") return LogCommand(line);
  throw HostError("unknown command '" + command + "' (try help)");
}

std::string HostApp::SourceCommand(const std::vector<std::string>& words) {
  // The id must parse and name an existing source before the action is looked at.
  if (words.size() < 3) throw HostError("usage: source ID pause|resume|rate N|MODE ITEM");
  const int32_t id = ParseId(words[1]);
  DataSource* source = SourceById(id);
  if (source == nullptr) throw HostError("no data source with id " + words[1]);
  const std::string& action = words[2];
  std::string done;
  if (action == "pause" || action == "resume") {
    if (words.size() != 3) throw HostError(action + " takes no item");
    source->set_paused(action == "pause");
    done = action == "pause" ? "paused" : "resumed";
  } else if (action == "rate") {
    double rate = 0;
    const std::string& text = words.size() == 4 ? words[3] : std::string();
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), rate);
    // The rate must be above 0 and at most 100000; !(rate > 0) also rejects NaN. E.g. "2.5" is
    // accepted, but "0", "-1" and "2.5/s" are not.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(rate > 0) ||
        rate > 100000) {
      throw HostError("usage: source ID rate N (N blocks per second, above 0)");
    }
    source->set_rate(rate);
    done = "rate " + text;
  } else {
    // Any action other than pause, resume or rate is taken as an item mode, and ParseItemMode
    // decides whether it is one.
    const ItemMode mode = ParseItemMode(action);
    if (words.size() != 4) throw HostError("usage: source ID " + action + " ITEM");
    source->SetItemMode(words[3], mode);
    done = words[3] + " " + ItemModeName(mode);
  }
  // All pumps are poked after any change, and since no configuration name is given, the notice
  // goes to every configuration's plug-in.
  for (auto& pump : pumps_) pump->Poke();
  HostLog(2, "data source " + source->name() + ": " + done);
  return "OK " + source->name() + " " + done + "\n";
}

std::string HostApp::LogCommand(const std::string& line) {
  std::vector<std::string> words = Words(line);
  std::string config;
  size_t used = 1;
  // --config NAME needs an existing configuration and moves the level to the fourth word.
  if (words.size() > 2 && words[1] == "--config") {
    config = words[2];
    if (ByName(config) == nullptr) throw HostError("no configuration named '" + config + "'");
    used = 3;
  }
  if (words.size() < used + 2) throw HostError("usage: log [--config NAME] LEVEL TEXT");
  const std::string& level_text = words[used];
  if (level_text != "0" && level_text != "1" && level_text != "2") {
    throw HostError("bad log level '" + level_text + "' (0 error, 1 warning, 2 information)");
  }
  // The level is one digit, so subtracting '0' gives 0, 1 or 2. The text is the rest of the raw
  // line with its inner spacing kept; e.g. "log --config a 1 low  disk" sends level 1 "low  disk"
  // to a only.
  HostLog(level_text[0] - '0', Rest(line, used + 1), config);
  return "OK\n";
}

}  // namespace fo::host
