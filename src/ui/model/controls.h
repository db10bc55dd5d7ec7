// The controls of the headless component model: form, panel, page control with pages,
// label, edit box, memo, check box, drop-down list, spin box, button, bevel and timer.
//
// Every control is a TComponent: its owner (normally the form) destroys it; its parent (a
// windowed control) only places it. Values are published under the property names below and
// every change is reported to the listeners (component.h), which is how a renderer keeps
// its widgets in step. Texts are byte strings of the system code page. One thread (the
// dialog's) uses a control tree.
#ifndef FO_UI_MODEL_CONTROLS_H
#define FO_UI_MODEL_CONTROLS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/component.h"

namespace fo {

class TqorTimerEx;
class TWinControl;
class TForm;

// Modal results of forms and buttons.
enum TModalResult : std::int32_t { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Font character sets the translator sets.
inline constexpr std::int32_t kDefaultCharset = 1;
inline constexpr std::int32_t kSymbolCharset = 2;

enum class TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
// Anchor bits.
enum TAnchor : std::int32_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// A control's font. Published properties: Name, Size, Charset, Color, Style (bits: 1 bold,
// 2 italic, 4 underline, 8 strike-out). A change is reported by the control as "Font".
class TFont : public PropertyTable {
 public:
  explicit TFont(std::function<void()> on_change = {});
  std::string Name = "MS Sans Serif";
  std::int32_t Size = 8;
  std::int32_t Charset = kDefaultCharset;
  std::int32_t Color = 0;
  std::int32_t Style = 0;

  void SetSize(std::int32_t size);
  void SetCharset(std::int32_t charset);
  // Copies every value of other and reports one change.
  void Assign(const TFont& other);

 private:
  void Modified();
  std::function<void()> on_change_;
};

// A visible element. Published: Left, Top, Width, Height, Hint, Enabled, Visible, Font,
// ParentFont, BiDiMode, Align, Anchors, TabOrder (plus Name, Tag, HelpContext).
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner, std::string name = {});
  ~TControl() override;
  std::string_view ClassName() const override { return "TControl"; }
  // True for controls that can hold other controls and take the focus.
  virtual bool IsWindowed() const { return false; }

  TWinControl* Parent() const { return parent_; }
  // Moves the control to the end of parent's controls (null: no parent).
  void SetParent(TWinControl* parent);

  std::int32_t Left() const { return left_; }
  std::int32_t Top() const { return top_; }
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  void SetLeft(std::int32_t v);
  void SetTop(std::int32_t v);
  // A change of Width or Height runs OnResize after the listeners were told.
  void SetWidth(std::int32_t v);
  void SetHeight(std::int32_t v);
  void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);

  const std::string& Hint() const { return hint_; }
  void SetHint(std::string v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  TFont& Font() { return font_; }
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool v);
  TBiDiMode BiDiMode() const { return bidi_mode_; }
  void SetBiDiMode(TBiDiMode v);
  TAlign Align() const { return align_; }
  void SetAlign(TAlign v);
  std::int32_t Anchors() const { return anchors_; }
  void SetAnchors(std::int32_t v);
  std::int32_t TabOrder() const { return tab_order_; }
  void SetTabOrder(std::int32_t v);

  // Runs after a change of Width or Height (the dialog frame lays out button panels here).
  std::function<void(TControl&)> OnResize;

 protected:
  // Publishes "Caption" over the given text field.
  void PublishCaption(std::string* field);
  // Publishes "Text" over the given text field.
  void PublishText(std::string* field);

 private:
  void Resized();
  // Leaves the parent without reporting a change (also used while being destroyed).
  void LeaveParent();

  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  std::int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::string hint_;
  bool enabled_ = true;
  bool visible_ = true;
  TFont font_;
  bool parent_font_ = true;
  TBiDiMode bidi_mode_ = TBiDiMode::bdLeftToRight;
  TAlign align_ = TAlign::alNone;
  std::int32_t anchors_ = akLeft | akTop;
  std::int32_t tab_order_ = 0;
};

