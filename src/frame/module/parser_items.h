// The parser items a module declares to the host, and their text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fo {

// One parser item.
struct TParserItem {
  std::string ParserItemName;
  std::string ParserItemDesc;
  uint8_t ParserItemType = 0;  // an index into ParserTypeNames; kUnknownParserType: none
  std::string ParserItemExtra;
};

// The type names of parser items, by type number; kUnknownParserType has an empty name.
inline constexpr std::string_view ParserTypeNames =
    "String|Memo|Bytes|Blob|Boolean|Float|Smallint|Word|Integer|Date|Time|DateTime|DWord|Byte|"
    "Shortint|Int64|Currency|";
inline constexpr uint8_t kUnknownParserType = 17;

// The name of a type number ("" for kUnknownParserType and above).
std::string_view ParserTypeName(uint8_t type);
// The type number of a name compared without regard to case; kUnknownParserType when the
// name is not in the list.
uint8_t ParserTypeOf(std::string_view name);

// The module's parser items. No lock of its own: the module base uses it inside its
// commands, under its command lock.
class TParserItemList {
 public:
  // One line per item: Desc|Name|type name|Extra, joined by CR LF, no break after the last.
  std::string Text() const;

  // Replaces the list by the items of text: one per non-empty line, split at "|": field 1
  // the description, field 2 the name, field 3 the type name (kUnknownParserType when
  // missing or unknown), field 4 the extra text. A non-empty line with fewer than two
  // fields stops the parsing: the list then keeps one entry per line of the text, those not
  // parsed being empty.
  void SetText(std::string_view text);

  // A copy of the item at index. An index beyond the last item first extends the list with
  // empty items up to it. A negative index answers an empty item and changes nothing.
  TParserItem Get(int32_t index);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  std::vector<TParserItem> items_;
};

}  // namespace fo
