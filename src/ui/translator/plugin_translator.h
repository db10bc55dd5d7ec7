// The translator of a plug-in module: plugs a TWtransl into the module base's translator
// hook, with the module as a component that owns the module's message table and dialogs.
#ifndef FO_UI_TRANSLATOR_PLUGIN_TRANSLATOR_H
#define FO_UI_TRANSLATOR_PLUGIN_TRANSLATOR_H

#include <string>
#include <string_view>

#include "frame/module/plugin_module.h"
#include "ui/model/component.h"
#include "ui/translator/wtransl.h"

namespace fo {

// The plug-in module as a component (class name "TqorPlugin"): dialogs and the message
// table are created with it as owner, so the dialog frame finds the module through the
// owner chain. Publishes the module's texts MsgNoData, MsgWriteComplete and
// MsgWriteCompleteError (read-only: the module base keeps them constant).
class TPluginComponent : public TComponent {
 public:
  explicit TPluginComponent(TqorPlugin& module);
  std::string_view ClassName() const override { return "TqorPlugin"; }
  TqorPlugin& Module() { return module_; }

 private:
  TqorPlugin& module_;
};

// The module's translator. The language file is the module's file with the extension
// ".lng"; the source language is "EN"; the module's translated properties are appended to
// ComponentProperties. Used in the threads that run the module's commands and dialogs.
class TPluginTranslator : public TModuleTranslator {
 public:
  explicit TPluginTranslator(TqorPlugin& module);

  // The module base's hook: translates the module component (and what it owns) from "EN"
  // into language.
  void TranslateComponent(TqorPlugin& module, std::string_view language) override;
  // Translates a component of the module (a dialog, the message table) from "EN" into the
  // module's language ("NONE" when it has none, which the module then takes over). Answers
  // whether a pass ran.
  bool Translate(TComponent& component);

  TWtransl& Transl() { return transl_; }
  TPluginComponent& ModuleComponent() { return component_; }

 private:
  TqorPlugin& module_;
  TWtransl transl_;              // destroyed last: it writes its side file then
  TPluginComponent component_;
};

// Gives the module its translator (stored in module.Translator, owned by the module): when
// the language file exists the module's Language becomes the file's default language and
// the module is translated at once (TranslateModule); otherwise the language file name is
// cleared and Language stays "EN". Call once, in the thread that creates the module, before
// the host's first command. Answers the translator.
TPluginTranslator& InstallPluginTranslator(TqorPlugin& module);

// The module's translator when InstallPluginTranslator gave it one, else nullptr.
TPluginTranslator* PluginTranslatorOf(TqorPlugin& module);

}  // namespace fo

#endif  // FO_UI_TRANSLATOR_PLUGIN_TRANSLATOR_H
