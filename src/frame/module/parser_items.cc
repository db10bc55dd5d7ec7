/*
 * Converts the parser item list to and from its pipe-separated text form, and maps type numbers to
 * names through the table split from ParserTypeNames. The type lookups each copy that table once
 * into their own function-local static. Get grows the list on demand, so a caller may read an
 * index before it has been filled.
 */
#include "frame/module/parser_items.h"

#include <cstring>

#include "frame/module/text_fields.h"
#include "frame/params/params_list.h"

namespace fo {
namespace {

std::vector<std::string> TypeNames() {
  // The vector is returned by value, so ParserTypeName and ParserTypeOf each keep their own copy
  // in a static.
  static const std::vector<std::string> names = SplitFields(ParserTypeNames, '|');
  return names;
}

// Fields of a line beyond which the line is parsed ("Desc|Name").
constexpr size_t kRequiredFields = 2;

}  // namespace

std::string_view ParserTypeName(uint8_t type) {
  static const std::vector<std::string> names = TypeNames();
  // A number out of range answers an empty view instead of failing; the view points into a static
  // vector, so it stays valid after the call.
  return type < names.size() ? std::string_view(names[type]) : std::string_view();
}

uint8_t ParserTypeOf(std::string_view name) {
  static const std::vector<std::string> names = TypeNames();
  // Both sides go through ParamKeyOf, so the match follows its normalisation; when several names
  // match, the lowest index wins.
  const std::string key = ParamKeyOf(name);
  for (size_t i = 0; i < names.size(); ++i) {
    if (ParamKeyOf(names[i]) == key) return static_cast<uint8_t>(i);
  }
  return kUnknownParserType;
}

std::string TParserItemList::Text() const {
  std::string text;
  for (size_t i = 0; i < items_.size(); ++i) {
    const TParserItem& item = items_[i];
    // CR LF goes only between items, so an empty list gives "" and a single item has no line
    // break.
    if (i > 0) text += "\r\n";
    text += item.ParserItemDesc + "|" + item.ParserItemName + "|" +
            std::string(ParserTypeName(item.ParserItemType)) + "|" + item.ParserItemExtra;
  }
  return text;
}

void TParserItemList::SetText(std::string_view text) {
  const std::vector<std::string> lines = SplitTextLines(text);
  std::vector<TParserItem> items;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Empty lines are skipped without an entry, but once a short line is met, the lines after it
    // are counted in the padding whether or not they are empty.
    if (lines[i].empty()) continue;
    const std::vector<std::string> fields = SplitFields(lines[i], '|');
    if (fields.size() < kRequiredFields) {
      // The rest of the text keeps one empty entry per line.
      items.resize(items.size() + (lines.size() - i));
      break;
    }
    TParserItem item;
    item.ParserItemDesc = fields[0];
    item.ParserItemName = fields[1];
    // The type field is optional: a line such as "Desc|Name" gets kUnknownParserType.
    item.ParserItemType = fields.size() > 2 ? ParserTypeOf(fields[2]) : kUnknownParserType;
    if (fields.size() > 3) item.ParserItemExtra = fields[3];
    items.push_back(std::move(item));
  }
  items_ = std::move(items);
}

TParserItem TParserItemList::Get(int32_t index) {
  if (index < 0) return TParserItem{};
  // Get is not const because reading past the end grows items_, which also changes Count().
  if (static_cast<size_t>(index) >= items_.size()) items_.resize(static_cast<size_t>(index) + 1);
  return items_[static_cast<size_t>(index)];
}

}  // namespace fo
