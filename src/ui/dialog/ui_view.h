// The boundary between the headless dialogs and the renderer module (libfailover-ui.so).
//
// The plug-in library links no GUI library. A renderer lives in a module of its own, loaded
// on first use, and sees a dialog only as a flat list of plain node descriptions; it reports
// what the user does through ViewEvents. Both sides use only these abstract classes and
// standard-library values, so the module needs none of the plug-in's symbols. Everything here
// runs in the thread that shows the dialog.
#ifndef FO_UI_DIALOG_UI_VIEW_H
#define FO_UI_DIALOG_UI_VIEW_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fo::ui {

// Raised when the boundary changes incompatibly.
inline constexpr int kRendererInterfaceVersion = 1;
// The renderer module's file name and its one exported entry point:
//   extern "C" fo::ui::Renderer* fo_ui_renderer(int interface_version);
// which answers the module's renderer (it lives as long as the process) or null when the
// module does not speak that version.
inline constexpr const char* kRendererModuleName = "libfailover-ui.so";
inline constexpr const char* kRendererEntryName = "fo_ui_renderer";

// A rectangle in screen pixels; right and bottom are exclusive.
struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

enum class NodeKind : std::int32_t {
  kForm, kPanel, kPageControl, kTabSheet, kLabel, kEdit, kMemo, kCheckBox, kComboBox,
  kSpinEdit, kButton, kBevel
};

// One control. Positions are relative to the parent node's client area (a tab sheet's to the
// page control's page area). Fields a kind does not use stay at their defaults.
struct ViewNode {
  std::int32_t id = 0;       // the node's index in the list
  std::int32_t parent = -1;  // the parent's id; -1 for the form (always node 0)
  NodeKind kind = NodeKind::kLabel;
  std::string name;
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  std::int32_t border = 0;     // form, panels: border width
  bool visible = true;         // tab sheet: its tab is shown
  bool enabled = true;
  std::string text;            // caption, edit text, selected item
  std::string hint;
  std::vector<std::string> lines;  // memo lines, combo items
  std::int32_t index = -1;     // combo: selected item; page control: active page (-1 none)
  bool checked = false;        // check box
  double value = 0, min_value = 0, max_value = 0;  // spin box (whole numbers)
  bool word_wrap = false;      // label, memo
  bool is_default = false;     // button
  bool is_cancel = false;      // button
  std::int32_t help_context = 0;
  // Form: size limits of the window (0: none).
  std::int32_t min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

// What the user did, reported by the renderer in the dialog's thread. The receiver updates
// its model; the changes come back as NodeChanged calls. None of these throw.
class ViewEvents {
 public:
  virtual ~ViewEvents() = default;
  virtual void TextChanged(std::int32_t id, const std::string& text) = 0;
  virtual void LinesChanged(std::int32_t id, const std::vector<std::string>& lines) = 0;
  virtual void CheckToggled(std::int32_t id, bool checked) = 0;
  virtual void ItemSelected(std::int32_t id, std::int32_t index) = 0;
  virtual void ValueChanged(std::int32_t id, double value) = 0;
  virtual void ButtonClicked(std::int32_t id) = 0;
  virtual void PageSelected(std::int32_t page_control_id, std::int32_t page_index) = 0;
  // The window moved or changed size (screen position of its client area).
  virtual void FormBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                          std::int32_t height) = 0;
  // The title bar's close button or Escape.
  virtual void CloseRequested() = 0;
  // F1 over the node (the form when nothing has the focus).
  virtual void HelpRequested(std::int32_t id) = 0;
  // True once the dialog has a modal result: the modal loop ends.
  virtual bool Finished() = 0;
};

// A dialog shown by the renderer.
class DialogView {
 public:
  virtual ~DialogView() = default;
  // The node's values changed; the widget follows (its callbacks do not run).
  virtual void NodeChanged(const ViewNode& node) = 0;
  // Shows the window and runs until events.Finished(): between waits for window events it
  // handles the calling thread's platform messages, so timers and window messages of that
  // thread keep running. A quit message ends the loop (it is posted again for the outer
  // loop) after events.CloseRequested(). Hides the window at the end.
  virtual void RunModal() = 0;
};

// The renderer of the module. Lives as long as the process.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Connects to the display once; false with a message when there is none.
  virtual bool OpenDisplay(std::string& error) = 0;
  // Facts of the open display; false when unknown.
  virtual bool DesktopRect(ScreenRect& rect) = 0;         // over all monitors
  virtual bool MonitorNearPointer(ScreenRect& rect) = 0;  // the monitor nearest the mouse
  // The screen rectangle of a native window of the display (an X11 window id).
  virtual bool WindowRect(std::intptr_t window, ScreenRect& rect) = 0;
  // A view of the nodes (node 0 is the form). The view calls events; both are used in the
  // calling thread only, and events outlives the view.
  virtual std::unique_ptr<DialogView> CreateView(const std::vector<ViewNode>& nodes,
                                                 ViewEvents& events) = 0;
};

}  // namespace fo::ui

#endif  // FO_UI_DIALOG_UI_VIEW_H
