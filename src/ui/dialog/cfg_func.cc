/*
 * Prepares a plugin's configuration dialog and its help. SetupConfigForm sets the caption and a
 * help component, turns panels whose name starts with "__" and whose hint names an alignment into
 * OK/Cancel button panels, translates the dialog, records its design bounds, loads the bound
 * values and then either keeps the loaded position or centres the dialog on a reference window.
 * TOkCancelOptions lists each panel's controls in order, with the bevel last, and PanelResize lays
 * them out from that list whenever the panel resizes. Help opens a CHM file in the first viewer
 * found on PATH, launched detached through a double fork. Two thread-local pointers hold the
 * current desktop facts and the most recently created help component.
 */
#include "ui/dialog/cfg_func.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "frame/module/plugin_module.h"
#include "support/settings/code_page.h"
#include "ui/translator/plugin_translator.h"

namespace fo {
namespace {

// Set only through DesktopFactsScope; while it is null, ReferenceRect finds no window, so Place
// moves nothing.
thread_local DesktopFacts* t_desktop = nullptr;
// The newest live THtmlHelp of this thread, with each help keeping the one before it in previous_.
thread_local THtmlHelp* t_help = nullptr;

constexpr std::int32_t kPanelHeight = 50;
constexpr std::int32_t kBevelHeight = 9;
constexpr std::int32_t kButtonWidth = 75;
constexpr std::int32_t kButtonHeight = 25;
// How far, in pixels, the dialog's top may sit above the desktop's top before IsOffScreen reports
// it.
constexpr std::int32_t kOffScreenMargin = 30;

// Controls placed by the layout: all but those anchored to the left alone.
bool PlacedByLayout(const TControl& control) { return control.Anchors() != akLeft; }

// Maps a panel hint to its button alignment; any other hint means the panel gets no buttons.
std::optional<TOkCancelOptions::Alignment> PanelAlignment(const std::string& hint) {
  if (SameText(hint, "OkCancel")) return TOkCancelOptions::kCentre;
  if (SameText(hint, "OkCancelRight")) return TOkCancelOptions::kRight;
  if (SameText(hint, "OkCancelLeft")) return TOkCancelOptions::kLeft;
  return std::nullopt;
}

TButton& CreateButton(TForm& dialog, TWinControl& panel, const char* name, const char* caption,
                      std::int32_t left, std::int32_t top, std::int32_t result,
                      std::int32_t tab_order) {
  auto& button = dialog.Create<TButton>(name);
  button.SetParent(&panel);
  button.SetCaption(caption);
  button.SetBounds(left, top, kButtonWidth, kButtonHeight);
  button.SetModalResult(result);
  button.SetTabOrder(tab_order);
  return button;
}

// Entry order matters: the panel's existing children come first, then OK, Cancel and the bevel,
// because PanelResize treats the last entry as the bevel and lays out the others.
void BuildButtonPanel(TForm& dialog, TWinControl& panel, TOkCancelOptions::Alignment alignment) {
  auto& options = dialog.Create<TOkCancelOptions>(panel, alignment);
  panel.SetTag(kTagButtonPanel);
  for (TComponent* c : std::vector<TComponent*>(dialog.Components())) {
    auto* control = dynamic_cast<TWinControl*>(c);
    if (control != nullptr && control->Parent() == &panel) options.AddControl(*control);
  }
  panel.SetHeight(kPanelHeight);
  if (auto* plain = dynamic_cast<TPanel*>(&panel)) plain->OnResize = TPluginConfigFormFunc::PanelResize;
  auto& bevel = dialog.Create<TBevel>();
  bevel.SetParent(&panel);
  bevel.SetBounds(0, 0, panel.ClientWidth(), kBevelHeight);
  bevel.SetAlign(TAlign::alTop);
  bevel.SetShape(TBevelShape::bsBottomLine);
  // Centres the buttons in the space below the bevel: with height 50, bevel 9 and button 25 this
  // gives 9 + (50 - 9 - 25) / 2 = 17.
  const std::int32_t top = bevel.Height() + (panel.Height() - bevel.Height() - kButtonHeight) / 2;
  auto& ok = CreateButton(dialog, panel, "btnOK", "OK", 164, top, mrOk, 0);
  auto& cancel = CreateButton(dialog, panel, "btnCancel", "Cancel", 244, top, mrCancel, 1);
  cancel.SetCancel(true);
  cancel.SetDefault(true);
  options.AddControl(ok);
  options.AddControl(cancel);
  options.AddControl(bevel);
  TPluginConfigFormFunc::PanelResize(panel);
  // Clearing the hint means PanelAlignment no longer matches this panel, so a later
  // BuildButtonPanels call does not build it a second time.
  panel.SetHint("");
}

// Panels are collected before any is built, so the loop never walks the component list while
// BuildButtonPanel is adding to the dialog.
void BuildButtonPanels(TForm& dialog) {
  std::vector<std::pair<TWinControl*, TOkCancelOptions::Alignment>> panels;
  for (TComponent* c : dialog.Components()) {
    auto* control = dynamic_cast<TWinControl*>(c);
    if (control == nullptr || !c->Name().starts_with("__")) continue;
    if (auto alignment = PanelAlignment(control->Hint())) panels.emplace_back(control, *alignment);
  }
  for (auto& [panel, alignment] : panels) BuildButtonPanel(dialog, *panel, alignment);
}

// LogTitle replaces the description for multi-config modules or when the description holds a CR or
// LF; the full version is then appended after a space.
void SetCaption(TForm& dialog, TqorPlugin& module) {
  const std::string description = module.Description();
  const bool long_title = InSet(module.ModuleOptions.load(), moMultiConfig) ||
                          description.find_first_of("\r\n") != std::string::npos;
  dialog.SetCaption((long_title ? module.LogTitle() : description) + " " +
                    module.DisplayFullVersion);
  dialog.SetTag(kTagPluginDialog);
}

// An existing component named HtmlHelp, then HtmlHelp1, is reused; otherwise a TPluginCfgHelp is
// created and tagged to be skipped by translation. ModulePath is joined to the name without a
// separator, and the extension is replaced, so a ModuleName of foo.so gives ModulePath followed by
// foo.chm.
void SetupHelp(TForm& dialog, TqorPlugin* module) {
  auto* help = dynamic_cast<THtmlHelp*>(dialog.FindComponent("HtmlHelp"));
  if (help == nullptr) help = dynamic_cast<THtmlHelp*>(dialog.FindComponent("HtmlHelp1"));
  if (help == nullptr) {
    help = &dialog.Create<TPluginCfgHelp>();
    help->SetTag(kTagNoTranslation);
  }
  if (module == nullptr) return;
  const std::string file =
      module->ModulePath +
      std::filesystem::path(module->ModuleName).replace_extension(".chm").string();
  dialog.SetHelpFile(file);
  help->ChmFile = file;
}

// Records the bounds as they stand before the bound values are loaded, as left, top, right,
// bottom; StoredPositionHolds compares the loaded bounds against them.
void DesignBounds(TForm& dialog, TqorPlugin& module) {
  const ScreenRect r = BoundsOf(dialog);
  module.DialogDesignBounds[0] = r.left;
  module.DialogDesignBounds[1] = r.top;
  module.DialogDesignBounds[2] = r.right;
  module.DialogDesignBounds[3] = r.bottom;
}

// The loaded position is kept only for a dialog with an owner form, recorded design bounds and
// current bounds that differ from them, so loading really moved it. It is also dropped when its
// centre falls off the desktop; when no desktop is known it is kept.
bool StoredPositionHolds(TForm& dialog, TqorPlugin* module, DesktopFacts* facts) {
  if (module == nullptr || module->OwnerForm == 0) return false;
  const std::int32_t* design = module->DialogDesignBounds;
  if (design[0] == 0 && design[1] == 0 && design[2] == 0 && design[3] == 0) return false;
  const ScreenRect bounds = BoundsOf(dialog);
  if (bounds == ScreenRect{design[0], design[1], design[2], design[3]}) return false;
  std::optional<ScreenRect> desktop = facts != nullptr ? facts->Desktop() : std::nullopt;
  return !desktop || !IsOffScreen(bounds, *desktop);
}

// Tries the owner form's window, then the main window, then the monitor under the pointer; with no
// desktop facts there is no reference at all.
std::optional<ScreenRect> ReferenceRect(TqorPlugin* module, DesktopFacts* facts) {
  if (facts == nullptr) return std::nullopt;
  if (module != nullptr && module->OwnerForm != 0) {
    if (auto owner = facts->WindowRect(module->OwnerForm)) return owner;
  }
  if (auto main = facts->MainWindowRect()) return main;
  return facts->MonitorNearPointer();
}

void Place(TForm& dialog, TqorPlugin* module) {
  DesktopFacts* facts = DesktopFactsScope::Current();
  if (StoredPositionHolds(dialog, module, facts)) return;
  const std::optional<ScreenRect> reference = ReferenceRect(module, facts);
  if (!reference) return;
  // For a reference of {100, 100, 900, 700} and a 400 x 300 dialog this gives left 300 and top
  // 250.
  const ScreenRect centred = CenteredIn(*reference, dialog.Width(), dialog.Height());
  dialog.SetLeft(centred.left);
  dialog.SetTop(centred.top);
}

// The viewers tried, in order, with the option that opens a context number ("" when the
// viewer has none).
struct Viewer {
  const char* program;
  const char* context_option;
};
constexpr Viewer kViewers[] = {{"xchm", "-c"}, {"kchmviewer", ""}, {"chmsee", ""}};

// Splits PATH on colons, skips empty entries, and returns the first dir/program that is
// executable. With "/usr/bin::/bin" it tries /usr/bin/xchm and then /bin/xchm. Returns empty when
// PATH is unset or nothing matches.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // Without a further colon the rest becomes empty, which ends the loop after this entry.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The first viewer found on PATH decides the result: if starting it fails, no later viewer is
// tried. A context number is passed only to viewers that have an option for it, as in xchm -c 42
// followed by the target.
bool OpenHelp(const THtmlHelp& help, std::optional<std::int32_t> context) {
  if (help.ChmFile.empty()) return false;
  for (const Viewer& v : kViewers) {
    const std::string viewer = FindOnPath(v.program);
    if (viewer.empty()) continue;
    std::vector<std::string> args;
    if (context && *v.context_option != '\0') {
      args.emplace_back(v.context_option);
      args.push_back(std::to_string(*context));
    }
    args.push_back(help.Target());
    return StartDetached(viewer, args);
  }
  return false;
}

}  // namespace

// ---- desktop facts and position --------------------------------------------------------------

DesktopFactsScope::DesktopFactsScope(DesktopFacts* facts) : previous_(t_desktop) {
  // Scopes nest: each one restores the facts it replaced, so they must end in reverse order on the
  // same thread.
  t_desktop = facts;
}
DesktopFactsScope::~DesktopFactsScope() { t_desktop = previous_; }
DesktopFacts* DesktopFactsScope::Current() { return t_desktop; }

// Off screen means the dialog's centre lies beyond the desktop's left, right or bottom edge, or
// its top is more than 30 pixels above the desktop's top. With a desktop top of 0, a top of -30
// passes and -31 does not.
bool IsOffScreen(const ScreenRect& dialog, const ScreenRect& desktop) {
  const std::int64_t middle_x = dialog.left + dialog.Width() / 2;
  const std::int64_t middle_y = dialog.top + dialog.Height() / 2;
  return middle_x > desktop.right || middle_x < desktop.left || middle_y > desktop.bottom ||
         dialog.top + kOffScreenMargin < desktop.top;
}

// A dialog larger than the reference gets a negative offset and overhangs it equally on both
// sides.
ScreenRect CenteredIn(const ScreenRect& reference, std::int32_t width, std::int32_t height) {
  const std::int32_t left = reference.left + (reference.Width() - width) / 2;
  const std::int32_t top = reference.top + (reference.Height() - height) / 2;
  return ScreenRect{left, top, left + width, top + height};
}

ScreenRect BoundsOf(const TControl& control) {
  return ScreenRect{control.Left(), control.Top(), control.Left() + control.Width(),
                    control.Top() + control.Height()};
}

// ---- button panels ---------------------------------------------------------------------------

TOkCancelOptions::TOkCancelOptions(TComponent* owner, TWinControl& panel, Alignment alignment)
    : TqorStrHolder(owner), panel_(panel), alignment_(alignment) {
  // Duplicates are accepted, so every added control gets its own entry even when names repeat;
  // PanelResize relies on the entry count and order.
  SetDuplicates(TDuplicates::dupAccept);
}

void TOkCancelOptions::AddControl(TControl& control) { AddObject(control.Name(), &control); }

// Walks up the panel's owner chain and searches each owner's components for the options bound to
// this panel; null if none is found.
TOkCancelOptions* ButtonPanelOptions(TWinControl& panel) {
  for (TComponent* owner = panel.Owner(); owner != nullptr; owner = owner->Owner()) {
    for (TComponent* c : owner->Components()) {
      auto* options = dynamic_cast<TOkCancelOptions*>(c);
      if (options != nullptr && &options->Panel() == &panel) return options;
    }
  }
  return nullptr;
}

// Stretches the last entry, the bevel, to the client width and sets every other entry's top. Only
// controls that are not anchored to the left alone are placed in a row with 4-pixel gaps. Example:
// two 75-pixel buttons give a total of 158; in a 400-pixel panel they start at (400 - 158) / 2 =
// 121 when centred and at 400 - 158 - 4 = 238 when right-aligned.
void TPluginConfigFormFunc::PanelResize(TControl& control) {
  auto* panel = dynamic_cast<TWinControl*>(&control);
  TOkCancelOptions* options = panel != nullptr ? ButtonPanelOptions(*panel) : nullptr;
  if (options == nullptr || options->Count() == 0) return;
  const std::size_t n = options->Count();
  TControl& bevel = options->Entry(n - 1);
  bevel.SetWidth(panel->ClientWidth());
  std::int32_t total = 0;
  std::int32_t tallest = 0;
  // The count was checked to be non-zero, so n - 1 is valid and the bevel is left out here.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const TControl& c = options->Entry(i);
    if (!PlacedByLayout(c)) continue;
    total += c.Width() + 4;
    tallest = std::max(tallest, c.Height());
  }
  const std::int32_t top = bevel.Height() + (panel->ClientHeight() - tallest - bevel.Height()) / 2;
  std::int32_t x = 4;
  if (options->GetAlignment() == TOkCancelOptions::kRight) x = panel->ClientWidth() - total - 4;
  if (options->GetAlignment() == TOkCancelOptions::kCentre) x = (panel->ClientWidth() - total) / 2;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    TControl& c = options->Entry(i);
    // Left-anchored controls still get the common top; only their left is left as it is.
    c.SetTop(top);
    if (!PlacedByLayout(c)) continue;
    c.SetLeft(x);
    x += c.Width() + 4;
  }
}

