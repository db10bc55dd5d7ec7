/*
 * Implements the concrete controls on the component model. Each constructor publishes its
 * properties as getter and setter lambdas capturing this, and most setters go through Assign so
 * that listeners hear real changes. Handlers such as OnChange, OnClick and OnResize run from
 * setters only after the value actually changed. Parenting is separate from ownership: SetParent
 * maintains the parent's controls_ list and calls its ControlAdded and ControlRemoved hooks, which
 * TPageControl uses to keep its pages and active index consistent. TSpinEdit rounds and clamps its
 * value, TComboBox ties its text to the selection in drop-down-list style, and TTimer runs a
 * TqorTimerEx only while it has something to do.
 */
#include "ui/model/controls.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "support/timing/timer_ex.h"

namespace fo {
namespace {

// Adapts typed accessors to EnumerationProperty, which works in int: the getter casts E to int and
// the setter casts the incoming int back to E unchecked.
template <typename E>
Property EnumProperty(std::vector<std::string> names, std::function<E()> get,
                      std::function<void(E)> set) {
  return EnumerationProperty(
      std::move(names), [get = std::move(get)] { return static_cast<int>(get()); },
      [set = std::move(set)](int v) { set(static_cast<E>(v)); });
}

}  // namespace

// ---- TFont -----------------------------------------------------------------------------------

TFont::TFont(std::function<void()> on_change) : on_change_(std::move(on_change)) {
  // Each font setter compares before assigning and calls Modified only on a change, so writing the
  // same value reports nothing to the owning control.
  AddProperty("Name", StringProperty([this] { return Name; },
                                     [this](const std::string& v) {
                                       // The comma operator puts both the assignment and the
                                       // Modified call under the if.
                                       if (Name != v) Name = v, Modified();
                                     }));
  AddProperty("Size", IntegerProperty([this] { return Size; },
                                      [this](std::int32_t v) { SetSize(v); }));
  AddProperty("Charset", IntegerProperty([this] { return Charset; },
                                         [this](std::int32_t v) { SetCharset(v); }));
  AddProperty("Color", IntegerProperty([this] { return Color; }, [this](std::int32_t v) {
                if (Color != v) Color = v, Modified();
              }));
  AddProperty("Style", IntegerProperty([this] { return Style; }, [this](std::int32_t v) {
                if (Style != v) Style = v, Modified();
              }));
}

void TFont::SetSize(std::int32_t size) {
  if (Size != size) Size = size, Modified();
}
void TFont::SetCharset(std::int32_t charset) {
  if (Charset != charset) Charset = charset, Modified();
}
// Copies all five fields and reports a single change, even when nothing differed, rather than one
// report per field.
void TFont::Assign(const TFont& other) {
  Name = other.Name;
  Size = other.Size;
  Charset = other.Charset;
  Color = other.Color;
  Style = other.Style;
  Modified();
}
// on_change_ may be empty; a control's font gets a callback that reports "Font" through the
// control's Changed.
void TFont::Modified() {
  if (on_change_) on_change_();
}

// ---- TControl --------------------------------------------------------------------------------

TControl::TControl(TComponent* owner, std::string name)
    : TComponent(owner, std::move(name)), font_([this] { Changed("Font"); }) {
  Publish("Left", IntegerProperty([this] { return left_; }, [this](std::int32_t v) { SetLeft(v); }));
  Publish("Top", IntegerProperty([this] { return top_; }, [this](std::int32_t v) { SetTop(v); }));
  Publish("Width",
          IntegerProperty([this] { return width_; }, [this](std::int32_t v) { SetWidth(v); }));
  Publish("Height",
          IntegerProperty([this] { return height_; }, [this](std::int32_t v) { SetHeight(v); }));
  Publish("Hint", StringProperty([this] { return hint_; },
                                 [this](const std::string& v) { SetHint(v); }));
  Publish("Enabled",
          BooleanProperty([this] { return enabled_; }, [this](bool v) { SetEnabled(v); }));
  Publish("Visible",
          BooleanProperty([this] { return visible_; }, [this](bool v) { SetVisible(v); }));
  // Font has no setter: its sub-properties are read and written on the TFont itself, and their
  // changes reach the control's listeners as "Font" through the callback given to font_.
  Publish("Font", ObjectProperty([this] { return &font_; }));
  Publish("ParentFont",
          BooleanProperty([this] { return parent_font_; }, [this](bool v) { SetParentFont(v); }));
  Publish("BiDiMode", EnumProperty<TBiDiMode>(
                          {"bdLeftToRight", "bdRightToLeft", "bdRightToLeftNoAlign",
                           "bdRightToLeftReadingOnly"},
                          [this] { return bidi_mode_; }, [this](TBiDiMode v) { SetBiDiMode(v); }));
  Publish("Align", EnumProperty<TAlign>({"alNone", "alTop", "alBottom", "alLeft", "alRight",
                                         "alClient"},
                                        [this] { return align_; },
                                        [this](TAlign v) { SetAlign(v); }));
  Publish("Anchors", IntegerProperty([this] { return anchors_; },
                                     [this](std::int32_t v) { SetAnchors(v); }));
  Publish("TabOrder", IntegerProperty([this] { return tab_order_; },
                                      [this](std::int32_t v) { SetTabOrder(v); }));
}

// When a parent is destroyed first it has already cleared parent_, so the leave step is then a
// no-op.
TControl::~TControl() { LeaveParent(); }

void TControl::LeaveParent() {
  if (parent_ == nullptr) return;
  // parent_ is cleared before the hook runs, so ControlRemoved sees this control detached. When
  // called from ~TControl the object is only a TControl by then, which is why the hook gets a
  // TControl and TPageControl finds the page by address.
  TWinControl* parent = parent_;
  parent_ = nullptr;
  std::erase(parent->controls_, this);
  parent->ControlRemoved(*this);
}

// Re-parenting to the same parent does nothing. Otherwise the old parent's ControlRemoved runs
// before the new parent's ControlAdded, then "Parent" is reported once. Null just detaches.
void TControl::SetParent(TWinControl* parent) {
  if (parent_ == parent) return;
  LeaveParent();
  parent_ = parent;
  if (parent_ != nullptr) {
    parent_->controls_.push_back(this);
    parent_->ControlAdded(*this);
  }
  Changed("Parent");
}

void TControl::SetLeft(std::int32_t v) { Assign(left_, v, "Left"); }
void TControl::SetTop(std::int32_t v) { Assign(top_, v, "Top"); }
// The early return matters because Assign alone would skip the report, but Resized would still
// fire OnResize for an unchanged width.
void TControl::SetWidth(std::int32_t v) {
  if (width_ == v) return;
  Assign(width_, v, "Width");
  Resized();
}
void TControl::SetHeight(std::int32_t v) {
  if (height_ == v) return;
  Assign(height_, v, "Height");
  Resized();
}
// Each coordinate is set on its own, so listeners can hear up to four changes and OnResize can
// fire twice, once after the width and once after the height.
void TControl::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                         std::int32_t height) {
  SetLeft(left);
  SetTop(top);
  SetWidth(width);
  SetHeight(height);
}
void TControl::Resized() {
  if (OnResize) OnResize(*this);
}

