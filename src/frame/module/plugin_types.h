// Small types shared by the module base and its callers: module types and options, the data
// sources of the host configuration, and the host's event names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fo {

// Module types (bit i of a TModuleTypes set = value i).
enum TModuleType : uint8_t {
  mttDataQuery = 0,
  mttDataParser = 1,
  mttDataExport = 2,
  mttEventsHandling = 3,
  mttLogging = 4,
  mttFilter = 5,
  mttDeviceLayer = 6,
  mttMenuExt = 7,
};
inline constexpr int kModuleTypeCount = 8;

// Module options (bit i of a TModuleOptions set = value i).
enum TModuleOption : uint8_t { moNoConfig = 0, moXMLOptions = 1, moMultiConfig = 2 };

// A set of module types or of module options in one byte.
using TModuleTypes = uint8_t;
using TModuleOptions = uint8_t;

constexpr uint8_t SetOf(int value) { return static_cast<uint8_t>(1u << value); }
constexpr bool InSet(uint8_t set, int value) { return (set & SetOf(value)) != 0; }

// One data source of the host configuration, as the command "SET-STATE" delivers it.
struct TConfigDataSource {
  std::string SourceLine;   // the whole line as received
  int32_t SourceId = -1;    // its first field as a number
  std::string SourceField2;
  std::string SourceField3;
};

// The host's event names by index (index 11 is empty).
inline constexpr std::array<std::string_view, 13> HostEventNames = {
    "LOG-MESSAGE",   "NEW-LOG-FILE", "LOG-FILE-DELETE", "NEW-DATA-PACKET", "ERROR-WRITE-FILE",
    "PORT-OPEN",     "PORT-CLOSE",   "CONFIG-CHANGE",   "USER-LOGOOF",     "USER-LOGON",
    "STOP-SERVICE",  "",             "DUMMY"};

// The source unit named by the module base's consistency failures, and their lines.
inline constexpr char kPluginModuleUnit[] = "Private\\Plugins\\qorPluginModule";
inline constexpr int kLineNestedCommand = 3195;
inline constexpr int kLineInvalidParams = 3035;
inline constexpr char kInvalidCallParameters[] = "Invalid call parameters";
inline constexpr char kNestedCommands[] = "Nested plugin commands are not allowed";

}  // namespace fo
