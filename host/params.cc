/*
 * Wraps an SDK parameter list in the Params builder. Its chained adders each append one named item
 * and throw HostError through Check when the SDK returns no item, and RowEnd appends the separator
 * that ends a row. The free functions read lists back: ValueText and ItemText give values as text,
 * ReadRows splits items into rows at each separator, and CountRows counts those rows without
 * building text.
 */
#include "params.h"

#include <cstring>

#include "host_error.h"

namespace fo::host {

Params::Params(bool rows) : list_(fo_sdk_list_create(rows ? 1 : 0)) {
  if (list_ == nullptr) throw HostError("out of memory creating a parameter list");
}

Params::~Params() { fo_sdk_list_destroy(list_); }

Params& Params::operator=(Params&& other) noexcept {
  if (this != &other) {
    fo_sdk_list_destroy(list_);
    list_ = std::exchange(other.list_, nullptr);
  }
  return *this;
}

void Params::Check(const fo_param_item* item, const char* name) {
  if (item == nullptr) throw HostError(std::string("cannot add the item \"") + name + "\"");
}

Params& Params::Text(const char* name, const std::string& value) {
  Check(fo_sdk_list_add_text(list_, name, value.c_str()), name);
  return *this;
}

Params& Params::Int(const char* name, int64_t value) {
  // Values that fit in 32 bits are stored as int, larger ones as int64: 3000000000 exceeds
  // INT32_MAX and goes through the 64-bit adder.
  if (value >= INT32_MIN && value <= INT32_MAX) {
    Check(fo_sdk_list_add_int(list_, name, static_cast<int32_t>(value)), name);
  } else {
    Check(fo_sdk_list_add_int64(list_, name, value), name);
  }
  return *this;
}

Params& Params::Double(const char* name, double value) {
  Check(fo_sdk_list_add_double(list_, name, value), name);
  return *this;
}

Params& Params::Null(const char* name) {
  Check(fo_sdk_list_add_null(list_, name), name);
  return *this;
}

Params& Params::Empty(const char* name) {
  Check(fo_sdk_list_add_value(list_, name, nullptr), name);
  return *this;
}

Params& Params::RowEnd() {
  Check(fo_sdk_list_add_row_separator(list_), FO_ROW_SEPARATOR);
  return *this;
}

std::string ValueText(const fo_variant* value) {
  if (value == nullptr) return {};
  // The first call with no buffer returns the needed length n. The buffer gets n + 1 bytes for the
  // terminator and is then cut back to n characters. A length of zero or less gives "".
  const long n = fo_sdk_value_to_text(value, nullptr, 0);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  fo_sdk_value_to_text(value, text.data(), text.size());
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string ItemText(const fo_params_list* list, const char* name) {
  return ValueText(fo_sdk_list_value(list, name));
}

// Each separator closes the current row, so consecutive separators give an empty row. A final row
// without a separator is still kept: A, B, SEP, C gives [A, B] and [C]. Null items are skipped,
// and a null name is read as "".
std::vector<Row> ReadRows(const fo_params_list* list) {
  std::vector<Row> rows;
  if (!fo_sdk_list_valid(list)) return rows;
  Row row;
  const int32_t count = fo_sdk_list_count(list);
  for (int32_t i = 0; i < count; ++i) {
    const fo_param_item* item = fo_sdk_list_item(list, i);
    if (item == nullptr) continue;
    const char* name = item->ParamName ? item->ParamName : "";
    if (std::strcmp(name, FO_ROW_SEPARATOR) == 0) {
      rows.push_back(std::move(row));
      row.clear();
      continue;
    }
    row.emplace_back(name, ValueText(&item->ParamValue));
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

// Counts separators plus one for an unclosed trailing row: A, SEP, B gives 2, and A, SEP gives 1.
int64_t CountRows(const fo_params_list* list) {
  if (!fo_sdk_list_valid(list)) return 0;
  const int32_t count = fo_sdk_list_count(list);
  int64_t rows = 0;
  bool open = false;
  for (int32_t i = 0; i < count; ++i) {
    const fo_param_item* item = fo_sdk_list_item(list, i);
    const bool separator =
        item != nullptr && item->ParamName && std::strcmp(item->ParamName, FO_ROW_SEPARATOR) == 0;
    if (separator) {
      ++rows;
      open = false;
    } else {
      open = true;
    }
  }
  return rows + (open ? 1 : 0);
}

}  // namespace fo::host
