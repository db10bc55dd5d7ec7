// The failover option object: the whole failover configuration of one host configuration,
// loaded from and saved to the module's settings location through the module's binding rows.
#ifndef FO_FAILOVER_OPTIONS_CFG_OPTIONS_H
#define FO_FAILOVER_OPTIONS_CFG_OPTIONS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "failover/options/cfg_options_proxy.h"
#include "support/settings/property_object.h"
#include "support/settings/wreg.h"

namespace fo {

// The port used when the port setting is empty.
inline constexpr std::string_view kDefaultPeerPort = "56001";

// The largest time-out in milliseconds; longer time-outs are limited to it.
inline constexpr std::uint32_t kMaxTimeoutMs = 4294967295u;

// The role item indexes and the mode item indexes of the settings.
inline constexpr std::int32_t kRolePrimary = 0;
inline constexpr std::int32_t kRoleSecondary = 1;
inline constexpr std::int32_t kModeCold = 0;
inline constexpr std::int32_t kModeHot = 1;

// A time-out entered in seconds as milliseconds: the whole seconds (truncated toward zero)
// times 1000. 0 means off; so does a negative or NaN entry. Whole seconds above 4294967 give
// kMaxTimeoutMs instead of wrapping. Pure; any thread.
std::uint32_t SecondsToTimeoutMs(double seconds);

// The module's binding rows, in the order of its Properties holder: "Left,Left", "Top,Top",
// the short-set marker ";---short---", then one row per remaining setting. The same rows load
// and store the option object and the options dialog. The list is static; any thread.
const StringList& PluginPropertyRows();

class TDataSourceCfg;

// What the module does with a freshly loaded option object (its ApplySettings).
using ApplySettingsCallback = std::function<void(TDataSourceCfg&)>;

// The option object. Construction gives every property its default. Load and Save run in the
// thread that calls them; one thread changes an object, and an object that other threads read
// (through a shared pointer that is replaced, never changed in place) is only read. The typed
// accessors below are the conversions the rest of the plug-in uses.
class TDataSourceCfg : public TProxyCodeObject {
 public:
  TDataSourceCfg() = default;

  // A new, independent object with the same values; the caller owns it.
  std::unique_ptr<TDataSourceCfg> Clone() const;

  // Reads every bound value of rows from location into this object (LoadBoundValues with this
  // object as root), then calls apply with this object (apply may be empty). A value that is
  // not stored, or cannot be read, leaves its property as it was. Returns false when the
  // registry is the store and the settings path exists under neither root (a fresh
  // configuration): the properties are then unchanged and apply still runs. Throws
  // std::runtime_error when the INI file exists but cannot be read; apply does not run then.
  // Exceptions of apply pass through.
  bool Load(const SettingsLocation& location, const StringList& rows,
            const ApplySettingsCallback& apply);

  // Writes every bound value of rows from this object to location (SaveBoundValues). Returns
  // false when the registry is the store and the settings path can be created under neither
  // root; nothing is stored then. Throws std::runtime_error when the INI file cannot be read or
  // written back.
  bool Save(const SettingsLocation& location, const StringList& rows);

  const std::string& IntfName() const { return edtIntfName_Text; }
  // The role item index: kRolePrimary or kRoleSecondary (other stored values are passed on).
  std::int32_t Role() const { return comboRole_ItemIndex; }
  bool IsPrimary() const { return Role() == kRolePrimary; }
  // The whole part of the priority value (truncated toward zero, limited to the 32-bit range,
  // 0 for NaN).
  std::int32_t Priority() const;
  const std::string& PrimaryIP() const { return edtPrimaryIP_Text; }
  // The port text without surrounding blanks; kDefaultPeerPort when that is empty.
  std::string Port() const;
  // The mode item index: kModeCold or kModeHot (other stored values are passed on).
  std::int32_t Mode() const { return comboMode_ItemIndex; }
  bool IsColdMode() const { return Mode() == kModeCold; }
  bool IsHotMode() const { return Mode() == kModeHot; }
  bool GenerateEvent() const { return chkGenerateEvent_Checked; }
  const std::string& EventId() const { return edtEventId_Text; }
  bool ManualStop() const { return chkManualStop_Checked; }
  bool SwitchToSecConn() const { return chkSwitchToSecConn_Checked; }
  bool OpcFormat() const { return chkOpcFormat_Checked; }
  bool WatchItems() const { return chkWatchItems_Checked; }
  const StringList& Items() const { return edtItems_Lines; }
  // The time-outs in milliseconds (SecondsToTimeoutMs); 0 when the switch is off.
  std::uint32_t TimeoutNoDataMs() const;
  std::uint32_t TimeoutBadDataMs() const;
  std::uint32_t TimeoutConstDataMs() const;
  bool FilterItems() const { return chkFilterItems_Checked; }
  bool LogItemsSQL() const { return chkLogItemsSQL_Checked; }
  bool WatchSQL() const { return chkWatchSQL_Checked; }
  const std::string& SQLEvent() const { return edtSQLEvent_Text; }
  bool WatchLog() const { return chkWatchLog_Checked; }
  const StringList& LogMasks() const { return edtLogMasks_Lines; }
  double LogErrPerMin() const { return spLogErrPerMin_Value; }
};

}  // namespace fo

#endif  // FO_FAILOVER_OPTIONS_CFG_OPTIONS_H