void TControl::SetHint(std::string v) { Assign(hint_, std::move(v), "Hint"); }
void TControl::SetEnabled(bool v) { Assign(enabled_, v, "Enabled"); }
void TControl::SetVisible(bool v) { Assign(visible_, v, "Visible"); }
void TControl::SetParentFont(bool v) { Assign(parent_font_, v, "ParentFont"); }
void TControl::SetBiDiMode(TBiDiMode v) { Assign(bidi_mode_, v, "BiDiMode"); }
void TControl::SetAlign(TAlign v) { Assign(align_, v, "Align"); }
void TControl::SetAnchors(std::int32_t v) { Assign(anchors_, v, "Anchors"); }
void TControl::SetTabOrder(std::int32_t v) { Assign(tab_order_, v, "TabOrder"); }

// The accessors capture the field's address, so the field must live as long as this object. Writes
// through the property call Assign directly, not the subclass's SetCaption.
void TControl::PublishCaption(std::string* field) {
  Publish("Caption", StringProperty([field] { return *field; },
                                    [this, field](const std::string& v) {
                                      Assign(*field, v, "Caption");
                                    }));
}

// Same scheme as PublishCaption, for a subclass's Text field.
void TControl::PublishText(std::string* field) {
  Publish("Text", StringProperty([field] { return *field; }, [this, field](const std::string& v) {
            Assign(*field, v, "Text");
          }));
}

