// The C helpers of failover/sdk.h over the list and value code of this folder. Every entry
// catches what that code raises and answers the documented failure value.
#include "failover/sdk.h"

#include <cstring>
#include <exception>

#include "frame/params/params_list.h"
#include "frame/params/variant.h"

namespace {

using fo::TqorParamsList;
using fo::Variant;

// A NULL name reaches the list code as an empty string, which AddItem treats as blank and answers
// null for.
std::string_view NameOf(const char* name) { return name != nullptr ? name : ""; }

// Runs fn over a view of list; answers fallback for a NULL list or when fn throws.
template <typename R, typename Fn>
R WithList(const fo_params_list* list, R fallback, Fn fn) noexcept {
  if (list == nullptr) return fallback;
  try {
    // The view takes a non-const pointer; the read-only entries (count, item, index_of, find) call
    // only const members through it. Its constructor throws only for null, which was ruled out
    // above.
    TqorParamsList view(const_cast<fo_params_list*>(list));
    return fn(view);
  } catch (...) {
    return fallback;
  }
}

// Funnels every add entry through AddItem, so its throws (std::bad_alloc, std::length_error)
// become null, just as a blank name does.
fo_param_item* Add(fo_params_list* list, const char* name, const Variant& value) noexcept {
  return WithList<fo_param_item*>(list, nullptr, [&](TqorParamsList& l) {
    return l.AddItem(NameOf(name), value);
  });
}

fo_variant Blank(uint16_t type) {
  fo_variant v;
  std::memset(&v, 0, sizeof v);
  v.Type = type;
  return v;
}

}  // namespace

