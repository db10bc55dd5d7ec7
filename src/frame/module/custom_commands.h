// The custom (menu) commands of a menu-extension module and their text form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fo {

// One custom command.
struct TqorPluginCustomCmd {
  std::string CmdField1;
  std::string CmdField2;
  std::string CmdField3;
  bool CmdFlag1 = false;
  bool CmdFlag2 = false;
};

// The module's custom commands; owns them. No lock of its own: the module base changes it
// inside its commands, under its command lock, and reads it there and in the description
// exports (see TqorPlugin::CustomCommandsText for the lock that covers those).
class TqorPluginCustomCmdList {
 public:
  // One line per command: Field1|Field2|Field3|Flag1|Flag2 followed by CR LF, flags "1" or
  // "0"; "" for an empty list.
  std::string Text() const;

  // Appends a command for every non-empty line of text that has at least five fields
  // (split at "|"): fields 1 to 3, CmdFlag1 := (field 4 = "1"), CmdFlag2 := (field 5 = "1").
  // Shorter lines are skipped.
  void Add(std::string_view text);

  size_t Count() const { return commands_.size(); }
  const TqorPluginCustomCmd& operator[](size_t index) const { return *commands_.at(index); }
  void Clear() { commands_.clear(); }

 private:
  std::vector<std::unique_ptr<TqorPluginCustomCmd>> commands_;
};

}  // namespace fo