// ---- TWinControl -----------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner, std::string name)
    : TControl(owner, std::move(name)) {
  Publish("BorderWidth", IntegerProperty([this] { return border_width_; },
                                         [this](std::int32_t v) { SetBorderWidth(v); }));
}

TWinControl::~TWinControl() {
  // Children that outlive their parent (owned elsewhere) lose it, without notifications:
  // this control is no longer whole.
  for (TControl* child : controls_) child->parent_ = nullptr;
  controls_.clear();
}

void TWinControl::SetBorderWidth(std::int32_t v) { Assign(border_width_, v, "BorderWidth"); }
// Subtracts the border on both sides and floors at zero: Width 100 with BorderWidth 4 gives 92,
// and Width 6 with BorderWidth 4 gives 0 rather than -2.
std::int32_t TWinControl::ClientWidth() const { return std::max(0, Width() - 2 * border_width_); }
std::int32_t TWinControl::ClientHeight() const {
  return std::max(0, Height() - 2 * border_width_);
}

// ---- TForm -----------------------------------------------------------------------------------

TForm::TForm(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  PublishCaption(&caption_);
  Publish("ModalResult", IntegerProperty([this] { return modal_result_; },
                                         [this](std::int32_t v) { SetModalResult(v); }));
  Publish("HelpFile", StringProperty([this] { return help_file_; },
                                     [this](const std::string& v) { SetHelpFile(v); }));
  Publish("KeyPreview",
          BooleanProperty([this] { return key_preview_; }, [this](bool v) { SetKeyPreview(v); }));
}

void TForm::SetCaption(std::string v) { Assign(caption_, std::move(v), "Caption"); }
void TForm::SetModalResult(std::int32_t v) { Assign(modal_result_, v, "ModalResult"); }
void TForm::SetHelpFile(std::string v) { Assign(help_file_, std::move(v), "HelpFile"); }
void TForm::SetKeyPreview(bool v) { Assign(key_preview_, v, "KeyPreview"); }

// ModalResult is set and reported first, so OnClose already sees the new result.
void TForm::Close(std::int32_t result) {
  SetModalResult(result);
  if (OnClose) OnClose(*this);
}

// ---- TPanel ----------------------------------------------------------------------------------

TPanel::TPanel(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  PublishCaption(&caption_);
}
void TPanel::SetCaption(std::string v) { Assign(caption_, std::move(v), "Caption"); }

// ---- TPageControl and TTabSheet --------------------------------------------------------------

TPageControl::TPageControl(TComponent* owner, std::string name)
    : TWinControl(owner, std::move(name)) {
  Publish("ActivePageIndex", IntegerProperty([this] { return active_; },
                                             [this](std::int32_t v) { SetActivePageIndex(v); }));
}

// active_ is -1 for no page, otherwise an index into pages_ that ControlRemoved keeps pointing at
// the same page.
TTabSheet* TPageControl::ActivePage() const {
  return active_ < 0 ? nullptr : pages_[static_cast<size_t>(active_)];
}

// With three pages, -1 to 2 are accepted and 3 throws std::out_of_range. TabVisible is not
// consulted here.
void TPageControl::SetActivePageIndex(std::int32_t index) {
  if (index < -1 || index >= PageCount()) throw std::out_of_range("Page index out of range");
  Assign(active_, index, "ActivePageIndex");
}