// A control that holds other controls. Published in addition: BorderWidth.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner, std::string name = {});
  ~TWinControl() override;
  std::string_view ClassName() const override { return "TWinControl"; }
  bool IsWindowed() const override { return true; }

  // The child controls in the order they were parented (not owned).
  const std::vector<TControl*>& Controls() const { return controls_; }
  std::int32_t BorderWidth() const { return border_width_; }
  void SetBorderWidth(std::int32_t v);
  // The inner size: Width or Height less the border on both sides (never below 0).
  std::int32_t ClientWidth() const;
  std::int32_t ClientHeight() const;

 protected:
  virtual void ControlAdded(TControl& /*control*/) {}
  virtual void ControlRemoved(TControl& /*control*/) {}

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
  std::int32_t border_width_ = 0;
};

// A top-level window. Published: Caption, ModalResult, HelpFile, KeyPreview.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TForm"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string v);
  std::int32_t ModalResult() const { return modal_result_; }
  // A modal loop ends when the result becomes non-zero.
  void SetModalResult(std::int32_t v);
  const std::string& HelpFile() const { return help_file_; }
  void SetHelpFile(std::string v);
  bool KeyPreview() const { return key_preview_; }
  void SetKeyPreview(bool v);

  // Ends the dialog with result: sets ModalResult, then runs OnClose. Exceptions of OnClose
  // propagate to the caller.
  void Close(std::int32_t result);
  // Runs when the dialog closes (the dialog frame stores the bound values here).
  std::function<void(TForm&)> OnClose;

 private:
  std::string caption_;
  std::int32_t modal_result_ = mrNone;
  std::string help_file_;
  bool key_preview_ = false;
};

// A panel. Published: Caption.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TPanel"; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string v);

 private:
  std::string caption_;
};

class TTabSheet;

// A page control. Its pages are the tab sheets parented to it, in order. Published:
// ActivePageIndex (-1: none).
class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TPageControl"; }

  const std::vector<TTabSheet*>& Pages() const { return pages_; }
  std::int32_t PageCount() const { return static_cast<std::int32_t>(pages_.size()); }
  std::int32_t ActivePageIndex() const { return active_; }
  TTabSheet* ActivePage() const;
  // Shows the page at index; -1 shows none. Throws std::out_of_range for another index.
  void SetActivePageIndex(std::int32_t index);
  void SetActivePage(TTabSheet* page);

 protected:
  void ControlAdded(TControl& control) override;
  void ControlRemoved(TControl& control) override;

 private:
  friend class TTabSheet;
  // The page at index lost its tab: another visible page becomes active.
  void TabHidden(TTabSheet& page);

  std::vector<TTabSheet*> pages_;
  std::int32_t active_ = -1;
};

// A page of a page control. Published: Caption, TabVisible, PageIndex (read-only). A page
// whose tab is hidden keeps its controls and values; when it was the active page, the next
// page with a visible tab (else the previous one) becomes active.
class TTabSheet : public TWinControl {
 public:
  // Creates the page and appends it to page_control (which may be null).
  TTabSheet(TComponent* owner, std::string name = {}, TPageControl* page_control = nullptr);
  std::string_view ClassName() const override { return "TTabSheet"; }

  TPageControl* PageControl() const;
  std::int32_t PageIndex() const;
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string v);
  bool TabVisible() const { return tab_visible_; }
  void SetTabVisible(bool v);

 private:
  std::string caption_;
  bool tab_visible_ = true;
};

// A text label. Published: Caption, WordWrap, AutoSize.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TLabel"; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string v);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool v);

 private:
  std::string caption_;
  bool word_wrap_ = false;
  bool auto_size_ = true;
};

// A one-line edit box. Published: Text, ReadOnly, MaxLength.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TEdit"; }
  const std::string& Text() const { return text_; }
  // Runs OnChange after a change.
  void SetText(std::string v);
  std::function<void(TEdit&)> OnChange;

 private:
  std::string text_;
  bool read_only_ = false;
  std::int32_t max_length_ = 0;
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line edit box. Published: Lines, ScrollBars, WordWrap, ReadOnly.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TMemo"; }
  const StringList& Lines() const { return lines_; }
  void SetLines(StringList v);
  void AddLine(std::string line);
  TScrollStyle ScrollBars() const { return scroll_bars_; }
  void SetScrollBars(TScrollStyle v);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool v);

 private:
  StringList lines_;
  TScrollStyle scroll_bars_ = TScrollStyle::ssNone;
  bool word_wrap_ = true;
  bool read_only_ = false;
};

