/*
 * Answers the option object's persisted properties by name from a fixed table of member pointers.
 * FindProperty looks a name up in the table, ignoring ASCII letter case, and binds that member of
 * this object to the property kind its type selects. PropertyNames lists the table's names in
 * table order. A new persisted property needs both a field in ProxyCodeValues and a row here, with
 * the array size raised to the new row count.
 */
#include "failover/options/cfg_options_proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <variant>

namespace fo {
namespace {

using FieldPointer =
    std::variant<std::int32_t ProxyCodeValues::*, double ProxyCodeValues::*,
                 bool ProxyCodeValues::*, std::string ProxyCodeValues::*,
                 StringList ProxyCodeValues::*>;

// The variant alternative is set by the member's type, and that choice later picks the BindField
// overload.
struct PersistedField {
  std::string_view name;
  FieldPointer field;
};

// The persisted properties in declaration order; the field's type gives the property kind.
constexpr std::array<PersistedField, 28> kPersistedFields = {{
    {"Left", &ProxyCodeValues::Left},
    {"Top", &ProxyCodeValues::Top},
    {"edtIntfName_Text", &ProxyCodeValues::edtIntfName_Text},
    {"comboRole_ItemIndex", &ProxyCodeValues::comboRole_ItemIndex},
    {"spPriority_Value", &ProxyCodeValues::spPriority_Value},
    {"edtPrimaryIP_Text", &ProxyCodeValues::edtPrimaryIP_Text},
    {"edtPort_Text", &ProxyCodeValues::edtPort_Text},
    {"comboMode_ItemIndex", &ProxyCodeValues::comboMode_ItemIndex},
    {"chkGenerateEvent_Checked", &ProxyCodeValues::chkGenerateEvent_Checked},
    {"edtEventId_Text", &ProxyCodeValues::edtEventId_Text},
    {"chkOpcFormat_Checked", &ProxyCodeValues::chkOpcFormat_Checked},
    {"chkWatchItems_Checked", &ProxyCodeValues::chkWatchItems_Checked},
    {"edtItems_Lines", &ProxyCodeValues::edtItems_Lines},
    {"chkTimeoutNoData_Checked", &ProxyCodeValues::chkTimeoutNoData_Checked},
    {"spTimeoutNoData_Value", &ProxyCodeValues::spTimeoutNoData_Value},
    {"chkTimeoutBadData_Checked", &ProxyCodeValues::chkTimeoutBadData_Checked},
    {"spTimeoutBadData_Value", &ProxyCodeValues::spTimeoutBadData_Value},
    {"chkTimeoutConstData_Checked", &ProxyCodeValues::chkTimeoutConstData_Checked},
    {"spTimeoutConstData_Value", &ProxyCodeValues::spTimeoutConstData_Value},
    {"chkFilterItems_Checked", &ProxyCodeValues::chkFilterItems_Checked},
    {"chkLogItemsSQL_Checked", &ProxyCodeValues::chkLogItemsSQL_Checked},
    {"chkWatchSQL_Checked", &ProxyCodeValues::chkWatchSQL_Checked},
    {"edtSQLEvent_Text", &ProxyCodeValues::edtSQLEvent_Text},
    {"chkWatchLog_Checked", &ProxyCodeValues::chkWatchLog_Checked},
    {"edtLogMasks_Lines", &ProxyCodeValues::edtLogMasks_Lines},
    {"spLogErrPerMin_Value", &ProxyCodeValues::spLogErrPerMin_Value},
    {"chkManualStop_Checked", &ProxyCodeValues::chkManualStop_Checked},
    {"chkSwitchToSecConn_Checked", &ProxyCodeValues::chkSwitchToSecConn_Checked},
}};

// Each byte is lowered through unsigned char, because std::tolower on a negative char value is
// undefined. ranges::equal also compares the lengths, so "edtport_text" matches "edtPort_Text" but
// "edtPort" does not.
bool SameAsciiName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// There is one overload per member type in FieldPointer; the visit in FindProperty resolves the
// call at compile time, so a table row whose type has no overload fails to build.
Property BindField(std::int32_t* field) { return IntegerField(field); }
Property BindField(double* field) { return FloatField(field); }
Property BindField(bool* field) { return BooleanField(field); }
Property BindField(std::string* field) { return StringField(field); }
Property BindField(StringList* field) { return StringListField(field); }

}  // namespace

std::optional<Property> TProxyCodeObject::FindProperty(std::string_view name) {
  const auto it = std::ranges::find_if(
      kPersistedFields, [name](const PersistedField& f) { return SameAsciiName(f.name, name); });
  if (it == kPersistedFields.end()) return std::nullopt;
  ProxyCodeValues& fields = values();
  // values() yields this object's ProxyCodeValues base and ".*" applies the member pointer to it,
  // so the Property refers to this object's own field.
  return std::visit([&fields](auto member) { return BindField(&(fields.*member)); }, it->field);
}

const std::vector<std::string_view>& TProxyCodeObject::PropertyNames() {
  // This builds the list once, on the first call; initialising a static local is synchronised, so
  // concurrent first calls still build it once. The views point at string literals, which live for
  // the whole program.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const PersistedField& f : kPersistedFields) list.push_back(f.name);
    return list;
  }();
  return names;
}

}  // namespace fo