// ---- help ------------------------------------------------------------------------------------

THtmlHelp::THtmlHelp(TComponent* owner, std::string name)
    : TComponent(owner, std::move(name)), previous_(t_help) {
  // The newest help component becomes this thread's active one until it is destroyed.
  t_help = this;
  Publish("ChmFile", StringField(&ChmFile));
  Publish("WinDef", StringField(&WinDef));
  Publish("DefaultFile", BooleanField(&DefaultFile));
}

THtmlHelp::~THtmlHelp() {
  // Restores the previous help only while this one is still the active one.
  if (t_help == this) t_help = previous_;
}

THtmlHelp* THtmlHelp::Active() { return t_help; }

// For ChmFile a.chm, topic intro.htm and WinDef main, the target is a.chm::intro.htm>main.
std::string THtmlHelp::Target(const std::string& topic) const {
  std::string target = ChmFile;
  if (!topic.empty()) target += "::" + topic;
  if (!WinDef.empty()) target += ">" + WinDef;
  return target;
}

bool THtmlHelp::ShowContext(std::int32_t context) { return OpenHelp(*this, context); }
bool THtmlHelp::ShowContents() { return OpenHelp(*this, std::nullopt); }

TPluginCfgHelp::TPluginCfgHelp(TComponent* owner, std::string name)
    : THtmlHelp(owner, std::move(name)) {}