// A page not in the list, including null, maps to -1 and clears the selection.
void TPageControl::SetActivePage(TTabSheet* page) {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  SetActivePageIndex(it == pages_.end() ? -1 : static_cast<std::int32_t>(it - pages_.begin()));
}

// Only TTabSheet children become pages, appended in the order they were parented. The first
// visible page added while none is active becomes active.
void TPageControl::ControlAdded(TControl& control) {
  if (auto* page = dynamic_cast<TTabSheet*>(&control)) {
    pages_.push_back(page);
    if (active_ < 0 && page->TabVisible()) SetActivePageIndex(PageCount() - 1);
  }
}

// The active page is remembered before erasing because removing an earlier page shifts later
// indices down. Example: pages A, B, C with C active at 2; removing A leaves B, C, and
// SetActivePage moves the index to 1. Removing the active page itself leaves no page active, with
// one "ActivePageIndex" report.
void TPageControl::ControlRemoved(TControl& control) {
  auto it = std::find(pages_.begin(), pages_.end(), &control);
  if (it == pages_.end()) return;
  const auto index = static_cast<std::int32_t>(it - pages_.begin());
  TTabSheet* active = ActivePage();
  pages_.erase(it);
  if (index == active_) {
    active_ = -1;
    Changed("ActivePageIndex");
  } else if (active != nullptr) {
    SetActivePage(active);
  }
}

// When the active page is hidden, the first visible page after it wins, else the nearest visible
// one before it, else none. Example: page 1 active and hidden, page 2 hidden, page 3 visible: page
// 3 becomes active.
void TPageControl::TabHidden(TTabSheet& page) {
  if (ActivePage() != &page) return;
  const auto index = static_cast<size_t>(active_);
  for (size_t i = index + 1; i < pages_.size(); ++i) {
    if (pages_[i]->TabVisible()) return SetActivePageIndex(static_cast<std::int32_t>(i));
  }
  // i-- > 0 tests before decrementing, so the body sees index-1 down to 0 and never a wrapped
  // unsigned value.
  for (size_t i = index; i-- > 0;) {
    if (pages_[i]->TabVisible()) return SetActivePageIndex(static_cast<std::int32_t>(i));
  }
  SetActivePageIndex(-1);
}

TTabSheet::TTabSheet(TComponent* owner, std::string name, TPageControl* page_control)
    : TWinControl(owner, std::move(name)) {
  PublishCaption(&caption_);
  Publish("TabVisible",
          BooleanProperty([this] { return tab_visible_; }, [this](bool v) { SetTabVisible(v); }));
  // PageIndex is read-only: no setter is given, and the value is the sheet's position in its page
  // control's list.
  Publish("PageIndex", IntegerProperty([this] { return PageIndex(); }, {}));
  // Parenting comes last, after the sheet's properties are published, so ControlAdded can already
  // read TabVisible.
  if (page_control != nullptr) SetParent(page_control);
}

// The page control is the parent when the parent is one. A sheet parented elsewhere has none, and
// its PageIndex is -1.
TPageControl* TTabSheet::PageControl() const { return dynamic_cast<TPageControl*>(Parent()); }

std::int32_t TTabSheet::PageIndex() const {
  const TPageControl* pc = PageControl();
  if (pc == nullptr) return -1;
  const auto& pages = pc->Pages();
  auto it = std::find(pages.begin(), pages.end(), this);
  return it == pages.end() ? -1 : static_cast<std::int32_t>(it - pages.begin());
}

void TTabSheet::SetCaption(std::string v) { Assign(caption_, std::move(v), "Caption"); }

// The early return keeps the page control from being asked again about an unchanged value. Hiding
// lets it move the selection away; showing activates this page only when nothing is active.
void TTabSheet::SetTabVisible(bool v) {
  if (tab_visible_ == v) return;
  Assign(tab_visible_, v, "TabVisible");
  TPageControl* pc = PageControl();
  if (pc == nullptr) return;
  if (!v) {
    pc->TabHidden(*this);
  } else if (pc->ActivePage() == nullptr) {
    pc->SetActivePage(this);
  }
}

