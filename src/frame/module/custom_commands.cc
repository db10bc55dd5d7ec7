/*
 * Converts the module's custom commands to and from their "|"-separated text form: Text writes one
 * CR LF line per command, and Add parses such lines and appends a new command for each.
 */
#include "frame/module/custom_commands.h"

#include "frame/module/text_fields.h"

namespace fo {
namespace {
constexpr size_t kCommandFields = 5;
}  // namespace

std::string TqorPluginCustomCmdList::Text() const {
  std::string text;
  for (const auto& cmd : commands_) {
    text += cmd->CmdField1 + "|" + cmd->CmdField2 + "|" + cmd->CmdField3 + "|" +
            (cmd->CmdFlag1 ? "1" : "0") + "|" + (cmd->CmdFlag2 ? "1" : "0") + "\r\n";
  }
  return text;
}

void TqorPluginCustomCmdList::Add(std::string_view text) {
  for (const std::string& line : SplitTextLines(text)) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = SplitFields(line, '|');
    // Fields after the fifth are ignored, and a four-field line such as "a|b|c|1" adds nothing.
    if (fields.size() < kCommandFields) continue;
    auto cmd = std::make_unique<TqorPluginCustomCmd>();
    cmd->CmdField1 = fields[0];
    cmd->CmdField2 = fields[1];
    cmd->CmdField3 = fields[2];
    // Any flag text other than exactly "1", such as "true" or "01", gives false.
    cmd->CmdFlag1 = fields[3] == "1";
    cmd->CmdFlag2 = fields[4] == "1";
    commands_.push_back(std::move(cmd));
  }
}

}  // namespace fo
