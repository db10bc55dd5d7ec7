// Showing the options dialog for real: the renderer module is loaded on first use, the
// dialog is created with the module's component as owner and run modally in the calling
// thread, then destroyed.
#ifndef FO_UI_DIALOG_OPTIONS_DIALOG_H
#define FO_UI_DIALOG_OPTIONS_DIALOG_H

#include <cstdint>
#include <string>

#include "support/settings/property_object.h"
#include "ui/dialog/str_holder.h"
#include "ui/dialog/ui_view.h"
#include "ui/model/controls.h"

namespace fo {

class TqorPlugin;
class TPluginComponent;

// The renderer module's renderer: libfailover-ui.so from module_dir (the plug-in's own
// directory), else found by the dynamic loader. Loaded once per process and never unloaded.
// nullptr with error set when it cannot be loaded or speaks another interface version. Any
// thread (the first load is serialised).
ui::Renderer* LoadRenderer(const std::string& module_dir, std::string& error);

// Runs form modally through the renderer, in the calling thread, and closes it with its
// modal result (its close handler runs then). fixed_height keeps the window's height; its
// width can grow from the designed width. Answers the modal result (mrCancel when the window
// was closed). Throws what the renderer throws; the form is then not closed.
std::int32_t RunDialogModal(TForm& form, ui::Renderer& renderer, bool fixed_height);

// The module component's holder "Properties" (tag 9999, not translated), created with rows
// when the component has none. The component owns it.
TqorStrHolder& EnsurePropertiesHolder(TPluginComponent& module, const StringList& rows);

// Shows the options dialog of module modally in the calling thread and answers its modal
// result. Without the renderer module or without a display it writes an error line to the
// module's log and answers mrNone. Throws when the dialog fails while it runs.
std::int32_t ShowOptionsDialogModal(TqorPlugin& module);

}  // namespace fo

#endif  // FO_UI_DIALOG_OPTIONS_DIALOG_H