// ---- TLabel, TEdit, TMemo --------------------------------------------------------------------

TLabel::TLabel(TComponent* owner, std::string name) : TControl(owner, std::move(name)) {
  PublishCaption(&caption_);
  Publish("WordWrap",
          BooleanProperty([this] { return word_wrap_; }, [this](bool v) { SetWordWrap(v); }));
  Publish("AutoSize", BooleanProperty([this] { return auto_size_; },
                                      [this](bool v) { Assign(auto_size_, v, "AutoSize"); }));
}
void TLabel::SetCaption(std::string v) { Assign(caption_, std::move(v), "Caption"); }
void TLabel::SetWordWrap(bool v) { Assign(word_wrap_, v, "WordWrap"); }

TEdit::TEdit(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  Publish("Text", StringProperty([this] { return text_; },
                                 [this](const std::string& v) { SetText(v); }));
  Publish("ReadOnly", BooleanProperty([this] { return read_only_; },
                                      [this](bool v) { Assign(read_only_, v, "ReadOnly"); }));
  Publish("MaxLength", IntegerProperty([this] { return max_length_; }, [this](std::int32_t v) {
            Assign(max_length_, v, "MaxLength");
          }));
}
// OnChange runs only on a real change, after listeners have heard "Text"; TCheckBox and TSpinEdit
// follow the same order.
void TEdit::SetText(std::string v) {
  if (text_ == v) return;
  Assign(text_, std::move(v), "Text");
  if (OnChange) OnChange(*this);
}

