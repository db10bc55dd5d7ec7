/*
 * Mirrors a headless form as a flat list of view nodes and carries changes both ways. The
 * constructor walks the control tree depth first and records each control at the same index in
 * controls_ and nodes_, with its id in ids_; a parent therefore always has a smaller id than its
 * children. A property change of a known control rebuilds its node and passes it to the attached
 * view through NodeChanged. User events come back by node id, are checked against the control's
 * type and applied through the control's own setters, so its handlers run. A destroyed control's
 * slot is emptied, so later events for it do nothing.
 */
#include "ui/dialog/view_bridge.h"

#include <exception>

#include "ui/dialog/cfg_func.h"

namespace fo {

using ui::NodeKind;
using ui::ViewNode;

namespace {

// The first matching type wins, so a control that matches several casts gets the kind tested
// earliest. Any other control is described as a panel.
NodeKind KindOf(const TControl& c) {
  if (dynamic_cast<const TForm*>(&c)) return NodeKind::kForm;
  if (dynamic_cast<const TPageControl*>(&c)) return NodeKind::kPageControl;
  if (dynamic_cast<const TTabSheet*>(&c)) return NodeKind::kTabSheet;
  if (dynamic_cast<const TEdit*>(&c)) return NodeKind::kEdit;
  if (dynamic_cast<const TMemo*>(&c)) return NodeKind::kMemo;
  if (dynamic_cast<const TCheckBox*>(&c)) return NodeKind::kCheckBox;
  if (dynamic_cast<const TComboBox*>(&c)) return NodeKind::kComboBox;
  if (dynamic_cast<const TSpinEdit*>(&c)) return NodeKind::kSpinEdit;
  if (dynamic_cast<const TButton*>(&c)) return NodeKind::kButton;
  if (dynamic_cast<const TBevel*>(&c)) return NodeKind::kBevel;
  if (dynamic_cast<const TLabel*>(&c)) return NodeKind::kLabel;
  return NodeKind::kPanel;  // a panel, or any other container
}

// The casts are independent: a control matching several types gets each one's fields in this
// order, and later ones overwrite text.
void DescribeValues(TControl& c, ViewNode& n) {
  if (auto* form = dynamic_cast<TForm*>(&c)) n.text = form->Caption();
  if (auto* panel = dynamic_cast<TPanel*>(&c)) n.text = panel->Caption();
  if (auto* label = dynamic_cast<TLabel*>(&c)) {
    n.text = label->Caption();
    n.word_wrap = label->WordWrap();
  }
  if (auto* edit = dynamic_cast<TEdit*>(&c)) n.text = edit->Text();
  if (auto* memo = dynamic_cast<TMemo*>(&c)) {
    n.lines = memo->Lines();
    n.word_wrap = memo->WordWrap();
  }
  if (auto* box = dynamic_cast<TCheckBox*>(&c)) {
    n.text = box->Caption();
    n.checked = box->Checked();
  }
  if (auto* combo = dynamic_cast<TComboBox*>(&c)) {
    n.lines = combo->Items();
    n.index = combo->ItemIndex();
    n.text = combo->Text();
  }
  if (auto* spin = dynamic_cast<TSpinEdit*>(&c)) {
    n.value = spin->Value();
    n.min_value = spin->MinValue();
    n.max_value = spin->MaxValue();
  }
  if (auto* button = dynamic_cast<TButton*>(&c)) {
    n.text = button->Caption();
    n.is_default = button->Default();
    n.is_cancel = button->Cancel();
  }
  if (auto* page = dynamic_cast<TTabSheet*>(&c)) {
    n.text = page->Caption();
    // A tab sheet counts as shown only when both its tab and the sheet itself are visible.
    n.visible = page->TabVisible() && page->Visible();
  }
  if (auto* pages = dynamic_cast<TPageControl*>(&c)) n.index = pages->ActivePageIndex();
}

}  // namespace

TDialogViewBridge::TDialogViewBridge(TForm& form, bool fixed_height)
    : form_(&form), fixed_height_(fixed_height), min_width_(form.Width()) {
  // The form gets id 0 and parent -1.
  Add(form, -1);
}

TDialogViewBridge::~TDialogViewBridge() {
  if (form_ != nullptr) form_->RemoveListener(this);
}

void TDialogViewBridge::Add(TControl& control, std::int32_t parent) {
  // Ids are handed out in visiting order, so a node id is also its index in controls_ and nodes_.
  const auto id = static_cast<std::int32_t>(controls_.size());
  controls_.push_back(&control);
  ids_[&control] = id;
  // A placeholder holding the parent goes in first, because Describe reads the node's parent from
  // nodes_[id].
  nodes_.push_back(ViewNode{});
  nodes_.back().parent = parent;
  nodes_[static_cast<size_t>(id)] = Describe(id);
  if (auto* container = dynamic_cast<TWinControl*>(&control)) {
    // Walks a copy of the child list. Each child's subtree follows its parent and the subtrees of
    // earlier siblings.
    for (TControl* child : std::vector<TControl*>(container->Controls())) Add(*child, id);
  }
}

// Builds the node from the control's current values. The parent is the only field kept from the
// stored node.
ViewNode TDialogViewBridge::Describe(std::int32_t id) const {
  TControl& c = *controls_[static_cast<size_t>(id)];
  ViewNode n;
  n.id = id;
  n.parent = nodes_[static_cast<size_t>(id)].parent;
  n.kind = KindOf(c);
  n.name = c.Name();
  n.left = c.Left();
  n.top = c.Top();
  n.width = c.Width();
  n.height = c.Height();
  if (auto* container = dynamic_cast<TWinControl*>(&c)) n.border = container->BorderWidth();
  n.visible = c.Visible();
  n.enabled = c.Enabled();
  n.hint = c.Hint();
  n.help_context = c.HelpContext();
  DescribeValues(c, n);
  if (n.kind == NodeKind::kForm) {
    n.min_width = min_width_;
    // With fixed_height, the form's minimum and maximum height are both its current height; 0
    // leaves the height free. Example: height 300 gives min_height 300 and max_height 300.
    n.min_height = fixed_height_ ? c.Height() : 0;
    n.max_height = fixed_height_ ? c.Height() : 0;
  }
  return n;
}

TControl* TDialogViewBridge::ControlOf(std::int32_t id) const {
  // Also answers nullptr for a destroyed control, whose slot holds null.
  if (id < 0 || static_cast<size_t>(id) >= controls_.size()) return nullptr;
  return controls_[static_cast<size_t>(id)];
}

std::int32_t TDialogViewBridge::IdOf(const TComponent& control) const {
  auto it = ids_.find(&control);
  return it == ids_.end() ? -1 : it->second;
}

void TDialogViewBridge::Refresh(std::int32_t id) {
  // An unknown id (-1 from IdOf) or a destroyed control leaves nothing to refresh. The stored node
  // is updated even before a view is attached, so Nodes() always shows the latest values.
  if (ControlOf(id) == nullptr) return;
  ViewNode node = Describe(id);
  nodes_[static_cast<size_t>(id)] = node;
  if (view_ != nullptr) view_->NodeChanged(node);
}

// The property name is not used: every change redescribes the whole node.
void TDialogViewBridge::PropertyChanged(TComponent& component, std::string_view /*property*/) {
  Refresh(IdOf(component));
}

void TDialogViewBridge::ComponentDestroying(TComponent& component) {
  const std::int32_t id = IdOf(component);
  if (id < 0) return;
  // The slot stays, so later ids keep their meaning; only the mapping is dropped. When the form
  // itself goes, form_ becomes null, and Finished then ends the modal loop.
  controls_[static_cast<size_t>(id)] = nullptr;
  ids_.erase(&component);
  if (&component == form_) form_ = nullptr;
}

template <typename T, typename F>
void TDialogViewBridge::Apply(std::int32_t id, F&& action) {
  // ControlOf answers null for a destroyed or unknown id and dynamic_cast gives null for a control
  // of another type, so such events do nothing.
  auto* control = dynamic_cast<T*>(ControlOf(id));
  if (control == nullptr) return;
  try {
    // Only std::exception is caught. Whatever the handler changed before it threw stays in place.
    action(*control);
  } catch (const std::exception&) {
    // A failing handler leaves the dialog as it is; the user can go on.
  }
}

void TDialogViewBridge::TextChanged(std::int32_t id, const std::string& text) {
  Apply<TEdit>(id, [&](TEdit& c) { c.SetText(text); });
}
void TDialogViewBridge::LinesChanged(std::int32_t id, const std::vector<std::string>& lines) {
  Apply<TMemo>(id, [&](TMemo& c) { c.SetLines(lines); });
}
void TDialogViewBridge::CheckToggled(std::int32_t id, bool checked) {
  Apply<TCheckBox>(id, [&](TCheckBox& c) { c.SetChecked(checked); });
}
void TDialogViewBridge::ItemSelected(std::int32_t id, std::int32_t index) {
  Apply<TComboBox>(id, [&](TComboBox& c) { c.UserSelect(index); });
}
void TDialogViewBridge::ValueChanged(std::int32_t id, double value) {
  Apply<TSpinEdit>(id, [&](TSpinEdit& c) { c.SetValue(value); });
}
void TDialogViewBridge::ButtonClicked(std::int32_t id) {
  Apply<TButton>(id, [](TButton& c) { c.Click(); });
}
void TDialogViewBridge::PageSelected(std::int32_t page_control_id, std::int32_t page_index) {
  Apply<TPageControl>(page_control_id, [&](TPageControl& c) { c.SetActivePageIndex(page_index); });
}

void TDialogViewBridge::FormBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                                   std::int32_t height) {
  // Node 0 is always the form. The reported client-area bounds become the form's bounds.
  Apply<TForm>(0, [&](TForm& c) { c.SetBounds(left, top, width, height); });
}

void TDialogViewBridge::CloseRequested() {
  Apply<TForm>(0, [](TForm& c) {
    // A modal result already set is kept; only a dialog still without one gets mrCancel.
    if (c.ModalResult() == mrNone) c.SetModalResult(mrCancel);
  });
}

void TDialogViewBridge::HelpRequested(std::int32_t id) {
  THtmlHelp* help = THtmlHelp::Active();
  // Without an active help viewer, F1 does nothing.
  if (help == nullptr) return;
  std::int32_t context = 0;
  // Searches from the node up through its parents for the first non-zero help context, then falls
  // back to the form's. Example: an edit with context 0 inside a panel with 120 shows topic 120.
  // With no context anywhere, the contents page opens.
  for (TControl* c = ControlOf(id); c != nullptr && context == 0; c = c->Parent()) {
    context = c->HelpContext();
  }
  if (context == 0 && form_ != nullptr) context = form_->HelpContext();
  if (context != 0) {
    help->ShowContext(context);
  } else {
    help->ShowContents();
  }
}

// A destroyed form also counts as finished, so the modal loop never waits on a form that is gone.
bool TDialogViewBridge::Finished() { return form_ == nullptr || form_->ModalResult() != mrNone; }

}  // namespace fo