// A check box. Published: Caption, Checked. OnClick runs after every change of Checked, by
// the user or by code (so loading stored values keeps dependent controls in step).
class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TCheckBox"; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string v);
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  // A user's click: toggles Checked (which runs OnClick).
  void Click() { SetChecked(!checked_); }
  std::function<void(TCheckBox&)> OnClick;

 private:
  std::string caption_;
  bool checked_ = false;
};

enum class TComboBoxStyle { csDropDown, csSimple, csDropDownList };

// A combo box; with csDropDownList a drop-down list whose Text is the selected item.
// Published: Items, ItemIndex, Text, Style. OnChange runs for a user's selection only
// (UserSelect), not when code sets ItemIndex.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TComboBox"; }
  const StringList& Items() const { return items_; }
  // Replaces the items; a selection that no longer exists is cleared.
  void SetItems(StringList v);
  std::int32_t ItemIndex() const { return item_index_; }
  // Selects an item; an index outside the items selects none (-1).
  void SetItemIndex(std::int32_t v);
  // The selected item's text for a drop-down list, else the typed text.
  std::string Text() const;
  // A drop-down list selects the first item equal to v (none when there is none); other
  // styles take the text as typed.
  void SetText(std::string v);
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle v);
  bool IsDropDownList() const { return style_ == TComboBoxStyle::csDropDownList; }
  // A user's selection: sets ItemIndex, then runs OnChange.
  void UserSelect(std::int32_t index);
  std::function<void(TComboBox&)> OnChange;

 private:
  StringList items_;
  std::int32_t item_index_ = -1;
  std::string text_;
  TComboBoxStyle style_ = TComboBoxStyle::csDropDown;
};

// A spin box over whole numbers (held as a double so that it reaches beyond 32 bits).
// Published: Value, MinValue, MaxValue (floating point), Increment. When MaxValue differs
// from MinValue, Value is kept between them; every Value is rounded to a whole number.
class TSpinEdit : public TWinControl {
 public:
  explicit TSpinEdit(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TSpinEdit"; }
  double Value() const { return value_; }
  // Runs OnChange after a change.
  void SetValue(double v);
  double MinValue() const { return min_value_; }
  double MaxValue() const { return max_value_; }
  // Changing a limit re-checks Value.
  void SetMinValue(double v);
  void SetMaxValue(double v);
  std::function<void(TSpinEdit&)> OnChange;

 private:
  double Checked(double v) const;
  double value_ = 0;
  double min_value_ = 0;
  double max_value_ = 0;
  double increment_ = 1;
};

// A push button. Published: Caption, ModalResult, Default, Cancel.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TButton"; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string v);
  std::int32_t ModalResult() const { return modal_result_; }
  void SetModalResult(std::int32_t v);
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v);
  // A user's click: runs OnClick, then, for a button with a modal result, gives that result
  // to the form it sits on (its first TForm parent, else its first TForm owner).
  void Click();
  std::function<void(TButton&)> OnClick;

 private:
  std::string caption_;
  std::int32_t modal_result_ = mrNone;
  bool default_ = false;
  bool cancel_ = false;
};

enum class TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine,
                         bsSpacer };

// A bevel (a line or frame). Published: Shape.
class TBevel : public TControl {
 public:
  explicit TBevel(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TBevel"; }
  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape v);

 private:
  TBevelShape shape_ = TBevelShape::bsBox;
};

// A timer component. Published: Enabled, Interval (ms). While Enabled, Interval > 0 and
// OnTimer is set, it ticks in the thread that switched it on, when that thread processes its
// platform messages (a dialog's modal loop does). Tick() runs OnTimer directly.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner, std::string name = {});
  ~TTimer() override;
  std::string_view ClassName() const override { return "TTimer"; }
  bool Enabled() const { return enabled_; }
  // Throws std::runtime_error when the platform timer cannot be created.
  void SetEnabled(bool v);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t v);
  void SetOnTimer(std::function<void(TTimer&)> handler);
  // Runs OnTimer once, now (exceptions propagate).
  void Tick();

 private:
  void Update();
  bool enabled_ = true;
  std::uint32_t interval_ = 1000;
  std::function<void(TTimer&)> on_timer_;
  std::unique_ptr<TqorTimerEx> timer_;
};

}  // namespace fo

#endif  // FO_UI_MODEL_CONTROLS_H
