// The dialog frame of plug-in configuration dialogs: SetupConfigForm titles a dialog,
// attaches its help file, builds its OK and Cancel buttons into marked panels, translates it,
// fills it from the module's settings through the binding rows of the "Properties" holder and
// places it; its close handler stores the values back.
//
// Everything here runs in the thread that shows the dialog. The desktop facts come from the
// GUI layer through DesktopFacts; without one (headless) the position rules see no desktop.
#ifndef FO_UI_DIALOG_CFG_FUNC_H
#define FO_UI_DIALOG_CFG_FUNC_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog/str_holder.h"
#include "ui/dialog/ui_view.h"
#include "ui/model/controls.h"

namespace fo {

class TqorPlugin;
class TPluginComponent;

using ui::ScreenRect;

// Options bits of SetupConfigForm.
inline constexpr int kCfgStoreOnClose = 1;   // install the close handler
inline constexpr int kCfgButtons = 2;        // build the button panels
inline constexpr int kCfgNoPosition = 8;     // leave position handling out
inline constexpr int kCfgNoLoad = 16;        // do not load values
inline constexpr int kCfgKeepCaption = 32;   // keep the designed caption

// The tag the frame gives a dialog of a plug-in module (read by the translator).
inline constexpr std::int32_t kTagPluginDialog = 10002;
// The tag of a panel that became a button panel.
inline constexpr std::int32_t kTagButtonPanel = 1;

// Facts of the desktop that the position rules need. The GUI layer supplies them; each
// answer is nullopt when it is not known.
class DesktopFacts {
 public:
  virtual ~DesktopFacts() = default;
  // The rectangle over all monitors.
  virtual std::optional<ScreenRect> Desktop() = 0;
  // The bounds of the monitor nearest the mouse pointer.
  virtual std::optional<ScreenRect> MonitorNearPointer() = 0;
  // The rectangle of a native window (the host's owner window).
  virtual std::optional<ScreenRect> WindowRect(std::intptr_t window) = 0;
  // The application's main window; this platform has none.
  virtual std::optional<ScreenRect> MainWindowRect() { return std::nullopt; }
};

// Makes facts the desktop facts of the calling thread while it lives (nesting restores the
// previous ones). facts is not owned and must outlive the scope.
class DesktopFactsScope {
 public:
  explicit DesktopFactsScope(DesktopFacts* facts);
  ~DesktopFactsScope();
  DesktopFactsScope(const DesktopFactsScope&) = delete;
  DesktopFactsScope& operator=(const DesktopFactsScope&) = delete;
  // The calling thread's desktop facts, nullptr when none.
  static DesktopFacts* Current();

 private:
  DesktopFacts* previous_;
};

// True when the dialog's bounds lie off the desktop: its horizontal middle (left + half the
// width) right of the desktop's right edge or left of its left edge, its vertical middle
// below the bottom edge, or its top edge + 30 above the desktop's top edge. Pure.
bool IsOffScreen(const ScreenRect& dialog, const ScreenRect& desktop);

// The dialog's size centred over reference, each offset (reference size - dialog size) / 2
// rounded toward zero. Pure.
ScreenRect CenteredIn(const ScreenRect& reference, std::int32_t width, std::int32_t height);

// The bounds of a control as a rectangle (left, top, left + width, top + height).
ScreenRect BoundsOf(const TControl& control);

// Describes one button panel: its entries hold, as objects, the panel's own windowed child
// controls, then the OK button, the Cancel button and last the bevel. Owned by the dialog.
class TOkCancelOptions : public TqorStrHolder {
 public:
  enum Alignment : std::uint8_t { kLeft = 0, kRight = 1, kCentre = 2 };
  TOkCancelOptions(TComponent* owner, TWinControl& panel, Alignment alignment);
  std::string_view ClassName() const override { return "TOkCancelOptions"; }
  Alignment GetAlignment() const { return alignment_; }
  TWinControl& Panel() const { return panel_; }
  // The entry's control (every entry carries one).
  TControl& Entry(std::size_t index) const { return *static_cast<TControl*>(Objects(index)); }
  // Adds a control as the next entry.
  void AddControl(TControl& control);

 private:
  TWinControl& panel_;
  Alignment alignment_;
};

// The button panel's options among the dialog's components, nullptr when panel is none.
// (A 32-bit tag cannot carry the reference, so the options object records its panel.)
TOkCancelOptions* ButtonPanelOptions(TWinControl& panel);

// A help component: while it exists it takes the calling thread's help requests over and
// gives them back to the previous one when destroyed. Published: ChmFile, WinDef,
// DefaultFile (true by default).
class THtmlHelp : public TComponent {
 public:
  explicit THtmlHelp(TComponent* owner, std::string name = {});
  ~THtmlHelp() override;
  std::string_view ClassName() const override { return "THtmlHelp"; }

  std::string ChmFile;
  std::string WinDef;
  bool DefaultFile = true;

  // What a request opens: ChmFile, "::" and the topic when given, ">" and WinDef when set.
  std::string Target(const std::string& topic = {}) const;
  // Opens the file at the context (a plain or pop-up request); false when no viewer could
  // be started. The contents request opens the table of contents.
  bool ShowContext(std::int32_t context);
  bool ShowContents();

  // The help component that takes the calling thread's requests now, nullptr when none.
  static THtmlHelp* Active();

 private:
  THtmlHelp* previous_;
};

// The frame's help component.
class TPluginCfgHelp : public THtmlHelp {
 public:
  explicit TPluginCfgHelp(TComponent* owner, std::string name = {});
  std::string_view ClassName() const override { return "TPluginCfgHelp"; }
};

// The installed help viewer: the first of the known viewers found on the PATH, "" when none.
std::string FindHelpViewer();
// Starts viewer with the arguments, without a shell and without waiting; false when it could
// not be started. Any thread.
bool StartDetached(const std::string& viewer, const std::vector<std::string>& arguments);

// The handlers the frame installs. No state.
class TPluginConfigFormFunc {
 public:
  // The layout routine of a button panel (also its resize handler): places the entries of
  // its TOkCancelOptions.
  static void PanelResize(TControl& panel);
  // The close handler: after OK stores every bound row, otherwise only the short set (the
  // position). Exceptions propagate to the closing code.
  static void FormClose(TForm& dialog);
};

// The plug-in module in the dialog's chain of owners, nullptr when there is none.
TPluginComponent* PluginOfDialog(TComponent& dialog);
// The holder named "Properties" among the module's components, else the dialog's; nullptr
// when neither has one.
TqorStrHolder* PropertiesHolderOf(TComponent& dialog);

// The frame's setup routine, run by a dialog's creation handler with the options bits above.
// A dialog without a plug-in module in its owner chain keeps its caption, gets no help file
// and is not translated; a dialog without a "Properties" holder is neither loaded nor stored.
// Throws what loading the values throws (a dialog calling it from its creation handler swallows
// it and opens as far as it got).
void SetupConfigForm(TForm& dialog, int options);

}  // namespace fo

#endif  // FO_UI_DIALOG_CFG_FUNC_H
