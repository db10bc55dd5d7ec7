// The pieces of the module's host events and status queries that need no module: the names
// it reacts to, the state text, the SQL plug-in's error test, and the seen OPC item names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "failover/options/cfg_options.h"
#include "failover/texts/text_resources.h"
#include "peer/link/notification_server.h"
#include "support/containers/thread_string_list.h"

namespace fo {

// Host events and queries, compared exactly (with regard to case).
inline constexpr std::string_view kEventLogMessage = "LOG-MESSAGE";
inline constexpr std::string_view kEventPortOpen = "PORT-OPEN";
inline constexpr std::string_view kEventPortClose = "PORT-CLOSE";
inline constexpr std::string_view kQueryCurrentState = "GetCurrentState";
inline constexpr std::string_view kQueryVars = "GetVars";

// The name of the host's SQL plug-in, found in its error messages.
inline constexpr std::string_view kSqlPluginName = "Tabrix";
// The SQL problem is raised when more than this many SQL errors were counted.
inline constexpr uint32_t kSqlErrorLimit = 3;

// The three problem flags as the state text shows them.
struct TProblemFlags {
  bool items = false;
  bool log = false;
  bool sql = false;
};

// The state text "items|log|sql|interface|failover count". Without a server the last two
// fields are "?". options may be null (no settings loaded): the secondary's primary address
// is then empty. Pure; any thread.
std::string StateText(const TProblemFlags& flags, const notification_server::ServerStatus& server,
                      const TTextResources& texts, const TDataSourceCfg* options);

// The message is an error report of the SQL plug-in about the event sql_event: it contains
// "Tabrix" and "[<sql_event>]", both compared with regard to case. Pure.
bool IsSqlPluginError(std::string_view message, std::string_view sql_event);

// The distinct item names met in OPC-format data (SeenItemNames), as first met, compared
// without regard to case; never emptied. An index of the lower-case names keeps each test
// constant-time. Any thread: changes take the list's write lock, reads its read lock.
class TSeenItemNames : public TThreadStringList {
 public:
  // Appends name unless an equal name (ignoring case) is held. Answers whether it was added.
  bool AddName(const std::string& name);

 private:
  std::unordered_set<std::string> keys_;  // guarded by the list's lock
};

}  // namespace fo
