// Parameter lists: the operations on the interface's list structure (fo_params_list in
// "failover/plugin.h").
//
// The structure is shared with the host: a list the host passes in a call record and a list
// this library creates have one layout and one set of allocators, so these operations work
// on either, and the host can read, change and free what they create. TqorParamsList is a
// non-owning view of one list; Create and Destroy make and end lists, ParamsListPtr owns one.
//
// Positions are 0-based. A range is given by `first` (negative: 0) and `last` (negative, or
// at or beyond the count: the last item); `last` = kToRowEnd also stops the search at the
// end of the current row. Names are matched through each item's ParamKey, the name in lower
// case in the system code page; a name ends at its first NUL byte.
//
// A list has no lock: whoever holds it serialises its use (one thread at a time per list).
// A list paired with a reader/writer lock (TqorThreadParamsList) is to be added here on top
// of the thread-safe containers of src/support/containers once those are in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "failover/plugin.h"
#include "frame/params/source_error.h"
#include "frame/params/variant.h"

namespace fo {

// The source unit named by this code's consistency failures, and their lines.
inline constexpr char kParamsListUnit[] = "Public\\Common\\qorParamLst";
inline constexpr char kAssertionFailure[] = "Assertion failure";
inline constexpr char kParameterNotDefined[] = "Parameter is not defined";

// ---- items ----------------------------------------------------------------------------------

// The lookup key of a name: the name in lower case (system code page mapping).
std::string ParamKeyOf(std::string_view name);

// Creates an item outside any list: ParamName = name, ParamKey = its key, ParamType 0,
// ParamState 2 when the value is neither Empty nor Null, else 0. The caller owns the item
// (DestroyItem, or hand it to a list). Throws std::bad_alloc.
fo_param_item* CreateItem(std::string_view name, const Variant& value);
// The same with the key given (stored as it is, not derived from name).
fo_param_item* CreateItem(std::string_view name, std::string_view key, const Variant& value);

// Frees an item with its name, key and value. Null does nothing.
void DestroyItem(fo_param_item* item) noexcept;

// Copies ParamName, ParamKey, ParamType and ParamState of source into target; the value is
// not copied. Throws std::bad_alloc, leaving target unchanged.
void AssignFrom(fo_param_item* target, const fo_param_item& source);

// The item's name and key ("" when the pointer is null). Valid while the item is unchanged.
std::string_view ItemName(const fo_param_item& item) noexcept;
std::string_view ItemKey(const fo_param_item& item) noexcept;

// A copy of the item's value. Throws as Variant::FromRaw.
Variant ItemValue(const fo_param_item& item);

// Stores a value into the item (see StoreRaw); ParamState is not changed.
void SetItemValue(fo_param_item* item, const Variant& value);

// True when the item is a row separator: ParamName is exactly "$NEW_ROW$".
bool IsRowSeparator(const fo_param_item& item) noexcept;

// ---- lists ----------------------------------------------------------------------------------

// Where a row ends (see TqorParamsList::FindRowEnd).
struct RowEnd {
  bool found = false;
  int32_t end = -1;           // position of the row's last item
  bool is_separator = false;  // that item is the row separator
};

class TqorParamsList {
 public:
  // The `last` value that stops a search at the end of the current row.
  static constexpr int32_t kToRowEnd = -2;

  // Creates an empty list of class "TqorParamsList": Signature 0x0FDE2E4B, ListId a new GUID,
  // ListTag 0. The caller owns it (Destroy). Throws std::bad_alloc.
  static fo_params_list* Create();
  // Ends a list: Signature := 0, destroys the items, frees the list. Null does nothing.
  static void Destroy(fo_params_list* list) noexcept;
  // True when list is not null and carries the signature of a live list.
  static bool HasSignature(const fo_params_list* list) noexcept;

  // A view of *list, which must outlive the view. Throws std::invalid_argument for null.
  explicit TqorParamsList(fo_params_list* list);

  fo_params_list* Raw() const noexcept { return list_; }
  // The number of items (a negative count is read as 0).
  int32_t Count() const noexcept;
  bool IsEmpty() const noexcept { return Count() == 0; }

  // The item at index, or null for an index outside 0 .. Count() - 1.
  fo_param_item* ItemAt(int32_t index) const noexcept;

  // Puts item at index and answers the item that was there, which the list no longer owns
  // (the caller destroys it or hands it on). The list owns the new item.
  // Throws ESourceError "Assertion failure" (line 271) for an index outside the list.
  fo_param_item* SetItemAt(int32_t index, fo_param_item* item);

