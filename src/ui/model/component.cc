/*
 * Implements the component tree. A component registers with its owner when built and publishes
 * Name, Tag and HelpContext. When destroyed it deletes its own children and then leaves its owner.
 * Property and child lookups compare names ignoring letter case. Setters go through Assign, whose
 * Changed call walks from the component up its owner chain, so listeners on any ancestor hear the
 * change with the original component as the source.
 */
#include "ui/model/component.h"

#include <algorithm>
#include <cctype>

namespace fo {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // Lengths are checked first, then each character pair is compared lower-cased, so "caption"
  // matches "Caption" but not "Captions". The cast to unsigned char keeps std::tolower defined for
  // bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

TComponent::TComponent(TComponent* owner, std::string name)
    : owner_(owner), name_(std::move(name)) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
  Publish("Name", StringProperty([this] { return name_; },
                                 [this](const std::string& v) { SetName(v); }));
  Publish("Tag", IntegerProperty([this] { return tag_; }, [this](std::int32_t v) { SetTag(v); }));
  Publish("HelpContext", IntegerProperty([this] { return help_context_; },
                                         [this](std::int32_t v) { SetHelpContext(v); }));
}

TComponent::~TComponent() {
  for (ComponentListener* listener : std::vector<ComponentListener*>(listeners_)) {
    listener->ComponentDestroying(*this);
  }
  while (!components_.empty()) delete components_.back();  // each child leaves the list
  if (owner_ != nullptr) std::erase(owner_->components_, this);
}

void TComponent::SetName(std::string name) { Assign(name_, std::move(name), "Name"); }
void TComponent::SetTag(std::int32_t tag) { Assign(tag_, tag, "Tag"); }
void TComponent::SetHelpContext(std::int32_t context) {
  Assign(help_context_, context, "HelpContext");
}

std::optional<Property> TComponent::FindProperty(std::string_view name) {
  for (const auto& [published, property] : properties_) {
    if (SameName(published, name)) return property;
  }
  return std::nullopt;
}

TComponent* TComponent::FindComponent(std::string_view name) {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameName(c->Name(), name)) return c;
  }
  return nullptr;
}

std::vector<std::string> TComponent::PropertyNames() const {
  std::vector<std::string> names;
  names.reserve(properties_.size());
  for (const auto& entry : properties_) names.push_back(entry.first);
  return names;
}

void TComponent::AddListener(ComponentListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void TComponent::RemoveListener(ComponentListener* listener) { std::erase(listeners_, listener); }

void TComponent::Publish(std::string name, Property property) {
  for (auto& entry : properties_) {
    // Publishing a name again, in any letter case, swaps only the accessor in place, keeping the
    // first spelling and its position in PropertyNames.
    if (SameName(entry.first, name)) {
      entry.second = std::move(property);
      return;
    }
  }
  properties_.emplace_back(std::move(name), std::move(property));
}

void TComponent::Changed(std::string_view property) {
  // Example: an edit owned by a panel owned by a form reports "Text" to the edit's, the panel's
  // and the form's listeners, each time with the edit as the source.
  for (TComponent* c = this; c != nullptr; c = c->owner_) c->Notify(*this, property);
}

void TComponent::Notify(TComponent& source, std::string_view property) {
  // A copy: a listener may remove itself while it is told.
  for (ComponentListener* listener : std::vector<ComponentListener*>(listeners_)) {
    listener->PropertyChanged(source, property);
  }
}

}  // namespace fo
