/*
 * Implements the C-layout parameter lists. A fo_params_list holds a malloc'd array of pointers to
 * separately calloc'd items, and each item owns its name, key and value. TqorParamsList borrows a
 * list to search, grow and delete in it, while Create and Destroy manage the record itself. Lookup
 * compares a lowered key stored beside each name. Rows lists mark row ends with separator items,
 * and range searches can stop at them.
 */
#include "frame/params/params_list.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "failover/platform.h"

namespace fo {
namespace {

constexpr int kLineSetItemAt = 271;
constexpr int kLineIndexOfName = 333;
constexpr int kLineAppendAll = 566;
constexpr int kLineAppendRange = 589;
constexpr int kLineGetRequired = 721;
constexpr int kLineSetRequired = 774;
constexpr int kLineDeleteAt = 0;  // no line is recorded for this check

// Every consistency failure of this unit throws here, carrying the unit name and the given
// constant so the failing check can be told apart.
[[noreturn]] void Fail(const char* message, int line) {
  throw ESourceError(message, kParamsListUnit, line);
}

// A name as stored: up to its first NUL byte.
std::string_view StoredName(std::string_view name) { return name.substr(0, name.find('\0')); }

// Blank means every byte is a space or control byte, and the empty name counts as blank; AddItem
// and AddCopy refuse such names.
bool IsBlank(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

// A malloc'd zero-terminated copy. Throws std::bad_alloc.
char* DupText(std::string_view text) {
  auto* s = static_cast<char*>(std::malloc(text.size() + 1));
  if (s == nullptr) throw std::bad_alloc();
  std::memcpy(s, text.data(), text.size());
  s[text.size()] = '\0';
  return s;
}

std::string_view ViewOf(const char* s) { return s != nullptr ? std::string_view(s) : ""; }

}  // namespace

// ---- items ----------------------------------------------------------------------------------

std::string ParamKeyOf(std::string_view name) {
  // The lookup key is the name up to its first NUL, lowered in place by fo_mb_lower; IndexOfName
  // compares these keys, so two names that lower alike find the same item.
  std::string key(StoredName(name));
  fo_mb_lower(key.data(), key.size());
  return key;
}

fo_param_item* CreateItem(std::string_view name, const Variant& value) {
  name = StoredName(name);
  return CreateItem(name, ParamKeyOf(name), value);
}

fo_param_item* CreateItem(std::string_view name, std::string_view key, const Variant& value) {
  // calloc leaves the name and key pointers null, so the free calls in DestroyItem do nothing for
  // parts not yet set when building throws halfway.
  auto* item = static_cast<fo_param_item*>(std::calloc(1, sizeof(fo_param_item)));
  if (item == nullptr) throw std::bad_alloc();
  try {
    item->ParamName = DupText(StoredName(name));
    item->ParamKey = DupText(key);
    item->ParamValue = value.CopyRaw();
  } catch (...) {
    DestroyItem(item);
    throw;
  }
  // An Empty or Null value leaves the state at 0, and any other value marks the item added;
  // AddItem sets added either way.
  item->ParamState = value.IsEmptyOrNull() ? 0 : FO_PARAM_STATE_ADDED;
  return item;
}

void DestroyItem(fo_param_item* item) noexcept {
  if (item == nullptr) return;
  std::free(item->ParamName);
  std::free(item->ParamKey);
  ClearRaw(&item->ParamValue);
  std::free(item);
}

void AssignFrom(fo_param_item* target, const fo_param_item& source) {
  if (target == &source) return;
  // Self-assignment returns early. Both copies are made before anything is freed, so a failed
  // allocation leaves target unchanged; the item's value is not touched here.
  char* name = DupText(ItemName(source));
  char* key = nullptr;
  try {
    key = DupText(ItemKey(source));
  } catch (...) {
    std::free(name);
    throw;
  }
  std::free(target->ParamName);
  std::free(target->ParamKey);
  target->ParamName = name;
  target->ParamKey = key;
  target->ParamType = source.ParamType;
  target->ParamState = source.ParamState;
}

std::string_view ItemName(const fo_param_item& item) noexcept { return ViewOf(item.ParamName); }
std::string_view ItemKey(const fo_param_item& item) noexcept { return ViewOf(item.ParamKey); }

Variant ItemValue(const fo_param_item& item) { return Variant::FromRaw(item.ParamValue); }

void SetItemValue(fo_param_item* item, const Variant& value) {
  StoreRaw(&item->ParamValue, value);
}

bool IsRowSeparator(const fo_param_item& item) noexcept {
  return ItemName(item) == FO_ROW_SEPARATOR;
}

// ---- creation and destruction ---------------------------------------------------------------

fo_params_list* TqorParamsList::CreateOfClass(const char* class_name) {
  auto* list = static_cast<fo_params_list*>(std::calloc(1, sizeof(fo_params_list)));
  if (list == nullptr) throw std::bad_alloc();
  list->Signature = FO_PARAMS_SIGNATURE;
  fo_guid_string(list->ListId);
  list->ListTag = 0;
  // calloc zeroed the whole record, so the class name stays terminated even when cut to sizeof
  // ClassName - 1 characters.
  std::strncpy(list->ClassName, class_name, sizeof list->ClassName - 1);
  return list;
}

fo_params_list* TqorParamsList::Create() { return CreateOfClass(FO_PARAMS_LIST_CLASS); }

void TqorParamsList::Destroy(fo_params_list* list) noexcept {
  if (list == nullptr) return;
  list->Signature = 0;
  TqorParamsList(list).Clear();
  std::free(list);
}

bool TqorParamsList::HasSignature(const fo_params_list* list) noexcept {
  return list != nullptr && list->Signature == FO_PARAMS_SIGNATURE;
}

TqorParamsList::TqorParamsList(fo_params_list* list) : list_(list) {
  // The wrapper only borrows the list; a null address throws std::invalid_argument, while a record
  // without signature is accepted here and rejected later by members that check it, such as
  // IndexOfName.
  if (list_ == nullptr) throw std::invalid_argument("parameter list: null address");
}

fo_params_list* TqorRowsParamsList::Create() { return CreateOfClass(FO_ROWS_PARAMS_LIST_CLASS); }

bool TqorRowsParamsList::IsRowsList(const fo_params_list* list) noexcept {
  if (list == nullptr) return false;
  // strnlen bounds the length when the class name lacks a terminator; the whole name must match
  // the rows class, ignoring case, so a longer name that merely starts with it is rejected.
  const size_t len = strnlen(list->ClassName, sizeof list->ClassName);
  return len == std::strlen(FO_ROWS_PARAMS_LIST_CLASS) &&
         strncasecmp(list->ClassName, FO_ROWS_PARAMS_LIST_CLASS, len) == 0;
}

ParamsListPtr MakeParamsList(bool rows) {
  return ParamsListPtr(rows ? TqorRowsParamsList::Create() : TqorParamsList::Create());
}

// ---- reading --------------------------------------------------------------------------------

int32_t TqorParamsList::Count() const noexcept {
  return list_->Items != nullptr && list_->Count > 0 ? list_->Count : 0;
}

fo_param_item* TqorParamsList::ItemAt(int32_t index) const noexcept {
  // Out-of-range indexes, including the -1 that IndexOfName answers for no match, give null rather
  // than throwing.
  if (index < 0 || index >= Count()) return nullptr;
  return list_->Items[index];
}

int32_t TqorParamsList::IndexOfName(std::string_view name, int32_t first, int32_t last) const {
  if (!HasSignature(list_)) Fail(kAssertionFailure, kLineIndexOfName);
  const int32_t count = Count();
  if (count == 0) return -1;
  const std::string key = ParamKeyOf(name);
  // A negative first starts at 0, and a negative or too large last means the last item; with four
  // items and last 9, the scan stops at index 3.
  const int32_t stop = (last < 0 || last >= count) ? count - 1 : last;
  for (int32_t i = first < 0 ? 0 : first; i <= stop; ++i) {
    const fo_param_item* item = list_->Items[i];
    if (item == nullptr) continue;
    if (ItemKey(*item) == key) return i;
    // For kToRowEnd the scan also ends at the first row separator, so only the row starting at
    // first is searched; the separator's own key is compared before the break, and null slots are
    // skipped.
    if (last == kToRowEnd && IsRowSeparator(*item)) break;
  }
  return -1;
}

fo_param_item* TqorParamsList::FindItem(std::string_view name, int32_t first,
                                        int32_t last) const {
  if (IsEmpty()) return nullptr;
  return ItemAt(IndexOfName(name, first, last));
}

Variant TqorParamsList::GetValue(std::string_view name, int32_t first, int32_t last) const {
  return GetValueOrDefault(name, Variant(), first, last);
}

Variant TqorParamsList::GetValueOrDefault(std::string_view name, const Variant& fallback,
                                          int32_t first, int32_t last) const {
  const fo_param_item* item = FindItem(name, first, last);
  // A missing item gives the fallback, while a present item gives its stored value even when that
  // value is Empty or Null.
  return item != nullptr ? ItemValue(*item) : fallback;
}

RowEnd TqorParamsList::FindRowEnd(int32_t start) const noexcept {
  RowEnd row;
  const int32_t count = Count();
  if (start < 0) start = 0;
  // A start at or past the end leaves found false. Otherwise end is the first separator from
  // start, or the last index: for [a, b, sep, c], start 0 gives end 2 as a separator, and start 3
  // gives end 3 without one.
  if (start >= count) return row;
  row.found = true;
  for (int32_t i = start; i < count; ++i) {
    row.end = i;
    const fo_param_item* item = list_->Items[i];
    row.is_separator = item != nullptr && IsRowSeparator(*item);
    if (row.is_separator) break;
  }
  return row;
}

Variant TqorParamsList::GetRequired(std::string_view name) const {
  const fo_param_item* item = FindItem(name, 0, -1);
  if (item == nullptr) Fail(kParameterNotDefined, kLineGetRequired);
  return ItemValue(*item);
}

// ---- changing -------------------------------------------------------------------------------

void TqorParamsList::Append(fo_param_item* item) {
  const int32_t count = Count();
  if (count == std::numeric_limits<int32_t>::max()) throw std::length_error("parameter list full");
  if (list_->Items == nullptr || count >= list_->Capacity) {
    // Growth starts at 8 slots and then doubles, capped at the int32 maximum: 8 items in 8 slots
    // grow to 16, and 3 items in 3 slots jump to 8.
    const int64_t grown = count < 4 ? 8 : int64_t{count} * 2;
    const int32_t capacity =
        static_cast<int32_t>(grown > std::numeric_limits<int32_t>::max()
                                 ? std::numeric_limits<int32_t>::max()
                                 : grown);
    void* items = std::realloc(list_->Items, sizeof(fo_param_item*) * static_cast<size_t>(capacity));
    // When realloc fails, the old array stays valid, so the list is unchanged and the caller still
    // owns item.
    if (items == nullptr) throw std::bad_alloc();
    list_->Items = static_cast<fo_param_item**>(items);
    list_->Capacity = capacity;
  }
  list_->Items[count] = item;
  list_->Count = count + 1;
}

fo_param_item* TqorParamsList::SetItemAt(int32_t index, fo_param_item* item) {
  if (index < 0 || index >= Count()) Fail(kAssertionFailure, kLineSetItemAt);
  // The replaced item is handed back, not destroyed; the caller owns it from here.
  fo_param_item* previous = list_->Items[index];
  list_->Items[index] = item;
  return previous;
}

void TqorParamsList::Clear() noexcept {
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) DestroyItem(list_->Items[i]);
  std::free(list_->Items);
  list_->Items = nullptr;
  list_->Count = 0;
  list_->Capacity = 0;
}

fo_param_item* TqorParamsList::AddItem(std::string_view name, const Variant& value) {
  // A blank name adds nothing and answers null; otherwise a duplicate name is added too, and
  // lookups find the first.
  if (IsBlank(StoredName(name))) return nullptr;
  fo_param_item* item = CreateItem(name, value);
  item->ParamState = FO_PARAM_STATE_ADDED;
  try {
    Append(item);
  } catch (...) {
    // The item is destroyed only when Append failed; on success the list owns it.
    DestroyItem(item);
    throw;
  }
  return item;
}

void TqorParamsList::DeleteAt(int32_t index) {
  // A negative index throws, while an index at or past the end is ignored.
  if (index < 0) Fail(kAssertionFailure, kLineDeleteAt);
  const int32_t count = Count();
  if (index >= count) return;
  DestroyItem(list_->Items[index]);
  // The pointers after index move down one slot while Capacity stays the same; with 5 items,
  // deleting index 1 moves 3 pointers and leaves count 4.
  std::memmove(&list_->Items[index], &list_->Items[index + 1],
               sizeof(fo_param_item*) * static_cast<size_t>(count - index - 1));
  list_->Count = count - 1;
}

fo_param_item* TqorParamsList::SetValue(std::string_view name, const Variant& value,
                                        bool add_if_missing) {
  fo_param_item* item = FindItem(name, 0, -1);
  // A missing name is added with Null and then given the value; a blank name, or a missing item
  // without add_if_missing, answers null and changes nothing.
  if (item == nullptr && add_if_missing) item = AddItem(name, Variant::Null());
  if (item == nullptr) return nullptr;
  SetItemValue(item, value);
  return item;
}

fo_param_item* TqorParamsList::SetRequired(std::string_view name, const Variant& value) {
  fo_param_item* item = FindItem(name, 0, -1);
  if (item == nullptr) Fail(kParameterNotDefined, kLineSetRequired);
  SetItemValue(item, value);
  return item;
}

fo_param_item* TqorParamsList::AddCopy(const fo_param_item* item) {
  if (item == nullptr) return nullptr;
  // A null or blank-named source answers null, so AppendRange silently leaves such items out.
  if (IsBlank(StoredName(ItemName(*item)))) return nullptr;
  // The copy takes name, key, type and state from the source as they are, so the key is not
  // derived again. Items are allocated one by one, so *item stays in place even when it
  // belongs to this list and the item array grows.
  fo_param_item* copy = CreateItem(ItemName(*item), ItemKey(*item), ItemValue(*item));
  // Type and state replace what CreateItem set, so the copy keeps the source's state even for an
  // Empty or Null value.
  copy->ParamType = item->ParamType;
  copy->ParamState = item->ParamState;
  try {
    Append(copy);
  } catch (...) {
    DestroyItem(copy);
    throw;
  }
  return copy;
}

bool TqorParamsList::AppendAll(const fo_params_list* source) {
  if (source == nullptr) return false;
  if (!HasSignature(source)) Fail(kAssertionFailure, kLineAppendAll);
  return AppendRange(source, 0, -1);
}

bool TqorParamsList::AppendRange(const fo_params_list* source, int32_t first, int32_t last) {
  if (source == nullptr) return false;
  if (!HasSignature(source)) Fail(kAssertionFailure, kLineAppendRange);
  const TqorParamsList from(const_cast<fo_params_list*>(source));
  const int32_t count = from.Count();
  // An empty source answers false; any other source answers true, even when first lies beyond last
  // and nothing is copied.
  if (count == 0) return false;
  if (first < 0) first = 0;
  if (last < 0 || last >= count) last = count - 1;
  // Positions are taken from the source as it was: when it is this list, its growth is not
  // copied again.
  for (int32_t i = first; i <= last; ++i) AddCopy(from.ItemAt(i));
  return true;
}

void TqorParamsList::AddRowSeparator() { AddItem(FO_ROW_SEPARATOR, Variant::Null()); }

}  // namespace fo
