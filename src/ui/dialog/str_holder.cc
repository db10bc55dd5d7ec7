/*
 * Converts a holder's string list to and from its stored form and raises the list's change
 * notifications. Writing turns each string into UTF-8, combines it byte by byte with the key's
 * UTF-8 bytes and stores the result as hexadecimal after the key. Reading undoes the steps its
 * version calls for, then replaces the list through SetStrings while reading_ holds back the
 * handlers. Every list change passes through Changing before and ChangedList after. objects_ keeps
 * one entry per string, inserted, reordered and cleared together with strings_.
 */
#include "ui/dialog/str_holder.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "support/settings/code_page.h"

namespace fo {
namespace {

// Combines each text byte by exclusive or with the key byte at the same position modulo the key's
// length, so the same call with the same key undoes it. Example: bytes 0x41 0x42 0x43 with key
// bytes 0x01 0x02 give 0x40 0x40 0x42. An empty key answers the text unchanged, which also keeps
// the modulo from dividing by zero.
std::string Combine(std::string_view text, std::string_view key) {
  std::string out(text);
  if (key.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^
                               static_cast<unsigned char>(key[i % key.size()]));
  }
  return out;
}

// Writes two lower-case digits per byte, high nibble first, so the byte 0x4A becomes "4a".
std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Answers the value of one hexadecimal digit of either case, and -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Inverse of ToHex. An odd length or a non-digit throws std::invalid_argument, so one malformed
// entry stops the whole read.
std::string FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("Odd length of a stored string");
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("Invalid digit in a stored string");
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Throws instead of answering partial text, so WriteStoredData never produces a stored form with a
// wrongly converted string.
std::string Utf8Of(std::string_view text) {
  std::optional<std::string> utf8 = CodePageToUtf8(text);
  if (!utf8) throw std::runtime_error("Text not valid in the system code page");
  return *utf8;
}

}  // namespace

TqorStrHolder::TqorStrHolder(TComponent* owner, std::string name)
    : TComponent(owner, std::move(name)) {
  // A negative capacity is stored as 0.
  Publish("Capacity", IntegerProperty([this] { return capacity_; },
                                      [this](std::int32_t v) { capacity_ = std::max(0, v); }));
  Publish("Duplicates",
          EnumerationProperty({"dupIgnore", "dupAccept", "dupError"},
                              [this] { return static_cast<int>(duplicates_); },
                              [this](int v) { duplicates_ = static_cast<TDuplicates>(v); }));
  Publish("KeyString", StringProperty([this] { return key_; },
                                      [this](const std::string& v) { key_ = v; }));
  // Sorted goes through SetSorted, so setting it to true reorders the list at once.
  Publish("Sorted", BooleanProperty([this] { return sorted_; }, [this](bool v) { SetSorted(v); }));
  // Strings goes through SetStrings, which also resets every entry's object to null.
  Publish("Strings", StringListProperty([this] { return strings_; },
                                        [this](const StringList& v) { SetStrings(v); }));
}

void TqorStrHolder::Changing() {
  if (!reading_ && OnChanging) OnChanging(*this);
}

// Changed("Strings") runs even while reading; reading_ holds back only the OnChange handler.
void TqorStrHolder::ChangedList() {
  Changed("Strings");
  if (!reading_ && OnChange) OnChange(*this);
}

void TqorStrHolder::SetStrings(StringList strings) {
  Changing();
  strings_ = std::move(strings);
  // Objects do not survive a replacement: one null per new string keeps objects_ as long as
  // strings_.
  objects_.assign(strings_.size(), nullptr);
  if (sorted_) std::sort(strings_.begin(), strings_.end());
  ChangedList();
}

