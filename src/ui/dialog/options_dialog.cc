/*
 * Shows the failover options dialog through a renderer module loaded at run time. LoadRenderer
 * opens the module once per process and keeps its renderer. ShowOptionsDialogModal opens the
 * display, picks the owner component, makes sure that component has a "Properties" holder and
 * installs the renderer as the thread's desktop facts before the dialog is created, since the
 * dialog's constructor runs the frame that positions it. RunDialogModal then drives the modal loop
 * through a view bridge.
 */
#include "ui/dialog/options_dialog.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "failover/options/cfg_options.h"
#include "frame/module/plugin_module.h"
#include "ui/dialog/cfg_func.h"
#include "ui/dialog/frm_option.h"
#include "ui/dialog/view_bridge.h"
#include "ui/translator/plugin_translator.h"

namespace fo {
namespace {

using RendererEntry = ui::Renderer* (*)(int);

// mu serialises LoadRenderer. renderer stays null until a load succeeds, so a failed load is tried
// again on the next call.
struct LoadedRenderer {
  std::mutex mu;
  ui::Renderer* renderer = nullptr;
};

// The renderer module stays loaded for the rest of the process (FLTK cannot be unloaded
// safely); this record of it goes with the plug-in library.
LoadedRenderer& Loaded() {
  static LoadedRenderer loaded;
  return loaded;
}

std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

// Tries module_dir first, then the bare name through the loader's search path. error keeps the
// first attempt's message even when the second attempt also fails.
void* OpenModule(const std::string& module_dir, std::string& error) {
  std::string path = module_dir;
  // A slash is added only when missing, so "plugins" and "plugins/" give the same path; an empty
  // dir leaves just the name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += ui::kRendererModuleName;
  if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  error = LoaderError();
  if (void* handle = dlopen(ui::kRendererModuleName, RTLD_NOW | RTLD_LOCAL)) return handle;
  return nullptr;
}

// The desktop facts of a renderer: the GUI layer's answers for the dialog frame.
class TRendererDesktopFacts : public DesktopFacts {
 public:
  explicit TRendererDesktopFacts(ui::Renderer& renderer) : renderer_(renderer) {}
  std::optional<ScreenRect> Desktop() override {
    ScreenRect r;
    return renderer_.DesktopRect(r) ? std::optional(r) : std::nullopt;
  }
  std::optional<ScreenRect> MonitorNearPointer() override {
    ScreenRect r;
    return renderer_.MonitorNearPointer(r) ? std::optional(r) : std::nullopt;
  }
  std::optional<ScreenRect> WindowRect(std::intptr_t window) override {
    ScreenRect r;
    return renderer_.WindowRect(window, r) ? std::optional(r) : std::nullopt;
  }

 private:
  ui::Renderer& renderer_;
};

}  // namespace

ui::Renderer* LoadRenderer(const std::string& module_dir, std::string& error) {
  LoadedRenderer& loaded = Loaded();
  std::lock_guard lock(loaded.mu);
  if (loaded.renderer != nullptr) return loaded.renderer;
  void* handle = OpenModule(module_dir, error);
  if (handle == nullptr) {
    error = "the renderer module " + std::string(ui::kRendererModuleName) +
            " cannot be loaded (" + error + ")";
    return nullptr;
  }
  void* symbol = dlsym(handle, ui::kRendererEntryName);
  RendererEntry entry = nullptr;
  static_assert(sizeof entry == sizeof symbol);
  // The data pointer from dlsym is copied byte for byte into the function-pointer type; the
  // assertion above keeps both sizes equal.
  std::memcpy(&entry, &symbol, sizeof entry);
  // A missing entry and an entry that returns null for this interface version lead to the same
  // error.
  ui::Renderer* renderer = entry != nullptr ? entry(ui::kRendererInterfaceVersion) : nullptr;
  if (renderer == nullptr) {
    error = "the renderer module " + std::string(ui::kRendererModuleName) +
            " does not offer interface version " + std::to_string(ui::kRendererInterfaceVersion);
    // The handle is closed only on this failure path; after success it is never closed.
    dlclose(handle);
    return nullptr;
  }
  loaded.renderer = renderer;  // the module stays loaded: its renderer lives on
  return renderer;
}

std::int32_t RunDialogModal(TForm& form, ui::Renderer& renderer, bool fixed_height) {
  // The bridge outlives the view: the view is detached and destroyed at the end of the inner
  // block, and only then is the bridge removed as a listener.
  TDialogViewBridge bridge(form, fixed_height);
  form.SetModalResult(mrNone);
  form.AddListener(&bridge);
  {
    std::unique_ptr<ui::DialogView> view = renderer.CreateView(bridge.Nodes(), bridge);
    bridge.Attach(view.get());
    view->RunModal();
    bridge.Attach(nullptr);
  }
  form.RemoveListener(&bridge);
  // A dialog left without a modal result counts as mrCancel. Close receives the result, so the
  // frame's close handler stores every bound row only after OK.
  const std::int32_t result = form.ModalResult() != mrNone ? form.ModalResult() : mrCancel;
  form.Close(result);
  return result;
}

TqorStrHolder& EnsurePropertiesHolder(TPluginComponent& module, const StringList& rows) {
  // An existing holder is kept with whatever rows it has; only a newly created one gets rows and
  // the tag.
  if (auto* holder = dynamic_cast<TqorStrHolder*>(module.FindComponent("Properties"))) {
    return *holder;
  }
  auto& holder = module.Create<TqorStrHolder>("Properties");
  holder.SetTag(kTagNoTranslation);
  holder.SetStrings(rows);
  return holder;
}

std::int32_t ShowOptionsDialogModal(TqorPlugin& module) {
  std::string error;
  ui::Renderer* renderer = LoadRenderer(module.ModulePath, error);
  // Any failure is logged and reported as mrNone, and no dialog is built.
  if (renderer == nullptr || !renderer->OpenDisplay(error)) {
    module.QueueLog(kLogError, "The options dialog cannot be shown: " + error + " {SHOWOPTIONS}");
    return mrNone;
  }
  std::optional<TPluginComponent> own_component;
  TPluginTranslator* translator = PluginTranslatorOf(module);
  // Without a translator, the owner is a component built here in own_component. It is declared
  // before the dialog, so it outlives the dialog, which is destroyed first.
  TPluginComponent& owner =
      translator != nullptr ? translator->ModuleComponent() : own_component.emplace(module);
  EnsurePropertiesHolder(owner, PluginPropertyRows());
  TRendererDesktopFacts facts(*renderer);
  // The scope is declared before the dialog, so these desktop facts stay current from construction
  // until the dialog is destroyed.
  DesktopFactsScope scope(&facts);
  auto dialog = std::make_unique<TfrmOption>(&owner);
  return RunDialogModal(*dialog, *renderer, true);
}

}  // namespace fo
