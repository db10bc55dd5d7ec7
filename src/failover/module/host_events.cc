/*
 * Builds the pipe-separated state text from the problem flags and the server status, tests log
 * messages for the SQL plug-in's error tag, and keeps the seen item names with a lower-case key
 * set beside the locked list, so each test is one set lookup.
 */
#include "failover/module/host_events.h"

#include "failover/platform.h"
#include "support/containers/lock_guards.h"

namespace fo {
namespace {

const char* Flag(bool set) { return set ? "1" : "0"; }

// The field follows role and activity: an inactive primary gives the secondary text and the active
// peer's address; a non-primary without options gives the primary text, a comma and nothing more.
std::string InterfaceField(const notification_server::ServerStatus& server,
                           const TTextResources& texts, const TDataSourceCfg* options) {
  const bool primary = server.role == kRolePrimary;
  if (primary && server.is_active) return texts.Primary;
  if (primary) return texts.Secondary + ", " + server.active_peer_address;
  if (server.is_active) return texts.Secondary + ", " + texts.Current;
  if (options == nullptr) return texts.Primary + ", ";
  return texts.Primary + ", " + options->PrimaryIP() + ":" + options->Port();
}

}  // namespace

std::string StateText(const TProblemFlags& flags, const notification_server::ServerStatus& server,
                      const TTextResources& texts, const TDataSourceCfg* options) {
  std::string text = std::string(Flag(flags.items)) + "|" + Flag(flags.log) + "|" +
                     Flag(flags.sql) + "|";
  // Items flag only and no server gives "1|0|0|?|?".
  if (!server.exists) return text + "?|?";
  return text + InterfaceField(server, texts, options) + "|" +
         std::to_string(server.failover_count);
}

bool IsSqlPluginError(std::string_view message, std::string_view sql_event) {
  if (message.find(kSqlPluginName) == std::string_view::npos) return false;
  // Both the plug-in name and the bracketed event must occur: for event X the tag is "[X]".
  const std::string tag = "[" + std::string(sql_event) + "]";
  return message.find(tag) != std::string_view::npos;
}

bool TSeenItemNames::AddName(const std::string& name) {
  std::string key = name;
  // Only the key is lower-cased; the list keeps the name as it was first met.
  fo_mb_lower(key.data(), key.size());
  {
    // A name already held is rejected under the read lock alone, sparing the write lock on the
    // common path.
    ReadGuard guard(*this);
    if (keys_.contains(key)) return false;
  }
  WriteGuard guard(*this);
  if (!keys_.insert(key).second) return false;  // another thread added it meanwhile
  try {
    guard->push_back(TStringItem{name, nullptr});
  } catch (...) {
    // Keeps the key set and the list in step when the append throws.
    keys_.erase(key);
    throw;
  }
  return true;
}

}  // namespace fo
