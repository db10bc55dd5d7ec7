// The persisted properties of the failover option object and their defaults.
#ifndef FO_FAILOVER_OPTIONS_CFG_OPTIONS_PROXY_H
#define FO_FAILOVER_OPTIONS_CFG_OPTIONS_PROXY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failover/options/proxy_code_custom.h"
#include "support/settings/property_object.h"

namespace fo {

// The values of the persisted properties, in declaration order, each at its default. Every
// field is named after the dialog control and property that edit it. A plain value: copy and
// compare it freely.
struct ProxyCodeValues {
  std::int32_t Left = 314;                  // dialog position, pixels
  std::int32_t Top = 184;
  std::string edtIntfName_Text = "MyName";  // name of this interface
  std::int32_t comboRole_ItemIndex = 0;     // 0 primary, 1 secondary
  double spPriority_Value = 1;              // rank of a secondary, lowest first
  std::string edtPrimaryIP_Text = "127.0.0.1";
  std::string edtPort_Text = "56001";       // empty means "56001"
  std::int32_t comboMode_ItemIndex = 0;     // 0 Cold, 1 Hot
  bool chkGenerateEvent_Checked = false;    // raise the problem event
  std::string edtEventId_Text = "FAIL";     // name of the problem event
  bool chkOpcFormat_Checked = false;        // rows carry ITEM_NAME and ITEM_VALUE
  bool chkWatchItems_Checked = true;
  StringList edtItems_Lines = {"ITEM1", "ITEM2"};
  bool chkTimeoutNoData_Checked = true;
  double spTimeoutNoData_Value = 10;        // seconds
  bool chkTimeoutBadData_Checked = false;
  double spTimeoutBadData_Value = 10;       // seconds
  bool chkTimeoutConstData_Checked = false;
  double spTimeoutConstData_Value = 3;      // seconds
  bool chkFilterItems_Checked = true;       // drop watchdog items from the data passed on
  bool chkLogItemsSQL_Checked = false;
  bool chkWatchSQL_Checked = false;
  std::string edtSQLEvent_Text = "SQL1";
  bool chkWatchLog_Checked = false;
  StringList edtLogMasks_Lines = {"Access violation", R"(RE:\x[0-9A-F]{8})"};
  double spLogErrPerMin_Value = 10;         // matching log messages per minute
  bool chkManualStop_Checked = false;       // pause the log watch while the source is paused
  bool chkSwitchToSecConn_Checked = true;   // a secondary takes over when the link breaks

  bool operator==(const ProxyCodeValues&) const = default;
};

// The option object's persisted properties, answered by name for the settings storage (see
// PropertyObject). A Property found on an object reads and writes that object's fields and
// must not outlive it. Copies are independent objects with equal values. Not thread-safe:
// one thread changes an object; once it is shared, readers only read.
class TProxyCodeObject : public TProxyCodeCustomObject, public ProxyCodeValues {
 public:
  // Every property at its default.
  TProxyCodeObject() = default;

  // The persisted property of that name (letter case ignored): integers are 32-bit integer
  // properties, doubles floating-point properties, flags Boolean properties ("False",
  // "True"), texts string properties and line lists string-list properties; all writable.
  // nullopt for any other name.
  std::optional<Property> FindProperty(std::string_view name) override;

  // The names of the persisted properties in declaration order. The list is static.
  static const std::vector<std::string_view>& PropertyNames();

  const ProxyCodeValues& values() const { return *this; }
  ProxyCodeValues& values() { return *this; }
};

}  // namespace fo

#endif  // FO_FAILOVER_OPTIONS_CFG_OPTIONS_PROXY_H
