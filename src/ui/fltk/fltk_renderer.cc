// The renderer module (libfailover-ui.so): shows the headless dialogs with FLTK, which is
// linked into this module alone. The plug-in loads it on the first dialog and talks to it only
// through the abstract classes of ui/dialog/ui_view.h.
#include <X11/Xlib.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Repeat_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/x.H>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "failover/platform.h"
#include "ui/dialog/ui_view.h"

namespace fo::ui {
namespace {

// Point size for the labels and entry text of every widget.
constexpr int kFontSize = 12;
// A period of 0.02 seconds gives about 50 rounds of the thread's message handling per second while
// a dialog is open.
constexpr double kPumpSeconds = 0.02;  // how often the thread's platform messages are handled

// FLTK serves one thread and one modal dialog at a time: set while a view exists.
std::atomic<bool> g_view_exists{false};

// ---- text conversions: the model speaks the system code page, FLTK UTF-8 --------------------

std::u16string ToUtf16(const std::string& text, bool from_utf8) {
  // Converts in two calls: the first, without a buffer, answers the length in UTF-16 units, and
  // the second fills a string of exactly that size. A length of 0 or less, a failed conversion
  // included, yields an empty string.
  auto convert = from_utf8 ? fo_utf8_to_utf16 : fo_mb_to_utf16;
  const long n = convert(text.data(), text.size(), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  convert(text.data(), text.size(), reinterpret_cast<uint16_t*>(out.data()), out.size());
  return out;
}

std::string FromUtf16(const std::u16string& text, bool to_utf8) {
  auto convert = to_utf8 ? fo_utf16_to_utf8 : fo_utf16_to_mb;
  const auto* units = reinterpret_cast<const uint16_t*>(text.data());
  // Uses the same two-call scheme as ToUtf16, sizing the 8-bit result first.
  const long n = convert(units, text.size(), nullptr, 0);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  convert(units, text.size(), out.data(), out.size());
  return out;
}

// Both directions go through UTF-16. Utf8 turns code-page text into UTF-8 for FLTK, and Local
// turns FLTK's UTF-8 back into the code page. Text that fails to convert becomes empty.
std::string Utf8(const std::string& text) { return FromUtf16(ToUtf16(text, false), true); }
std::string Local(const std::string& utf8) { return FromUtf16(ToUtf16(utf8, true), false); }

// A label FLTK draws as it stands: "@" would start a symbol.
std::string LabelText(const std::string& text) {
  std::string out;
  // Each "@" is doubled after the conversion, so "a@b" becomes "a@@b".
  for (char c : Utf8(text)) {
    if (c == '@') out += '@';
    out += c;
  }
  return out;
}

// A menu item label: "/" would make a submenu, "&" a shortcut, "_" a divider, "\" an escape.
std::string MenuText(const std::string& text) {
  std::string out;
  // Starts from LabelText, so "@" is doubled as well. A backslash goes before "/", "\" and "_",
  // and "&" is doubled: "a/b&c" becomes "a\/b&&c".
  for (char c : LabelText(text)) {
    if (c == '/' || c == '\\' || c == '_') out += '\\';
    if (c == '&') out += '&';
    out += c;
  }
  return out;
}

// Joins with "\n" and adds no trailing newline, so an empty list and a list of one empty line both
// give "".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    // Splits on every "\n": "a\nb" gives two lines, and "a\n" gives "a" followed by an empty last
    // line.
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Empty text means no lines rather than one empty line, so an empty list survives a JoinLines
  // and SplitLines round trip.
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

// A whole number as the spin boxes show it.
std::string WholeNumber(double value) {
  char buf[64];
  // Rounds to no decimals, so 3.7 shows as "4".
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

// ---- X11 errors while asking about a foreign window ------------------------------------------

bool g_x_error = false;
// Records the error and returns, taking the place of Xlib's default handler, which would end the
// process.
int TrapXError(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

class View;

// The dialog window: F1 asks for help, a move or resize is reported.
class DialogWindow : public Fl_Double_Window {
 public:
  DialogWindow(View& view, int x, int y, int w, int h) : Fl_Double_Window(x, y, w, h), view_(view) {}
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

 private:
  View& view_;
};

// A spin box over whole numbers: an integer field with up and down buttons.
class SpinBox : public Fl_Group {
 public:
  class Field : public Fl_Int_Input {
   public:
    Field(SpinBox& box, int x, int y, int w, int h) : Fl_Int_Input(x, y, w, h), box_(box) {}
    // Runs the normal input handling first. When the field loses the focus, its text is replaced
    // by the box's value, so an entry the model did not accept does not stay visible.
    int handle(int event) override {
      const int handled = Fl_Int_Input::handle(event);
      if (event == FL_UNFOCUS) box_.ShowValue();
      return handled;
    }

   private:
    SpinBox& box_;
  };

  SpinBox(int x, int y, int w, int h) : Fl_Group(x, y, w, h) {
    // The buttons are half the height plus 4 wide and split the height between them. With h = 21
    // they are 14 wide, the up button 10 high at y and the down button 11 high at y + 10; the
    // field takes the rest of the width.
    const int bw = h / 2 + 4;
    field = new Field(*this, x, y, w - bw, h);
    up = new Fl_Repeat_Button(x + w - bw, y, bw, h / 2, "@-28>");
    down = new Fl_Repeat_Button(x + w - bw, y + h / 2, bw, h - h / 2, "@-22>");
    up->labelsize(8);
    down->labelsize(8);
    // Closes the group so that widgets created later are not added into it.
    end();
  }
  // Stores the value but leaves the field's text alone while the user is typing in it; the value
  // is shown once the field loses the focus.
  void SetValue(double v) {
    value = v;
    if (Fl::focus() != field) ShowValue();
  }
  void ShowValue() {
    const std::string text = WholeNumber(value);
    // Writes the text only when it differs from what the field shows.
    if (text != field->value()) field->value(text.c_str());
  }
  Field* field;
  Fl_Repeat_Button* up;
  Fl_Repeat_Button* down;
  double value = 0;
};

// One item per view node, at the node's id. items_ keeps its size after construction, so pointers
// to items stay valid, which the memo callbacks rely on.
struct Item {
  ViewNode node;
  Fl_Widget* widget = nullptr;
  Fl_Text_Buffer* buffer = nullptr;  // memo
  bool parked = false;               // tab sheet removed from its tab row
};

class View : public DialogView {
 public:
  View(const std::vector<ViewNode>& nodes, ViewEvents& events) : events_(events) {
    items_.resize(nodes.size());
    // The view keeps its own copy of the nodes; later changes arrive through NodeChanged.
    for (size_t i = 0; i < nodes.size(); ++i) items_[i].node = nodes[i];
    Build();
  }

  ~View() override {
    // Clears the one-dialog flag so CreateView can make the next view.
    g_view_exists = false;
    Fl::remove_timeout(PumpTimeout, this);
    // Parked tab sheets are outside the window's tree, so they are collected first and deleted
    // after the window.
    std::vector<Fl_Widget*> parked;
    for (Item& item : items_) {
      if (item.parked) parked.push_back(item.widget);
    }
    delete window_;  // deletes every widget still in the window
    for (Fl_Widget* w : parked) delete w;
    // The text buffers are deleted only after the window is gone and no editor refers to them any
    // longer.
    for (Item& item : items_) delete item.buffer;
  }

  void NodeChanged(const ViewNode& node) override {
    // Ids outside the view are ignored.
    if (node.id < 0 || static_cast<size_t>(node.id) >= items_.size()) return;
    Item& item = items_[static_cast<size_t>(node.id)];
    // Taken before item.node is overwritten: a tab sheet whose shown state flips needs its tab row
    // rebuilt.
    const bool tab_changed = item.node.kind == NodeKind::kTabSheet && item.node.visible != node.visible;
    item.node = node;
    Apply(item);
    // A page control's own change may move the active page, so its row is synced too; a tab
    // sheet's change syncs its parent's row.
    if (tab_changed || node.kind == NodeKind::kPageControl) {
      SyncTabs(node.kind == NodeKind::kPageControl ? node.id : node.parent);
    }
  }

  void RunModal() override {
    window_->show();
    Fl::add_timeout(kPumpSeconds, PumpTimeout, this);
    // Runs FLTK's event loop in slices of at most 0.1 seconds and asks the receiver after each
    // slice whether the dialog has a modal result.
    while (!events_.Finished()) {
      Fl::wait(0.1);
      // A window that disappeared while the receiver is not yet finished is reported as a close
      // request, so the loop does not keep running with no window.
      if (!window_->shown() && !events_.Finished()) events_.CloseRequested();
    }
    // Stops the pump before hiding the window; flush sends the hide to the display at once.
    Fl::remove_timeout(PumpTimeout, this);
    window_->hide();
    Fl::flush();
  }

  ViewEvents& events() { return events_; }
  // Answers 0, the form, when the focus is in no node's widget.
  std::int32_t FocusedId() const {
    for (const Item& item : items_) {
      const Fl_Widget* focus = Fl::focus();
      for (const Fl_Widget* w = focus; w != nullptr; w = w->parent()) {
        if (w == item.widget && item.node.kind != NodeKind::kForm) return item.node.id;
      }
    }
    return 0;
  }

 private:
  // Handles the thread's platform messages, so the thread's timers and window messages run
  // while the dialog is open (also inside FLTK's own loops, such as an open drop-down list).
  static void PumpTimeout(void* data) {
    auto* self = static_cast<View*>(data);
    self->Pump();
    // Re-arms the timer every time, so the pump keeps running until the view removes it.
    Fl::repeat_timeout(kPumpSeconds, PumpTimeout, data);
  }

  void Pump() {
    fo_msg msg;
    // Handles at most 200 waiting messages per tick; the rest wait for the next tick, so the
    // dialog's own events keep their turn.
    for (int n = 0; n < 200 && fo_peek_message(&msg, 1); ++n) {
      if (msg.message == FO_WM_QUIT) {
        // A quit message stops the pumping at once and asks the dialog to close.
        fo_post_quit_message(static_cast<int>(msg.wparam));  // for the outer loop
        events_.CloseRequested();
        return;
      }
      fo_translate_message(&msg);
      fo_dispatch_message(&msg);
    }
  }

  // Absolute position of a node's client area origin inside the window.
  void Origin(std::int32_t id, int& x, int& y) const {
    // Adds each node's border and offset on the way up to the form, which adds only its border
    // because its position is on the screen. Example: form border 4 and a panel at 10,20 with
    // border 2 give the panel's client origin 16,26.
    x = 0;
    y = 0;
    for (std::int32_t i = id; i >= 0; i = items_[static_cast<size_t>(i)].node.parent) {
      const ViewNode& n = items_[static_cast<size_t>(i)].node;
      x += n.border;
      y += n.border;
      if (n.kind == NodeKind::kForm) break;
      x += n.left;
      y += n.top;
    }
  }

  void Build() {
    const ViewNode& form = items_[0].node;
    // The window takes the form's screen position and size.
    window_ = new DialogWindow(*this, form.left, form.top, form.width, form.height);
    // Minimum sizes default to 100 pixels; a maximum of 0 leaves that dimension unlimited.
    window_->size_range(form.min_width > 0 ? form.min_width : 100,
                        form.min_height > 0 ? form.min_height : 100, form.max_width,
                        form.max_height);
    window_->set_modal();
    // Closing the window through the window manager becomes a close request, so the receiver
    // decides the modal result instead of FLTK hiding the window.
    window_->callback([](Fl_Widget*, void* data) { static_cast<View*>(data)->events_.CloseRequested(); },
                      this);
    items_[0].widget = window_;
    // Closes the window's group so the widgets created next are not added to it automatically;
    // Create adds each one to its parent explicitly.
    window_->end();
    // Creates the widgets in id order, which puts each parent before its children, as ParentGroup
    // needs the parent's widget.
    for (size_t i = 1; i < items_.size(); ++i) Create(items_[i]);
    for (Item& item : items_) Apply(item);
    for (Item& item : items_) {
      if (item.node.kind == NodeKind::kPageControl) SyncTabs(item.node.id);
      // The page control grows with the window. With several page controls, the last one wins.
      if (item.node.kind == NodeKind::kPageControl) window_->resizable(item.widget);
    }
  }

  Fl_Group* ParentGroup(const ViewNode& node) {
    // Casts the parent's widget to a group; only the container kinds create groups.
    return static_cast<Fl_Group*>(items_[static_cast<size_t>(node.parent)].widget);
  }

  void Create(Item& item) {
    const ViewNode& n = item.node;
    int x = 0, y = 0;
    // FLTK places widgets in window coordinates, so the parent's client origin is added to the
    // node's relative position.
    Origin(n.parent, x, y);
    x += n.left;
    y += n.top;
    Fl_Widget* w = nullptr;
    switch (n.kind) {
      case NodeKind::kForm:
      case NodeKind::kPanel:
        w = new Fl_Group(x, y, n.width, n.height);
        break;
      case NodeKind::kPageControl:
        w = new Fl_Tabs(x, y, n.width, n.height);
        // Reports a change as soon as a tab is picked.
        w->when(FL_WHEN_CHANGED);
        w->callback(TabsChanged, this);
        break;
      case NodeKind::kTabSheet:
        w = new Fl_Group(x, y, n.width, n.height);
        w->box(FL_THIN_UP_BOX);
        break;
      case NodeKind::kLabel:
        w = new Fl_Box(x, y, n.width, n.height);
        w->box(FL_NO_BOX);
        break;
      case NodeKind::kEdit: {
        auto* input = new Fl_Input(x, y, n.width, n.height);
        // Reports every keystroke.
        input->when(FL_WHEN_CHANGED);
        input->textsize(kFontSize);
        w = input;
        w->callback(EditChanged, this);
        break;
      }
      case NodeKind::kMemo: {
        auto* editor = new Fl_Text_Editor(x, y, n.width, n.height);
        item.buffer = new Fl_Text_Buffer();
        editor->buffer(item.buffer);
        editor->textsize(kFontSize);
        editor->scrollbar_align(FL_ALIGN_RIGHT);
        if (n.word_wrap) editor->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
        // The modify callback receives the item itself, because the buffer is not a widget the
        // view could look up.
        item.buffer->add_modify_callback(MemoModified, &item);
        w = editor;
        break;
      }
      case NodeKind::kCheckBox:
        w = new Fl_Check_Button(x, y, n.width, n.height);
        w->callback(CheckChanged, this);
        break;
      case NodeKind::kComboBox: {
        auto* choice = new Fl_Choice(x, y, n.width, n.height);
        choice->textsize(kFontSize);
        w = choice;
        w->callback(ChoiceChanged, this);
        break;
      }
      case NodeKind::kSpinEdit: {
        auto* spin = new SpinBox(x, y, n.width, n.height);
        spin->field->when(FL_WHEN_CHANGED);
        spin->field->textsize(kFontSize);
        spin->field->callback(SpinTyped, this);
        spin->up->callback(SpinUp, this);
        spin->down->callback(SpinDown, this);
        w = spin;
        break;
      }
      case NodeKind::kButton:
        // The default button becomes a return button, which Enter presses.
        w = n.is_default ? new Fl_Return_Button(x, y, n.width, n.height)
                         : new Fl_Button(x, y, n.width, n.height);
        w->callback(ButtonPressed, this);
        break;
      case NodeKind::kBevel:
        // A bevel is drawn as a 2-pixel sunken line along the bottom of its rectangle.
        w = new Fl_Box(x, y + n.height - 2, n.width, 2);
        w->box(FL_THIN_DOWN_BOX);
        break;
    }
    // When this throws out of the constructor, CreateView clears the one-dialog flag again.
    if (w == nullptr) throw std::invalid_argument("Unknown node kind");
    w->labelsize(kFontSize);
    // Every widget's user data is the view; MemoModified reaches the view through it.
    w->user_data(this);
    item.widget = w;
    // Each new group is closed at once so the widgets that follow are not created inside it.
    if (auto* group = dynamic_cast<Fl_Group*>(w)) group->end();
    ParentGroup(n)->add(w);
    if (n.kind == NodeKind::kEdit || n.kind == NodeKind::kMemo || n.kind == NodeKind::kSpinEdit ||
        n.kind == NodeKind::kComboBox) {
      // Entry widgets show their label to their left, outside the box.
      w->align(FL_ALIGN_LEFT);
    }
  }

  void Apply(Item& item) {
    const ViewNode& n = item.node;
    Fl_Widget* w = item.widget;
    // Tab sheets are shown by SyncTabs and the form by RunModal, so their visible flag is not
    // applied here.
    if (n.kind != NodeKind::kTabSheet && n.kind != NodeKind::kForm) {
      if (n.visible && !w->visible()) w->show();
      if (!n.visible && w->visible()) w->hide();
    }
    if (n.enabled) {
      w->activate();
    } else {
      w->deactivate();
    }
    switch (n.kind) {
      case NodeKind::kForm:
        w->copy_label(Utf8(n.text).c_str());
        break;
      case NodeKind::kLabel:
        w->copy_label(LabelText(n.text).c_str());
        // Labels draw inside their box at the top left, clipped, and wrap only when word_wrap is
        // set.
        w->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP |
                 (n.word_wrap ? FL_ALIGN_WRAP : 0));
        break;
      case NodeKind::kTabSheet:
      case NodeKind::kCheckBox:
      case NodeKind::kButton:
        w->copy_label(LabelText(n.text).c_str());
        if (n.kind == NodeKind::kCheckBox) static_cast<Fl_Check_Button*>(w)->value(n.checked ? 1 : 0);
        break;
      case NodeKind::kEdit: {
        auto* input = static_cast<Fl_Input*>(w);
        const std::string text = Utf8(n.text);
        // Sets the text only when it differs, so echoing the user's own typing back leaves the
        // field untouched.
        if (text != input->value()) input->value(text.c_str());
        break;
      }
      case NodeKind::kMemo: {
        const std::string text = Utf8(JoinLines(n.lines));
        char* current = item.buffer->text();
        // text() answers an allocated copy, which is freed right after the comparison.
        const bool same = text == current;
        std::free(current);
        if (!same) {
          // updating_ holds back MemoModified, so setting the buffer is not reported back as a
          // user edit.
          updating_ = true;
          item.buffer->text(text.c_str());
          updating_ = false;
        }
        break;
      }
      case NodeKind::kComboBox: {
        auto* choice = static_cast<Fl_Choice*>(w);
        // The items are rebuilt on every change; an index of -1 selects nothing.
        choice->clear();
        for (const std::string& entry : n.lines) choice->add(MenuText(entry).c_str());
        choice->value(n.index);
        break;
      }
      case NodeKind::kSpinEdit:
        static_cast<SpinBox*>(w)->SetValue(n.value);
        break;
      case NodeKind::kPageControl:
      case NodeKind::kPanel:
      case NodeKind::kBevel:
        break;
    }
    w->redraw();
    // The parent is redrawn too, so the area of a widget that was just hidden is repainted.
    if (w->parent() != nullptr) w->parent()->redraw();
  }

  // Puts the pages whose tab is shown into the tab row, in their order, and parks the others:
  // a hidden page is taken out of the row (a hidden child alone would keep its tab).
  void SyncTabs(std::int32_t tabs_id) {
    // Example: pages A, B and C with B hidden put A in slot 0, park B and put C in slot 1.
    auto* tabs = static_cast<Fl_Tabs*>(items_[static_cast<size_t>(tabs_id)].widget);
    int slot = 0;
    Fl_Widget* active = nullptr;
    int page_index = 0;
    const std::int32_t active_index = items_[static_cast<size_t>(tabs_id)].node.index;
    for (Item& item : items_) {
      if (item.node.parent != tabs_id || item.node.kind != NodeKind::kTabSheet) continue;
      // page_index counts hidden pages too, so active_index follows the model's page order.
      if (page_index++ == active_index) active = item.widget;
      if (!item.node.visible) {
        if (!item.parked) {
          tabs->remove(item.widget);
          item.widget->hide();
          item.parked = true;
        }
        continue;
      }
      // A shown page is moved only when it is parked or out of its slot, so an unchanged row stays
      // as it is.
      if (item.parked || tabs->find(item.widget) != slot) {
        if (!item.parked) tabs->remove(item.widget);
        tabs->insert(*item.widget, slot);
        item.parked = false;
      }
      ++slot;
    }
    // find answers children() for a widget that is not in the group, so a parked active page falls
    // back to the first page in the row.
    if (active != nullptr && tabs->find(active) < tabs->children()) {
      tabs->value(active);
    } else if (tabs->children() > 0) {
      tabs->value(tabs->child(0));
    }
    tabs->redraw();
  }

  Item* ItemOf(const Fl_Widget* w) {
    // A linear search over all items; it answers nullptr for a widget that has no node.
    for (Item& item : items_) {
      if (item.widget == w) return &item;
    }
    return nullptr;
  }
  // The node id of a widget, -1 for a widget without a node (the receiver ignores it).
  std::int32_t IdOf(const Fl_Widget* w) {
    const Item* item = ItemOf(w);
    return item != nullptr ? item->node.id : -1;
  }

  static View& Of(void* data) { return *static_cast<View*>(data); }

  static void TabsChanged(Fl_Widget* w, void* data) {
    View& v = Of(data);
    Item* tabs = v.ItemOf(w);
    if (tabs == nullptr) return;
    Fl_Widget* selected = static_cast<Fl_Tabs*>(w)->value();
    // The index counts parked sheets too, so it matches the model's page index.
    std::int32_t index = 0;
    for (Item& item : v.items_) {
      if (item.node.parent != tabs->node.id || item.node.kind != NodeKind::kTabSheet) continue;
      if (item.widget == selected) return v.events_.PageSelected(tabs->node.id, index);
      ++index;
    }
  }
  static void EditChanged(Fl_Widget* w, void* data) {
    View& v = Of(data);
    // Converts FLTK's UTF-8 text back to the code page before reporting it.
    v.events_.TextChanged(v.IdOf(w), Local(static_cast<Fl_Input*>(w)->value()));
  }
  static void MemoModified(int, int, int, int, const char*, void* data) {
    auto* item = static_cast<Item*>(data);
    // The view is reached through the widget's user data.
    View& v = Of(item->widget->user_data());
    if (v.updating_) return;
    char* text = item->buffer->text();
    const std::string utf8 = text;
    std::free(text);
    // Each modification reports the whole text again, split into lines.
    v.events_.LinesChanged(item->node.id, SplitLines(Local(utf8)));
  }
  static void CheckChanged(Fl_Widget* w, void* data) {
    View& v = Of(data);
    v.events_.CheckToggled(v.IdOf(w), static_cast<Fl_Check_Button*>(w)->value() != 0);
  }
  static void ChoiceChanged(Fl_Widget* w, void* data) {
    View& v = Of(data);
    v.events_.ItemSelected(v.IdOf(w), static_cast<Fl_Choice*>(w)->value());
  }
  static void ButtonPressed(Fl_Widget* w, void* data) {
    View& v = Of(data);
    v.events_.ButtonClicked(v.IdOf(w));
  }
  static void SpinTyped(Fl_Widget* w, void* data) {
    View& v = Of(data);
    auto* spin = static_cast<SpinBox*>(w->parent());
    const char* text = static_cast<Fl_Input*>(w)->value();
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Only a complete, finite number is reported. Empty text, a partial entry such as "-" or
    // trailing characters are ignored until the entry parses.
    if (end == text || *end != '\0' || !std::isfinite(value)) return;
    v.events_.ValueChanged(v.IdOf(spin), value);
  }
  static void SpinStep(Fl_Widget* w, void* data, double step) {
    View& v = Of(data);
    auto* spin = static_cast<SpinBox*>(w->parent());
    Item* item = v.ItemOf(spin);
    if (item == nullptr) return;
    // Steps from the node's value, not from the shown text; the new value appears once the
    // receiver sends it back through NodeChanged. Example: value 5 and the up button reports 6.
    v.events_.ValueChanged(item->node.id, item->node.value + step);
  }
  static void SpinUp(Fl_Widget* w, void* data) { SpinStep(w, data, 1); }
  static void SpinDown(Fl_Widget* w, void* data) { SpinStep(w, data, -1); }

  ViewEvents& events_;
  std::vector<Item> items_;
  DialogWindow* window_ = nullptr;
  bool updating_ = false;
};

int DialogWindow::handle(int event) {
  // F1 asks for help with the focused node instead of passing the key on to FLTK.
  if (event == FL_KEYBOARD && Fl::event_key() == FL_F + 1) {
    view_.events().HelpRequested(view_.FocusedId());
    return 1;
  }
  return Fl_Double_Window::handle(event);
}

void DialogWindow::resize(int x, int y, int w, int h) {
  Fl_Double_Window::resize(x, y, w, h);
  // Every resize, a move included, is reported as the form's bounds.
  view_.events().FormBounds(x, y, w, h);
}

class FltkRenderer : public Renderer {
 public:
  bool OpenDisplay(std::string& error) override {
    // The mutex serialises the first connection; later calls answer true at once.
    std::lock_guard lock(mu_);
    if (display_ != nullptr) return true;
    // DISPLAY is checked first so that its absence gets a clear message; XOpenDisplay(nullptr)
    // then opens the display it names.
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      error = "no display (DISPLAY is not set)";
      return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      error = std::string("the display ") + name + " cannot be opened";
      return false;
    }
    fl_open_display(display);  // FLTK would end the process if it failed to open one itself
    Fl::scheme("gtk+");
    display_ = display;
    return true;
  }

  bool DesktopRect(ScreenRect& rect) override {
    if (display_ == nullptr || Fl::screen_count() < 1) return false;
    // Answers the union of all screens. Screens at 0,0 sized 1920x1080 and at 1920,0 sized
    // 1280x1024 give left 0, top 0, right 3200, bottom 1080.
    for (int i = 0; i < Fl::screen_count(); ++i) {
      int x, y, w, h;
      Fl::screen_xywh(x, y, w, h, i);
      const ScreenRect s{x, y, x + w, y + h};
      rect = i == 0 ? s
                    : ScreenRect{std::min(rect.left, s.left), std::min(rect.top, s.top),
                                 std::max(rect.right, s.right), std::max(rect.bottom, s.bottom)};
    }
    return true;
  }

  bool MonitorNearPointer(ScreenRect& rect) override {
    if (display_ == nullptr) return false;
    int mx = 0, my = 0;
    Fl::get_mouse(mx, my);
    int x, y, w, h;
    // screen_num picks the screen that holds the mouse position.
    Fl::screen_xywh(x, y, w, h, Fl::screen_num(mx, my));
    rect = ScreenRect{x, y, x + w, y + h};
    return true;
  }

  bool WindowRect(std::intptr_t window, ScreenRect& rect) override {
    if (display_ == nullptr || window == 0) return false;
    // The first sync delivers earlier errors before the trap is installed. The second makes the
    // errors of these requests arrive before the previous handler is back, so g_x_error speaks
    // only of this window.
    XSync(display_, False);
    g_x_error = false;
    auto* previous = XSetErrorHandler(TrapXError);
    XWindowAttributes attributes{};
    const auto xid = static_cast<Window>(window);
    bool ok = XGetWindowAttributes(display_, xid, &attributes) != 0;
    int x = 0, y = 0;
    Window child = 0;
    // Translates the window's origin 0,0 to root coordinates, which gives its position on the
    // screen.
    if (ok) ok = XTranslateCoordinates(display_, xid, attributes.root, 0, 0, &x, &y, &child) != 0;
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (!ok || g_x_error) return false;
    rect = ScreenRect{x, y, x + attributes.width, y + attributes.height};
    return true;
  }

  std::unique_ptr<DialogView> CreateView(const std::vector<ViewNode>& nodes,
                                         ViewEvents& events) override {
    if (display_ == nullptr) throw std::runtime_error("The display is not open");
    if (nodes.empty() || nodes[0].kind != NodeKind::kForm) {
      throw std::invalid_argument("A view needs the form as its first node");
    }
    // exchange sets the flag and reports whether it was already set, so two views never exist at
    // once.
    if (g_view_exists.exchange(true)) {
      throw std::runtime_error("Another dialog is open; close it first");
    }
    try {
      return std::make_unique<View>(nodes, events);
    } catch (...) {
      // A view that fails during construction releases the flag here; a built view releases it in
      // its destructor.
      g_view_exists = false;
      throw;
    }
  }

 private:
  std::mutex mu_;
  Display* display_ = nullptr;
};

}  // namespace
}  // namespace fo::ui

extern "C" __attribute__((visibility("default"))) fo::ui::Renderer* fo_ui_renderer(int version) {
  // A caller that asks for another interface version gets null.
  if (version != fo::ui::kRendererInterfaceVersion) return nullptr;
  // Created on the first matching call and never deleted; later calls answer the same renderer.
  static auto* renderer = new fo::ui::FltkRenderer;  // lives as long as the process
  return renderer;
}
