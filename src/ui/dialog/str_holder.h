// TqorStrHolder: a component that holds a string list (the binding rows of a module, the
// entries of a button panel). Its stored form keeps the strings as a version number and a list
// whose first element is the key, in one of three encodings (see WriteStoredData).
#ifndef FO_UI_DIALOG_STR_HOLDER_H
#define FO_UI_DIALOG_STR_HOLDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/model/component.h"

namespace fo {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// The two values of a holder's stored form description.
struct TStrHolderData {
  std::int32_t internal_ver = 2;  // "InternalVer"
  StringList str_data;            // "StrData": KeyString, then the encoded strings
};

// A string list as a component. Published: Capacity, Duplicates, KeyString, Sorted,
// Strings (plus Name, Tag, HelpContext). OnChanging runs before and OnChange after every
// change of the list, except while the holder reads its stored form. Entries may carry an
// object (not owned), as the button panels use. One thread uses a holder.
class TqorStrHolder : public TComponent {
 public:
  explicit TqorStrHolder(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TqorStrHolder"; }

  const StringList& Strings() const { return strings_; }
  // Replaces the list (sorted when Sorted is set); one change.
  void SetStrings(StringList strings);
  // Appends a string with an object (not owned); answers its index. With Sorted the string
  // goes to its sorted place; with Duplicates dupIgnore a string already held is not added
  // (answers the index it has), with dupError that throws std::invalid_argument.
  std::size_t AddObject(std::string text, void* object = nullptr);
  void* Objects(std::size_t index) const { return objects_.at(index); }
  std::size_t Count() const { return strings_.size(); }
  void Clear();

  const std::string& KeyString() const { return key_; }
  void SetKeyString(std::string key) { key_ = std::move(key); }
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }

  // The stored form: version 2, the key, then each string as the lower-case hexadecimal
  // form of its UTF-8 bytes, each byte combined by exclusive or with the byte of the key's
  // UTF-8 form at the same position modulo the key's length (no combination for an empty
  // key). Throws std::runtime_error for a string that is not valid in the system code page.
  TStrHolderData WriteStoredData() const;
  // Reads a stored form of version 0 (8-bit text combined with the key), 1 (hexadecimal
  // form of the 8-bit text, combined) or 2 (as written). Hexadecimal digits of either case
  // are read. OnChanging and OnChange do not run. Throws std::invalid_argument for another
  // version or a malformed hexadecimal string; the list is then unchanged.
  void ReadStoredData(const TStrHolderData& data);

  std::function<void(TqorStrHolder&)> OnChanging;
  std::function<void(TqorStrHolder&)> OnChange;

 private:
  void Changing();
  void ChangedList();

  StringList strings_;
  std::vector<void*> objects_;
  std::string key_;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  std::int32_t capacity_ = 0;
  bool reading_ = false;
};

}  // namespace fo

#endif  // FO_UI_DIALOG_STR_HOLDER_H