std::size_t TqorStrHolder::AddObject(std::string text, void* object) {
  // An unsorted list always appends. A sorted one inserts at the first element not less than text,
  // so with dupAccept a duplicate goes before the copies already held.
  auto place = strings_.end();
  if (sorted_) {
    place = std::lower_bound(strings_.begin(), strings_.end(), text);
    if (place != strings_.end() && *place == text) {
      if (duplicates_ == TDuplicates::dupIgnore) {
        return static_cast<std::size_t>(place - strings_.begin());
      }
      if (duplicates_ == TDuplicates::dupError) {
        throw std::invalid_argument("String list does not allow duplicates");
      }
    }
  }
  // The index is taken before inserting, because the insertion invalidates place; objects_ then
  // gets the object at that same index.
  const auto index = static_cast<std::size_t>(place - strings_.begin());
  Changing();
  strings_.insert(place, std::move(text));
  objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), object);
  ChangedList();
  return index;
}

void TqorStrHolder::Clear() {
  // Clearing an empty list raises no notifications.
  if (strings_.empty()) return;
  Changing();
  strings_.clear();
  objects_.clear();
  ChangedList();
}

void TqorStrHolder::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  sorted_ = sorted;
  // Turning Sorted off keeps the current order. A list of 0 or 1 entries needs no reordering and
  // raises no notification.
  if (!sorted_ || strings_.size() < 2) return;
  Changing();
  // Sorts a permutation of indices rather than the strings, so each object moves with its string,
  // and stable_sort keeps equal strings in their old order. Example: "c","a","c" gives the order
  // 1,0,2.
  std::vector<std::size_t> order(strings_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return strings_[a] < strings_[b]; });
  StringList strings;
  std::vector<void*> objects;
  for (std::size_t i : order) {
    strings.push_back(std::move(strings_[i]));
    objects.push_back(objects_[i]);
  }
  strings_ = std::move(strings);
  objects_ = std::move(objects);
  ChangedList();
}

TStrHolderData TqorStrHolder::WriteStoredData() const {
  TStrHolderData data;
  data.internal_ver = 2;
  // The key goes first, as it stands in the system code page; only the strings are combined and
  // hex-encoded.
  data.str_data.push_back(key_);
  const std::string key = Utf8Of(key_);
  for (const std::string& s : strings_) data.str_data.push_back(ToHex(Combine(Utf8Of(s), key)));
  return data;
}

void TqorStrHolder::ReadStoredData(const TStrHolderData& data) {
  // Unknown versions are rejected before anything is read or changed.
  if (data.internal_ver < 0 || data.internal_ver > 2) {
    throw std::invalid_argument("Unknown version of stored strings: " +
                                std::to_string(data.internal_ver));
  }
  const std::string key = data.str_data.empty() ? std::string() : data.str_data.front();
  // Versions 0 and 1 combine with the key's 8-bit bytes. Version 2 combines with its UTF-8 bytes,
  // as WriteStoredData does.
  const std::string key_bytes = data.internal_ver == 2 ? Utf8Of(key) : key;
  StringList strings;
  // Starts at 1 because element 0 is the key. A stored form holding only the key reads as an empty
  // list.
  for (std::size_t i = 1; i < data.str_data.size(); ++i) {
    const std::string& stored = data.str_data[i];
    // Version 0 entries are the combined bytes themselves, with no hexadecimal step.
    if (data.internal_ver == 0) {
      strings.push_back(Combine(stored, key_bytes));
      continue;
    }
    std::string text = Combine(FromHex(stored), key_bytes);
    // Version 2 text was UTF-8 before it was combined, so it is turned back into the code page.
    if (data.internal_ver == 2) {
      std::optional<std::string> local = Utf8ToCodePage(text);
      if (!local) throw std::invalid_argument("Stored string is not valid UTF-8");
      text = std::move(*local);
    }
    strings.push_back(std::move(text));
  }
  // The new list is built in full before any member changes, so a throw above leaves the key and
  // the list as they were.
  reading_ = true;
  key_ = key;
  SetStrings(std::move(strings));
  reading_ = false;
}

}  // namespace fo