extern "C" {

// ---- lists ----------------------------------------------------------------------------------

fo_params_list* fo_sdk_list_create(int rows) {
  try {
    // The rows flag only chooses the class name the new list carries; both kinds start empty with
    // the signature set.
    return rows != 0 ? fo::TqorRowsParamsList::Create() : TqorParamsList::Create();
  } catch (...) {
    return nullptr;
  }
}

void fo_sdk_list_destroy(fo_params_list* list) { TqorParamsList::Destroy(list); }

// Checks only the signature; the class name is not looked at.
int fo_sdk_list_valid(const fo_params_list* list) {
  return TqorParamsList::HasSignature(list) ? 1 : 0;
}

// Looks only at the class name and does not check the signature, so a list can be a rows list here
// and still fail fo_sdk_list_valid.
int fo_sdk_list_is_rows(const fo_params_list* list) {
  return fo::TqorRowsParamsList::IsRowsList(list) ? 1 : 0;
}

// Answers 0 both for a NULL list and for an empty one.
int32_t fo_sdk_list_count(const fo_params_list* list) {
  return WithList<int32_t>(list, 0, [](TqorParamsList& l) { return l.Count(); });
}

// Null both for a NULL list and for an index outside 0 .. count - 1.
fo_param_item* fo_sdk_list_item(const fo_params_list* list, int32_t index) {
  return WithList<fo_param_item*>(list, nullptr,
                                  [&](TqorParamsList& l) { return l.ItemAt(index); });
}

fo_param_item* fo_sdk_list_add_value(fo_params_list* list, const char* name,
                                     const fo_variant* value) {
  // FromRaw runs before Add and can throw on conversion or allocation, so it needs its own try. A
  // NULL value adds the item with an Empty value.
  try {
    return Add(list, name, value != nullptr ? Variant::FromRaw(*value) : Variant());
  } catch (...) {
    return nullptr;
  }
}

fo_param_item* fo_sdk_list_add_null(fo_params_list* list, const char* name) {
  return Add(list, name, Variant::Null());
}

fo_param_item* fo_sdk_list_add_int(fo_params_list* list, const char* name, int32_t value) {
  return Add(list, name, Variant(value));
}

fo_param_item* fo_sdk_list_add_int64(fo_params_list* list, const char* name, int64_t value) {
  return Add(list, name, Variant(value));
}

fo_param_item* fo_sdk_list_add_double(fo_params_list* list, const char* name, double value) {
  return Add(list, name, Variant(value));
}

fo_param_item* fo_sdk_list_add_bool(fo_params_list* list, const char* name, int value) {
  return Add(list, name, Variant(value != 0));
}

// Variant(text) converts through the system code page and can throw outside Add's noexcept
// wrapper. A NULL text adds an empty string, not an Empty value.
fo_param_item* fo_sdk_list_add_text(fo_params_list* list, const char* name, const char* text) {
  try {
    return Add(list, name, Variant(text));
  } catch (...) {
    return nullptr;
  }
}

fo_param_item* fo_sdk_list_add_wtext(fo_params_list* list, const char* name,
                                     const uint16_t* text, uint32_t len) {
  try {
    const auto* units = reinterpret_cast<const char16_t*>(text);
    // A NULL text uses length 0 whatever len says; otherwise exactly len UTF-16 units are read,
    // NULs included.
    return Add(list, name, Variant(std::u16string_view(units, text != nullptr ? len : 0)));
  } catch (...) {
    return nullptr;
  }
}

fo_param_item* fo_sdk_list_add_row_separator(fo_params_list* list) {
  return Add(list, FO_ROW_SEPARATOR, Variant::Null());
}

// Answers -1 for NULL, for not found and for any throw, including the signature assertion, so -1
// does not tell a missing name from a bad list.
int32_t fo_sdk_list_index_of(const fo_params_list* list, const char* name, int32_t first,
                             int32_t last) {
  return WithList<int32_t>(list, -1, [&](TqorParamsList& l) {
    return l.IndexOfName(NameOf(name), first, last);
  });
}

fo_param_item* fo_sdk_list_find(const fo_params_list* list, const char* name) {
  return WithList<fo_param_item*>(list, nullptr,
                                  [&](TqorParamsList& l) { return l.FindItem(NameOf(name)); });
}

// Answers a pointer into the item itself, not a copy: it stays owned by the list and is only valid
// while that item stays in the list unchanged.
const fo_variant* fo_sdk_list_value(const fo_params_list* list, const char* name) {
  const fo_param_item* item = fo_sdk_list_find(list, name);
  return item != nullptr ? &item->ParamValue : nullptr;
}

fo_param_item* fo_sdk_list_set(fo_params_list* list, const char* name, const fo_variant* value,
                               int add_if_missing) {
  return WithList<fo_param_item*>(list, nullptr, [&](TqorParamsList& l) {
    // The conversion runs inside the lambda, so conversion errors also answer null.
    const Variant v = value != nullptr ? Variant::FromRaw(*value) : Variant();
    return l.SetValue(NameOf(name), v, add_if_missing != 0);
  });
}

int fo_sdk_list_delete(fo_params_list* list, int32_t index) {
  return WithList<int>(list, 0, [&](TqorParamsList& l) {
    // The range is checked here because DeleteAt throws for a negative index and quietly ignores
    // one at or past the count; 1 means an item was really removed.
    if (index < 0 || index >= l.Count()) return 0;
    l.DeleteAt(index);
    return 1;
  });
}

void fo_sdk_list_clear(fo_params_list* list) {
  // Clear is noexcept, and the view constructor throws only for null, which is excluded.
  if (list != nullptr) TqorParamsList(list).Clear();
}

// ---- values ---------------------------------------------------------------------------------

fo_variant fo_sdk_value_null(void) { return Variant::Null().Raw(); }
// These kinds own no memory, so returning the bits of a temporary Variant leaves the caller
// nothing to free.
fo_variant fo_sdk_value_int(int32_t value) { return Variant(value).Raw(); }
fo_variant fo_sdk_value_int64(int64_t value) { return Variant(value).Raw(); }
fo_variant fo_sdk_value_double(double value) { return Variant(value).Raw(); }
fo_variant fo_sdk_value_bool(int value) { return Variant(value != 0).Raw(); }

fo_variant fo_sdk_value_text(const char* text) {
  try {
    // CopyRaw gives the caller its own BSTR, because the temporary frees its string when it ends.
    // The caller releases it with fo_sdk_value_clear. On failure the answer is an Empty value.
    return Variant(text).CopyRaw();
  } catch (...) {
    return Blank(FO_VT_EMPTY);
  }
}

void fo_sdk_value_clear(fo_variant* value) { fo::ClearRaw(value); }

int fo_sdk_value_copy(fo_variant* target, const fo_variant* source) {
  if (target == nullptr || source == nullptr) return 0;
  try {
    // StoreRaw frees target's old content, so target must already hold a valid value, for example
    // one zeroed or made by these helpers, never uninitialised memory.
    fo::StoreRaw(target, Variant::FromRaw(*source));
    return 1;
  } catch (...) {
    return 0;
  }
}

// Answers the full text length without the terminator, or -1. With out NULL or cap 0 it only
// measures. The NUL is written only when the text fits: "12345" with cap 6 gives "12345\0" and 5;
// with cap 4 it gives "1234" without NUL and still 5, so an answer >= cap means truncation.
long fo_sdk_value_to_text(const fo_variant* value, char* out, size_t cap) {
  if (value == nullptr) return -1;
  try {
    const std::string text = Variant::FromRaw(*value).ToText();
    if (out != nullptr && cap > 0) {
      const size_t n = text.size() < cap ? text.size() : cap;
      std::memcpy(out, text.data(), n);
      if (text.size() < cap) out[text.size()] = '\0';
    }
    return static_cast<long>(text.size());
  } catch (...) {
    return -1;
  }
}

int fo_sdk_value_to_int64(const fo_variant* value, int64_t* out) {
  if (value == nullptr || out == nullptr) return 0;
  try {
    *out = Variant::FromRaw(*value).ToInt64();
    return 1;
  } catch (...) {
    return 0;
  }
}

// ---- call records ---------------------------------------------------------------------------

void fo_sdk_record_init(fo_call_record* record, uint32_t module_handle, fo_params_list* params) {
  if (record == nullptr) return;
  // Every field not set below starts as zero; RecordSize lets the receiver check which layout it
  // was given.
  std::memset(record, 0, sizeof *record);
  record->RecordSize = sizeof(fo_call_record);
  record->CallKind = FO_CALL_ORDINARY;
  record->ModuleHandle = module_handle;
  record->Params = params;
}

void fo_sdk_desc_set_none(fo_data_desc* desc) {
  if (desc == nullptr) return;
  desc->DataSize = 0;
  desc->DataKind = FO_DATA_NONE;
  desc->DataValue = 0;
}

void fo_sdk_desc_set_list(fo_data_desc* desc, fo_params_list* list) {
  if (desc == nullptr) return;
  desc->DataSize = 0;
  desc->DataKind = FO_DATA_LIST;
  desc->DataValue = reinterpret_cast<intptr_t>(list);
}

void fo_sdk_desc_set_int(fo_data_desc* desc, intptr_t value) {
  if (desc == nullptr) return;
  // Integer descriptors report a size of 4 whatever the width of intptr_t.
  desc->DataSize = 4;
  desc->DataKind = FO_DATA_INTEGER;
  desc->DataValue = value;
}

void fo_sdk_desc_set_buffer(fo_data_desc* desc, void* buffer, int32_t capacity) {
  if (desc == nullptr) return;
  // A buffer is described by kind NONE, with its capacity in DataSize and its address in
  // DataValue.
  desc->DataSize = capacity;
  desc->DataKind = FO_DATA_NONE;
  desc->DataValue = reinterpret_cast<intptr_t>(buffer);
}

void fo_sdk_desc_set_ack(fo_data_desc* desc) {
  if (desc == nullptr) return;
  desc->DataSize = 0;
  desc->DataKind = FO_DATA_ACK;
  desc->DataValue = FO_DATA_ACK_VALUE;
}

fo_params_list* fo_sdk_desc_list(const fo_data_desc* desc) {
  if (desc == nullptr || desc->DataValue == 0) return nullptr;
  // Both list kinds are accepted; a non-zero value is handed out only when it carries the list
  // signature.
  if (desc->DataKind != FO_DATA_LIST && desc->DataKind != FO_DATA_LIST_RAW) return nullptr;
  auto* list = reinterpret_cast<fo_params_list*>(desc->DataValue);
  return TqorParamsList::HasSignature(list) ? list : nullptr;
}

}  // extern "C"