std::string FindHelpViewer() {
  for (const Viewer& v : kViewers) {
    std::string found = FindOnPath(v.program);
    if (!found.empty()) return found;
  }
  return {};
}

// execv does no PATH search, so the viewer must be a full path, such as the one FindOnPath
// returns. True means only that the intermediate child exited with status 0; whether the viewer
// itself ran is not reported.
bool StartDetached(const std::string& viewer, const std::vector<std::string>& arguments) {
  std::vector<std::string> args{viewer};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Two forks: the viewer is adopted by init, so no child is left for the host to reap.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The intermediate child starts a new session and exits at once, so the grandchild that runs
    // the viewer is no longer part of the host's session.
    setsid();
    if (fork() == 0) {
      execv(argv[0], argv.data());
      // _exit skips the exit handlers and stdio flushing that the forked copy of the host would
      // otherwise run.
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- setup and close -------------------------------------------------------------------------

TPluginComponent* PluginOfDialog(TComponent& dialog) {
  return FindOwnerOfType<TPluginComponent>(&dialog);
}

// A Properties component on the plugin takes precedence over one on the dialog itself.
TqorStrHolder* PropertiesHolderOf(TComponent& dialog) {
  if (TPluginComponent* module = PluginOfDialog(dialog)) {
    if (auto* holder = dynamic_cast<TqorStrHolder*>(module->FindComponent("Properties"))) {
      return holder;
    }
  }
  return dynamic_cast<TqorStrHolder*>(dialog.FindComponent("Properties"));
}

// The order of steps matters. Buttons exist before Translate walks the dialog, and design bounds
// are taken after translation but before the values are loaded, so that Place can tell whether the
// loaded bounds moved the dialog. Place also runs without a module, and then centres on the main
// window or the monitor under the pointer.
void SetupConfigForm(TForm& dialog, int options) {
  TPluginComponent* plugin = PluginOfDialog(dialog);
  TqorPlugin* module = plugin != nullptr ? &plugin->Module() : nullptr;
  if (module != nullptr && (options & kCfgKeepCaption) == 0) SetCaption(dialog, *module);
  SetupHelp(dialog, module);
  if ((options & kCfgButtons) != 0) BuildButtonPanels(dialog);
  if (module != nullptr) {
    if (TPluginTranslator* translator = PluginTranslatorOf(*module)) translator->Translate(dialog);
  }
  if (module != nullptr && (options & kCfgNoPosition) == 0) DesignBounds(dialog, *module);
  if ((options & kCfgNoLoad) == 0 && module != nullptr) {
    if (TqorStrHolder* holder = PropertiesHolderOf(dialog)) {
      module->LoadBoundValues(&holder->Strings(), dialog);
    }
  }
  if ((options & kCfgNoPosition) == 0) Place(dialog, module);
  if ((options & kCfgStoreOnClose) != 0) dialog.OnClose = TPluginConfigFormFunc::FormClose;
}

// OK saves through SaveBoundValues and any other result through SaveBoundValuesShort. Nothing is
// saved without both a plugin and a properties holder.
void TPluginConfigFormFunc::FormClose(TForm& dialog) {
  TPluginComponent* plugin = PluginOfDialog(dialog);
  TqorStrHolder* holder = PropertiesHolderOf(dialog);
  if (plugin == nullptr || holder == nullptr) return;
  TqorPlugin& module = plugin->Module();
  if (dialog.ModalResult() == mrOk) {
    module.SaveBoundValues(&holder->Strings(), dialog);
  } else {
    module.SaveBoundValuesShort(&holder->Strings(), dialog);
  }
}

}  // namespace fo
