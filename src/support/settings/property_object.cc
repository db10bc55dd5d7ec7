/*
 * Builds Property records around typed getters and setters, answers PropertyTable lookups, and
 * keeps the process-wide list of top-level components. Each builder stores a getter that wraps the
 * typed result into a PropertyValue. Through WrapSetter it also stores a setter that unpacks the
 * variant and checks ranges before calling the typed setter. Table and top-level lookups share
 * FindNamed, so they all compare names without ASCII letter case and take the first match. Only
 * the top-level list has its own mutex.
 */
#include "support/settings/property_object.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace fo {
namespace {

// The sizes must match first; then each pair of bytes is compared through std::tolower, so
// "EDTPORT" equals "edtPort".
bool SameAsciiText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A linear search that returns an iterator into the caller's vector, so callers can replace the
// value in place; with duplicate names the earliest entry wins.
template <typename T>
auto FindNamed(std::vector<std::pair<std::string, T>>& entries, std::string_view name) {
  return std::find_if(entries.begin(), entries.end(),
                      [name](const auto& entry) { return SameAsciiText(entry.first, name); });
}

// An empty typed setter yields an empty std::function, which Property::writable reports as
// read-only. Otherwise wrap receives the typed setter and the variant; std::get inside wrap throws
// std::bad_variant_access when the variant holds another alternative.
template <typename Setter, typename Wrap>
std::function<void(const PropertyValue&)> WrapSetter(Setter set, Wrap wrap) {
  if (!set) return {};
  return [set = std::move(set), wrap](const PropertyValue& v) { wrap(set, v); };
}

std::int64_t Ordinal(const PropertyValue& v, size_t name_count) {
  const std::int64_t ordinal = std::get<std::int64_t>(v);
  // With two names, ordinals 0 and 1 pass, while 2 or -1 throw before the setter is reached.
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= name_count) {
    throw std::out_of_range("Enumeration value out of range");
  }
  return ordinal;
}

struct TopLevelList {
  std::mutex mutex;
  std::vector<std::pair<std::string, PropertyObject*>> entries;
};

TopLevelList& TopLevel() {
  // A function-local static, so the list is built on first use, whatever order other static
  // objects are initialised in.
  static TopLevelList list;
  return list;
}

}  // namespace

Property IntegerProperty(std::function<std::int32_t()> get,
                         std::function<void(std::int32_t)> set) {
  Property p;
  p.kind = PropertyKind::kInteger;
  p.integer_bits = 32;
  p.get = [get = std::move(get)]() -> PropertyValue { return std::int64_t{get()}; };
  p.set = WrapSetter(std::move(set), [](const auto& s, const PropertyValue& v) {
    const std::int64_t value = std::get<std::int64_t>(v);
    // Values arrive as int64; 3000000000 exceeds 2147483647 and throws without calling the setter.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      throw std::out_of_range("Integer value out of range");
    }
    s(static_cast<std::int32_t>(value));
  });
  return p;
}

Property Integer64Property(std::function<std::int64_t()> get,
                           std::function<void(std::int64_t)> set) {
  Property p;
  p.kind = PropertyKind::kInteger;
  p.integer_bits = 64;
  p.get = [get = std::move(get)]() -> PropertyValue { return get(); };
  p.set = WrapSetter(std::move(set), [](const auto& s, const PropertyValue& v) {
    s(std::get<std::int64_t>(v));
  });
  return p;
}

Property FloatProperty(std::function<double()> get, std::function<void(double)> set) {
  Property p;
  p.kind = PropertyKind::kFloat;
  p.get = [get = std::move(get)]() -> PropertyValue { return get(); };
  p.set = WrapSetter(std::move(set),
                     [](const auto& s, const PropertyValue& v) { s(std::get<double>(v)); });
  return p;
}

Property EnumerationProperty(std::vector<std::string> value_names, std::function<int()> get,
                             std::function<void(int)> set) {
  Property p;
  p.kind = PropertyKind::kEnumeration;
  // The count is taken before value_names is moved into the property; the setter lambda keeps its
  // own copy of it.
  const size_t count = value_names.size();
  p.value_names = std::move(value_names);
  p.get = [get = std::move(get)]() -> PropertyValue { return std::int64_t{get()}; };
  p.set = WrapSetter(std::move(set), [count](const auto& s, const PropertyValue& v) {
    s(static_cast<int>(Ordinal(v, count)));
  });
  return p;
}

Property BooleanProperty(std::function<bool()> get, std::function<void(bool)> set) {
  std::function<void(int)> int_set;
  // Only ordinals 0 and 1 pass the enumeration range check, so the Boolean setter sees false for 0
  // and true for 1.
  if (set) int_set = [set = std::move(set)](int v) { set(v != 0); };
  return EnumerationProperty({"False", "True"},
                             [get = std::move(get)] { return get() ? 1 : 0; },
                             std::move(int_set));
}