TMemo::TMemo(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  Publish("Lines", StringListProperty([this] { return lines_; },
                                      [this](const StringList& v) { SetLines(v); }));
  Publish("ScrollBars", EnumProperty<TScrollStyle>(
                            {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"},
                            [this] { return scroll_bars_; },
                            [this](TScrollStyle v) { SetScrollBars(v); }));
  Publish("WordWrap",
          BooleanProperty([this] { return word_wrap_; }, [this](bool v) { SetWordWrap(v); }));
  Publish("ReadOnly", BooleanProperty([this] { return read_only_; },
                                      [this](bool v) { Assign(read_only_, v, "ReadOnly"); }));
}
void TMemo::SetLines(StringList v) { Assign(lines_, std::move(v), "Lines"); }
// There is no comparison here, so "Lines" is reported on every append, even of an empty string.
void TMemo::AddLine(std::string line) {
  lines_.push_back(std::move(line));
  Changed("Lines");
}
void TMemo::SetScrollBars(TScrollStyle v) { Assign(scroll_bars_, v, "ScrollBars"); }
void TMemo::SetWordWrap(bool v) { Assign(word_wrap_, v, "WordWrap"); }

// ---- TCheckBox, TComboBox, TSpinEdit ---------------------------------------------------------

TCheckBox::TCheckBox(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  PublishCaption(&caption_);
  Publish("Checked",
          BooleanProperty([this] { return checked_; }, [this](bool v) { SetChecked(v); }));
}
void TCheckBox::SetCaption(std::string v) { Assign(caption_, std::move(v), "Caption"); }
void TCheckBox::SetChecked(bool v) {
  if (checked_ == v) return;
  Assign(checked_, v, "Checked");
  if (OnClick) OnClick(*this);
}

TComboBox::TComboBox(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  Publish("Items", StringListProperty([this] { return items_; },
                                      [this](const StringList& v) { SetItems(v); }));
  Publish("ItemIndex", IntegerProperty([this] { return item_index_; },
                                       [this](std::int32_t v) { SetItemIndex(v); }));
  Publish("Text", StringProperty([this] { return Text(); },
                                 [this](const std::string& v) { SetText(v); }));
  Publish("Style", EnumProperty<TComboBoxStyle>({"csDropDown", "csSimple", "csDropDownList"},
                                                [this] { return style_; },
                                                [this](TComboBoxStyle v) { SetStyle(v); }));
}

// A shorter list can leave item_index_ past the end, so it is reset to -1. Example: index 4 with a
// new three-item list becomes -1, reporting ItemIndex and Text. An index that is still valid is
// kept.
void TComboBox::SetItems(StringList v) {
  Assign(items_, std::move(v), "Items");
  if (item_index_ >= static_cast<std::int32_t>(items_.size())) SetItemIndex(-1);
}

// Any out-of-range index is turned into -1 before the comparison, so 7 on a three-item list with
// nothing selected changes nothing. A new selection copies its item into text_, and "Text" is
// reported even when deselecting leaves text_ as it was.
void TComboBox::SetItemIndex(std::int32_t v) {
  if (v < 0 || v >= static_cast<std::int32_t>(items_.size())) v = -1;
  if (item_index_ == v) return;
  Assign(item_index_, v, "ItemIndex");
  if (v >= 0) text_ = items_[static_cast<size_t>(v)];
  Changed("Text");
}

// In drop-down-list style the text is always the selected item or empty; in other styles it is the
// free text_.
std::string TComboBox::Text() const {
  if (IsDropDownList()) return item_index_ < 0 ? std::string() : items_[static_cast<size_t>(item_index_)];
  return text_;
}

// In drop-down-list style, text is turned into a selection: an exact, case-sensitive match selects
// that item, and anything else deselects. Only the first of duplicate items can be reached this
// way.
void TComboBox::SetText(std::string v) {
  if (IsDropDownList()) {
    auto it = std::find(items_.begin(), items_.end(), v);
    SetItemIndex(it == items_.end() ? -1 : static_cast<std::int32_t>(it - items_.begin()));
    return;
  }
  Assign(text_, std::move(v), "Text");
}

void TComboBox::SetStyle(TComboBoxStyle v) { Assign(style_, v, "Style"); }

// Unlike SetItemIndex, this fires OnChange even when the index was already selected or was turned
// into -1.
void TComboBox::UserSelect(std::int32_t index) {
  SetItemIndex(index);
  if (OnChange) OnChange(*this);
}

TSpinEdit::TSpinEdit(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  Publish("Value", FloatProperty([this] { return value_; }, [this](double v) { SetValue(v); }));
  Publish("MinValue",
          FloatProperty([this] { return min_value_; }, [this](double v) { SetMinValue(v); }));
  Publish("MaxValue",
          FloatProperty([this] { return max_value_; }, [this](double v) { SetMaxValue(v); }));
  Publish("Increment", FloatProperty([this] { return increment_; },
                                     [this](double v) { Assign(increment_, v, "Increment"); }));
}

// NaN or infinity becomes min_value_, then the value is rounded and clamped to the range; when min
// and max are equal, no clamping happens. Example: min 0 and max 10 turn 3.6 into 4, 12 into 10
// and NaN into 0.
double TSpinEdit::Checked(double v) const {
  if (!std::isfinite(v)) v = min_value_;
  v = std::round(v);
  if (max_value_ != min_value_) v = std::clamp(v, min_value_, max_value_);
  return v;
}

void TSpinEdit::SetValue(double v) {
  v = Checked(v);
  if (value_ == v) return;
  Assign(value_, v, "Value");
  if (OnChange) OnChange(*this);
}
// The current value is checked again against the new range; SetValue reports Value and fires
// OnChange only if that moved it.
void TSpinEdit::SetMinValue(double v) {
  Assign(min_value_, v, "MinValue");
  SetValue(value_);
}
void TSpinEdit::SetMaxValue(double v) {
  Assign(max_value_, v, "MaxValue");
  SetValue(value_);
}

// ---- TButton, TBevel -------------------------------------------------------------------------

TButton::TButton(TComponent* owner, std::string name) : TWinControl(owner, std::move(name)) {
  PublishCaption(&caption_);
  Publish("ModalResult", IntegerProperty([this] { return modal_result_; },
                                         [this](std::int32_t v) { SetModalResult(v); }));
  Publish("Default", BooleanProperty([this] { return default_; }, [this](bool v) { SetDefault(v); }));
  Publish("Cancel", BooleanProperty([this] { return cancel_; }, [this](bool v) { SetCancel(v); }));
}
void TButton::SetCaption(std::string v) { Assign(caption_, std::move(v), "Caption"); }
void TButton::SetModalResult(std::int32_t v) { Assign(modal_result_, v, "ModalResult"); }
void TButton::SetDefault(bool v) { Assign(default_, v, "Default"); }
void TButton::SetCancel(bool v) { Assign(cancel_, v, "Cancel"); }

// OnClick runs first. A button with a modal result then sets it on the nearest TForm up the parent
// chain, or failing that up the owner chain. For example, a button on a panel on a form sets that
// form's ModalResult.
void TButton::Click() {
  if (OnClick) OnClick(*this);
  if (modal_result_ == mrNone) return;
  TForm* form = nullptr;
  for (TControl* c = Parent(); c != nullptr && form == nullptr; c = c->Parent()) {
    form = dynamic_cast<TForm*>(c);
  }
  if (form == nullptr) form = FindOwnerOfType<TForm>(Owner());
  if (form != nullptr) form->SetModalResult(modal_result_);
}

TBevel::TBevel(TComponent* owner, std::string name) : TControl(owner, std::move(name)) {
  Publish("Shape", EnumProperty<TBevelShape>({"bsBox", "bsFrame", "bsTopLine", "bsBottomLine",
                                              "bsLeftLine", "bsRightLine", "bsSpacer"},
                                             [this] { return shape_; },
                                             [this](TBevelShape v) { SetShape(v); }));
}
void TBevel::SetShape(TBevelShape v) { Assign(shape_, v, "Shape"); }

// ---- TTimer ----------------------------------------------------------------------------------

TTimer::TTimer(TComponent* owner, std::string name) : TComponent(owner, std::move(name)) {
  Publish("Enabled",
          BooleanProperty([this] { return enabled_; }, [this](bool v) { SetEnabled(v); }));
  // Exposed as a 64-bit integer so that every uint32_t value fits; negatives and values above
  // UINT32_MAX throw std::out_of_range before the cast.
  Publish("Interval", Integer64Property([this] { return std::int64_t{interval_}; },
                                        [this](std::int64_t v) {
                                          if (v < 0 || v > UINT32_MAX) {
                                            throw std::out_of_range("Interval out of range");
                                          }
                                          SetInterval(static_cast<std::uint32_t>(v));
                                        }));
}

TTimer::~TTimer() = default;

// Each of these setters runs Update even when Assign found no change.
void TTimer::SetEnabled(bool v) {
  Assign(enabled_, v, "Enabled");
  Update();
}
void TTimer::SetInterval(std::uint32_t v) {
  Assign(interval_, v, "Interval");
  Update();
}
void TTimer::SetOnTimer(std::function<void(TTimer&)> handler) {
  on_timer_ = std::move(handler);
  Update();
}
void TTimer::Tick() {
  if (on_timer_) on_timer_(*this);
}

// The timer runs only when the component is enabled, the interval is non-zero and a handler is
// set; otherwise an existing timer is disabled but kept. It is created on first need, owned by
// timer_, and given the interval again each time before it is enabled.
void TTimer::Update() {
  const bool run = enabled_ && interval_ > 0 && on_timer_;
  if (!run) {
    if (timer_) timer_->SetEnabled(false);
    return;
  }
  if (!timer_) {
    timer_ = std::make_unique<TqorTimerEx>();
    timer_->SetOnTimer([this](TqorTimerEx&) { Tick(); });
  }
  timer_->SetInterval(interval_);
  timer_->SetEnabled(true);
}

}  // namespace fo
