// A small reflection interface: objects whose properties can be found by name, read and
// written. The settings storage binds stored values to such properties by name, so that one
// set of binding rows serves every object that answers the same names (an option object, or a
// dialog whose controls own the same properties).
#ifndef FO_SUPPORT_SETTINGS_PROPERTY_OBJECT_H
#define FO_SUPPORT_SETTINGS_PROPERTY_OBJECT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fo {

class PropertyObject;

using StringList = std::vector<std::string>;

// The value of a variant property: no value at all, an integer, a floating-point number, a
// Boolean or a text.
using VariantValue = std::variant<std::monostate, std::int64_t, double, bool, std::string>;

enum class PropertyKind {
  kInteger,      // value: std::int64_t (a 32- or 64-bit integer, see Property::integer_bits)
  kFloat,        // value: double
  kEnumeration,  // value: std::int64_t, the ordinal of one of Property::value_names
  kString,       // value: std::string (text of the system code page)
  kStringList,   // value: StringList; a setter fills the list in place
  kVariant,      // value: VariantValue
  kObject,       // value: PropertyObject* (not owned), a sub-object such as a font
};

// The value a property getter returns or a setter receives; the alternative is the one that
// belongs to the property's kind (see PropertyKind).
using PropertyValue =
    std::variant<std::int64_t, double, std::string, StringList, VariantValue, PropertyObject*>;

// One property of an object: its kind, its accessors and what the kind needs to describe it.
// The accessors may throw to report a value that cannot be read or assigned.
struct Property {
  PropertyKind kind = PropertyKind::kInteger;
  int integer_bits = 32;                // kInteger: 32 or 64
  std::vector<std::string> value_names; // kEnumeration: the names, in ordinal order
  std::function<PropertyValue()> get;
  std::function<void(const PropertyValue&)> set;  // empty: the property is read-only

  bool writable() const { return static_cast<bool>(set); }
};

// Builders of properties. A pointer variant binds the property to a field the caller owns;
// the field must outlive the property. A setter may be left empty for a read-only property.
Property IntegerProperty(std::function<std::int32_t()> get,
                         std::function<void(std::int32_t)> set);
Property Integer64Property(std::function<std::int64_t()> get,
                           std::function<void(std::int64_t)> set);
Property FloatProperty(std::function<double()> get, std::function<void(double)> set);
Property EnumerationProperty(std::vector<std::string> value_names, std::function<int()> get,
                             std::function<void(int)> set);
// An enumeration with the names "False" and "True".
Property BooleanProperty(std::function<bool()> get, std::function<void(bool)> set);
Property StringProperty(std::function<std::string()> get,
                        std::function<void(const std::string&)> set);
Property StringListProperty(std::function<StringList()> get,
                            std::function<void(const StringList&)> set);
Property VariantProperty(std::function<VariantValue()> get,
                         std::function<void(const VariantValue&)> set);
Property ObjectProperty(std::function<PropertyObject*()> get);

Property IntegerField(std::int32_t* field);
Property Integer64Field(std::int64_t* field);
Property FloatField(double* field);
Property BooleanField(bool* field);
Property StringField(std::string* field);
Property StringListField(StringList* field);
Property VariantField(VariantValue* field);

// An object with named properties and, possibly, named components it owns.
// Used by one thread at a time; the callers of an object decide which.
class PropertyObject {
 public:
  virtual ~PropertyObject() = default;

  // The property of that name (letter case ignored), nullopt when the object has none.
  virtual std::optional<Property> FindProperty(std::string_view name) = 0;

  // The component of that name (letter case ignored) that this object owns, nullptr when it
  // owns none. The object keeps ownership.
  virtual PropertyObject* FindComponent(std::string_view name);

  // True for an object that holds the properties of its would-be components itself, named
  // component, "_" and property ("edtPort_Text" for the path "edtPort.Text"); property paths
  // are then looked up on it with every "." replaced by "_". False by default.
  virtual bool NamesPropertiesByPath() const;
};

// A PropertyObject that answers from tables filled by its owner (usually a derived class in
// its constructor). Names are compared without regard to ASCII letter case.
class PropertyTable : public PropertyObject {
 public:
  std::optional<Property> FindProperty(std::string_view name) override;
  PropertyObject* FindComponent(std::string_view name) override;

  // Adds or replaces a property.
  void AddProperty(std::string name, Property property);
  // Adds or replaces a component; the table does not take ownership, the caller keeps the
  // component alive as long as this table.
  void AddComponent(std::string name, PropertyObject* component);

 private:
  std::vector<std::pair<std::string, Property>> properties_;
  std::vector<std::pair<std::string, PropertyObject*>> components_;
};

// The process-wide list of named top-level components (the application's forms). It may be
// empty. Any thread may call these functions; the list holds pointers it does not own: the
// caller removes a component before destroying it.

// Adds a component under its name (a second component of the same name is found later).
void RegisterTopLevelComponent(std::string name, PropertyObject* component);
// Removes every entry of that component. Unknown components are ignored.
void UnregisterTopLevelComponent(PropertyObject* component);
// The first component of that name (letter case ignored), nullptr when none.
PropertyObject* FindTopLevelComponent(std::string_view name);

}  // namespace fo

#endif  // FO_SUPPORT_SETTINGS_PROPERTY_OBJECT_H
