// The headless component model: named components with a tag, a help context and an owner
// that owns them in creation order, whose properties are read and written by name through
// the PropertyObject interface of the settings storage. Dialogs, their controls, the
// plug-in module and its message table are components; the translator, the binding rows and
// a renderer all work on this one model, which needs no display.
#ifndef FO_UI_MODEL_COMPONENT_H
#define FO_UI_MODEL_COMPONENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/settings/property_object.h"

namespace fo {

class TComponent;

// Told about changes of a component's properties. A listener added to a component hears the
// changes of that component and of every component it owns (directly or further down), so
// one listener on a form keeps a renderer in step with all of its controls. Called in the
// thread that made the change, after the value changed.
class ComponentListener {
 public:
  virtual ~ComponentListener() = default;
  // `property` is the published name ("Caption", "Checked", "Font", ...).
  virtual void PropertyChanged(TComponent& component, std::string_view property) = 0;
  // The component is being destroyed: only its TComponent part (name, tag, owner) may still
  // be used; the owned components still exist.
  virtual void ComponentDestroying(TComponent& /*component*/) {}
};

// A named component. An owner owns its components in creation order and destroys them, last
// created first, when it is destroyed; a component destroyed before its owner leaves the
// owner's list. Properties are published by the class under their names (letter case
// ignored when looked up) and read and written through FindProperty. Not thread-safe: one
// thread (the dialog's) uses a component tree.
class TComponent : public PropertyObject {
 public:
  // Creates the component and appends it to owner's components (owner may be null).
  explicit TComponent(TComponent* owner, std::string name = {});
  // Tells the listeners, destroys the owned components (last first), leaves the owner.
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The class name the translator's side files and custom translators see ("TEdit").
  virtual std::string_view ClassName() const { return "TComponent"; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name);
  std::int32_t Tag() const { return tag_; }
  void SetTag(std::int32_t tag);
  std::int32_t HelpContext() const { return help_context_; }
  void SetHelpContext(std::int32_t context);

  TComponent* Owner() const { return owner_; }
  // The owned components in creation order. The pointers stay owned by this component.
  const std::vector<TComponent*>& Components() const { return components_; }

  // Creates a component of type T owned by this one (T's constructor takes the owner first).
  // The returned reference is owned by this component.
  template <typename T, typename... Args>
  T& Create(Args&&... args) {
    return *new T(this, std::forward<Args>(args)...);
  }

  // PropertyObject: the published property of that name, nullopt when there is none. The
  // Property refers to this component and must not outlive it. Its setter throws
  // std::bad_variant_access for a value of the wrong kind and std::out_of_range for an
  // enumeration or integer out of range.
  std::optional<Property> FindProperty(std::string_view name) override;
  // PropertyObject: the owned component of that name (letter case ignored), searched among
  // the direct components only; nullptr when none.
  TComponent* FindComponent(std::string_view name) override;
  // The published property names in publication order.
  std::vector<std::string> PropertyNames() const;

  // The listener is not owned; remove it before destroying it. Adding one twice is ignored.
  void AddListener(ComponentListener* listener);
  void RemoveListener(ComponentListener* listener);

 protected:
  // Publishes (or replaces) a property. The accessors normally capture `this`.
  void Publish(std::string name, Property property);
  // Tells the listeners of this component and of its owners that `property` changed.
  void Changed(std::string_view property);
  // Assigns value to field and reports the change; no report when the value is the same.
  template <typename T>
  void Assign(T& field, T value, std::string_view property) {
    if (field == value) return;
    field = std::move(value);
    Changed(property);
  }

 private:
  void Notify(TComponent& source, std::string_view property);

  TComponent* owner_;
  std::string name_;
  std::int32_t tag_ = 0;
  std::int32_t help_context_ = 0;
  std::vector<TComponent*> components_;
  std::vector<std::pair<std::string, Property>> properties_;
  std::vector<ComponentListener*> listeners_;
};

// A collection property's value (published as an object property): items with properties of
// their own, which the translator translates item by item.
class TCollection : public PropertyObject {
 public:
  virtual std::size_t Count() const = 0;
  // The item at index (< Count()); owned by the collection.
  virtual PropertyObject& Item(std::size_t index) = 0;
  std::optional<Property> FindProperty(std::string_view /*name*/) override { return std::nullopt; }
};

// The first component of type T in the owner chain of component (component itself
// included), nullptr when none.
template <typename T>
T* FindOwnerOfType(TComponent* component) {
  for (TComponent* c = component; c != nullptr; c = c->Owner()) {
    if (auto* found = dynamic_cast<T*>(c)) return found;
  }
  return nullptr;
}

}  // namespace fo

#endif  // FO_UI_MODEL_COMPONENT_H