Property StringProperty(std::function<std::string()> get,
                        std::function<void(const std::string&)> set) {
  Property p;
  p.kind = PropertyKind::kString;
  p.get = [get = std::move(get)]() -> PropertyValue { return get(); };
  p.set = WrapSetter(std::move(set), [](const auto& s, const PropertyValue& v) {
    s(std::get<std::string>(v));
  });
  return p;
}

Property StringListProperty(std::function<StringList()> get,
                            std::function<void(const StringList&)> set) {
  Property p;
  p.kind = PropertyKind::kStringList;
  p.get = [get = std::move(get)]() -> PropertyValue { return get(); };
  p.set = WrapSetter(std::move(set), [](const auto& s, const PropertyValue& v) {
    s(std::get<StringList>(v));
  });
  return p;
}

Property VariantProperty(std::function<VariantValue()> get,
                         std::function<void(const VariantValue&)> set) {
  Property p;
  p.kind = PropertyKind::kVariant;
  p.get = [get = std::move(get)]() -> PropertyValue { return get(); };
  p.set = WrapSetter(std::move(set), [](const auto& s, const PropertyValue& v) {
    s(std::get<VariantValue>(v));
  });
  return p;
}

// No setter is stored, so writable() is false for every object property.
Property ObjectProperty(std::function<PropertyObject*()> get) {
  Property p;
  p.kind = PropertyKind::kObject;
  p.get = [get = std::move(get)]() -> PropertyValue { return get(); };
  return p;
}

Property IntegerField(std::int32_t* field) {
  // The field builders capture only the pointer, so each get reads the field anew and sees later
  // changes made to it.
  return IntegerProperty([field] { return *field; }, [field](std::int32_t v) { *field = v; });
}
Property Integer64Field(std::int64_t* field) {
  return Integer64Property([field] { return *field; },
                           [field](std::int64_t v) { *field = v; });
}
Property FloatField(double* field) {
  return FloatProperty([field] { return *field; }, [field](double v) { *field = v; });
}
Property BooleanField(bool* field) {
  return BooleanProperty([field] { return *field; }, [field](bool v) { *field = v; });
}
Property StringField(std::string* field) {
  return StringProperty([field] { return *field; },
                        [field](const std::string& v) { *field = v; });
}
Property StringListField(StringList* field) {
  return StringListProperty([field] { return *field; },
                            [field](const StringList& v) { *field = v; });
}
Property VariantField(VariantValue* field) {
  return VariantProperty([field] { return *field; },
                         [field](const VariantValue& v) { *field = v; });
}

// The base class has no components; PropertyTable overrides this with its own table.
PropertyObject* PropertyObject::FindComponent(std::string_view) { return nullptr; }

bool PropertyObject::NamesPropertiesByPath() const { return false; }

std::optional<Property> PropertyTable::FindProperty(std::string_view name) {
  auto it = FindNamed(properties_, name);
  if (it == properties_.end()) return std::nullopt;
  // Returns a copy of the stored Property; changing that copy does not change the table.
  return it->second;
}

PropertyObject* PropertyTable::FindComponent(std::string_view name) {
  auto it = FindNamed(components_, name);
  return it == components_.end() ? nullptr : it->second;
}

void PropertyTable::AddProperty(std::string name, Property property) {
  auto it = FindNamed(properties_, name);
  // A replaced entry keeps its first spelling of the name and its place in the vector.
  if (it != properties_.end()) {
    it->second = std::move(property);
  } else {
    properties_.emplace_back(std::move(name), std::move(property));
  }
}

void PropertyTable::AddComponent(std::string name, PropertyObject* component) {
  auto it = FindNamed(components_, name);
  // Replacing swaps only the pointer; the earlier component is neither destroyed nor touched.
  if (it != components_.end()) {
    it->second = component;
  } else {
    components_.emplace_back(std::move(name), component);
  }
}

void RegisterTopLevelComponent(std::string name, PropertyObject* component) {
  TopLevelList& list = TopLevel();
  std::lock_guard lock(list.mutex);
  // Appended without a name check, so an earlier registration under the same name keeps being
  // found first.
  list.entries.emplace_back(std::move(name), component);
}

void UnregisterTopLevelComponent(PropertyObject* component) {
  TopLevelList& list = TopLevel();
  std::lock_guard lock(list.mutex);
  // Matches by pointer, not by name, so every entry of the component is removed, whatever name it
  // was registered under.
  std::erase_if(list.entries, [component](const auto& e) { return e.second == component; });
}

PropertyObject* FindTopLevelComponent(std::string_view name) {
  TopLevelList& list = TopLevel();
  std::lock_guard lock(list.mutex);
  // The pointer is returned after the lock is released.
  auto it = FindNamed(list.entries, name);
  return it == list.entries.end() ? nullptr : it->second;
}

}  // namespace fo