  // The position of the first item named name in the range, or -1.
  // Throws ESourceError "Assertion failure" (line 333) unless the list has its signature,
  // also when it is empty.
  int32_t IndexOfName(std::string_view name, int32_t first = 0, int32_t last = -1) const;

  // The item at IndexOfName, or null. An empty list answers null without any check.
  fo_param_item* FindItem(std::string_view name, int32_t first = 0, int32_t last = -1) const;

  // The value of FindItem, or Empty (GetValue) / fallback (GetValueOrDefault) without one.
  Variant GetValue(std::string_view name, int32_t first = 0, int32_t last = -1) const;
  Variant GetValueOrDefault(std::string_view name, const Variant& fallback, int32_t first = 0,
                            int32_t last = -1) const;

  // Destroys every item and empties the list (its item array is freed too).
  void Clear() noexcept;

  // Appends an item named name (untrimmed) with the value and ParamState 2, without looking
  // for an existing one, and answers it. A name that is empty once characters of code 32 or
  // below are trimmed from both ends adds nothing and answers null. Throws std::bad_alloc,
  // std::length_error for a list of 2^31 - 1 items.
  fo_param_item* AddItem(std::string_view name, const Variant& value);

  // Destroys the item at index and closes the gap. An index at or beyond the count does
  // nothing. Throws ESourceError "Assertion failure" for a negative index.
  void DeleteAt(int32_t index);

  // Stores value into the first item named name (whole list). Without one: when
  // add_if_missing, adds the item first (AddItem with Null); otherwise changes nothing and
  // answers null. ParamState is not changed. Answers the item.
  fo_param_item* SetValue(std::string_view name, const Variant& value, bool add_if_missing);

  // Appends a copy of item (name, value, key, ParamType, ParamState) and answers it; null
  // for a null item or one whose name is blank.
  fo_param_item* AddCopy(const fo_param_item* item);

  // Appends copies of all items of source (which may be this list: its items as they were
  // at the call are appended once). Answers false for a null or empty source, else true.
  // Throws ESourceError "Assertion failure" (line 566) when source lacks the signature.
  bool AppendAll(const fo_params_list* source);

  // Appends copies of source's items first .. last (the range rules above, without
  // kToRowEnd). Answers false for a null or empty source; true otherwise, also when the
  // range is empty. Throws ESourceError "Assertion failure" (line 589) when source lacks the
  // signature.
  bool AppendRange(const fo_params_list* source, int32_t first, int32_t last);

  // Walks from start (negative: 0) to the first row separator or the last item. Not found
  // when start is beyond the last position. A row's data items run from its start to end,
  // without the end item when it is the separator; the next row starts at end + 1.
  RowEnd FindRowEnd(int32_t start) const noexcept;

  // Appends the row separator: "$NEW_ROW$" with a Null value.
  void AddRowSeparator();

  // The value of the first item named name. Throws ESourceError "Parameter is not defined"
  // (line 721) when there is none.
  Variant GetRequired(std::string_view name) const;

  // Stores value into the first item named name and answers it. Throws ESourceError
  // "Parameter is not defined" (line 774) when there is none.
  fo_param_item* SetRequired(std::string_view name, const Variant& value);

 protected:
  static fo_params_list* CreateOfClass(const char* class_name);

 private:
  void Append(fo_param_item* item);
  fo_params_list* list_;
};

// A list organised in rows. It behaves as TqorParamsList; only its class name differs, by
// which a receiver recognises a rows list.
class TqorRowsParamsList : public TqorParamsList {
 public:
  // Creates an empty list of class "TqorRowsParamsList" (see TqorParamsList::Create).
  static fo_params_list* Create();
  // True when list is not null and its class name is "TqorRowsParamsList", compared without
  // regard to case. The signature is not checked.
  static bool IsRowsList(const fo_params_list* list) noexcept;

  explicit TqorRowsParamsList(fo_params_list* list) : TqorParamsList(list) {}
};

// Destroys a list through TqorParamsList::Destroy.
struct ParamsListDeleter {
  void operator()(fo_params_list* list) const noexcept { TqorParamsList::Destroy(list); }
};
using ParamsListPtr = std::unique_ptr<fo_params_list, ParamsListDeleter>;

// A new owned list: a rows list when rows is true. Throws std::bad_alloc.
ParamsListPtr MakeParamsList(bool rows = false);

}  // namespace fo
