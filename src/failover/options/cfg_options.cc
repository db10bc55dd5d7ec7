/*
 * Turns the option object's stored values into the typed forms the plug-in uses, and holds the
 * binding rows that pair a dialog control property with the name it is stored under. Load and Save
 * hand those rows to the bound-value storage with the object as root, and Load then passes the
 * object to the apply callback. Each time-out goes from seconds to milliseconds through
 * SecondsToTimeoutMs, and an unchecked switch gives 0 without reading its seconds.
 */
#include "failover/options/cfg_options.h"

#include <cmath>
#include <limits>

#include "support/settings/code_page.h"

namespace fo {
namespace {

// Whole seconds above this many give a millisecond count that 32 bits cannot hold.
constexpr double kMaxTimeoutSeconds = kMaxTimeoutMs / 1000;

std::uint32_t SwitchedTimeoutMs(bool on, double seconds) {
  return on ? SecondsToTimeoutMs(seconds) : 0;
}

}  // namespace

std::uint32_t SecondsToTimeoutMs(double seconds) {
  // NaN must be tested on its own because "seconds < 1" is false for NaN; 0.5 and -3 both give 0
  // (off).
  if (std::isnan(seconds) || seconds < 1) return 0;
  const double whole = std::trunc(seconds);
  // kMaxTimeoutSeconds comes from integer division, so it is 4294967; 4294967 s gives 4294967000
  // ms, which fits, while 4294968 s would overflow 32 bits. Example: 12.9 truncates to 12 and
  // gives 12000.
  if (whole > kMaxTimeoutSeconds) return kMaxTimeoutMs;
  return static_cast<std::uint32_t>(whole) * 1000u;
}

// The part before each comma names a control property and the part after it is the stored name; a
// row starting with ";" is the short-set marker.
const StringList& PluginPropertyRows() {
  // The trailing blank of the "Lost connection switch " row is part of the holder's text; the
  // storage trims it away.
  static const StringList rows = {
      "Left,Left",
      "Top,Top",
      ";---short---",
      "edtIntfName.Text,Name",
      "comboRole.ItemIndex,Role",
      "spPriority.Value,Priority",
      "edtPrimaryIP.Text,Primary IP",
      "edtPort.Text,IP port",
      "comboMode.ItemIndex,Mode",
      "chkGenerateEvent.Checked,Generate event",
      "edtEventId.Text,Event ID",
      "chkManualStop.Checked,Manual pause",
      "chkSwitchToSecConn.Checked,Lost connection switch ",
      "chkOpcFormat.Checked,Items\\OPC format",
      "chkWatchItems.Checked,Items\\Enabled",
      "edtItems.Lines,Items\\Items",
      "chkTimeoutNoData.Checked,Items\\No data\\Enabled",
      "spTimeoutNoData.Value,Items\\No data\\Timeout",
      "chkTimeoutBadData.Checked,Items\\Bad data\\Enabled",
      "spTimeoutBadData.Value,Items\\Bad data\\Timeout",
      "chkTimeoutConstData.Checked,Items\\Const data\\Enabled",
      "spTimeoutConstData.Value,Items\\Const\\Timeout",
      "chkFilterItems.Checked,Items\\Filter",
      "chkLogItemsSQL.Checked,Items\\Log to SQL",
      "chkWatchSQL.Checked,SQL\\Enabled",
      "edtSQLEvent.Text,SQL\\Event",
      "chkWatchLog.Checked,Log\\Enabled",
      "edtLogMasks.Lines,Log\\Masks",
      "spLogErrPerMin.Value,Log\\Error rate",
  };
  return rows;
}

std::unique_ptr<TDataSourceCfg> TDataSourceCfg::Clone() const {
  return std::make_unique<TDataSourceCfg>(*this);
}

bool TDataSourceCfg::Load(const SettingsLocation& location, const StringList& rows,
                          const ApplySettingsCallback& apply) {
  // apply runs even when found is false, so a fresh configuration is still applied with its
  // defaults; an exception from LoadBoundValues skips it.
  const bool found = LoadBoundValues(location, &rows, *this);
  if (apply) apply(*this);
  return found;
}

bool TDataSourceCfg::Save(const SettingsLocation& location, const StringList& rows) {
  return SaveBoundValues(location, &rows, *this);
}

std::int32_t TDataSourceCfg::Priority() const {
  // Truncation gives 2.7 to 2 and -2.7 to -2; NaN survives trunc and is caught after it. Values
  // out of range are clamped first because casting such a double to int32 is undefined behaviour,
  // so 3e9 gives INT32_MAX.
  const double whole = std::trunc(spPriority_Value);
  if (std::isnan(whole)) return 0;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (whole <= kMin) return kMin;
  if (whole >= kMax) return kMax;
  return static_cast<std::int32_t>(whole);
}

std::string TDataSourceCfg::Port() const {
  // "  " trims to empty and gives "56001"; " 56002 " gives "56002".
  const std::string_view port = TrimText(edtPort_Text);
  return std::string(port.empty() ? kDefaultPeerPort : port);
}

std::uint32_t TDataSourceCfg::TimeoutNoDataMs() const {
  return SwitchedTimeoutMs(chkTimeoutNoData_Checked, spTimeoutNoData_Value);
}

std::uint32_t TDataSourceCfg::TimeoutBadDataMs() const {
  return SwitchedTimeoutMs(chkTimeoutBadData_Checked, spTimeoutBadData_Value);
}

std::uint32_t TDataSourceCfg::TimeoutConstDataMs() const {
  return SwitchedTimeoutMs(chkTimeoutConstData_Checked, spTimeoutConstData_Value);
}

}  // namespace fo
