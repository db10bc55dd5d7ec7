/*
 * Gives a plug-in module its translator. TPluginComponent exposes the module's messages as
 * read-only published properties. TPluginTranslator points a TWtransl at the module's ".lng" file
 * with source "EN" and the module's property names. InstallPluginTranslator hands that translator
 * to the module and runs the first translation when the file exists.
 */
#include "ui/translator/plugin_translator.h"

#include <filesystem>
#include <memory>

namespace fo {

TPluginComponent::TPluginComponent(TqorPlugin& module) : TComponent(nullptr), module_(module) {
  // The setters are empty, so a translation pass can read these texts but never write them back.
  Publish("MsgNoData", StringProperty([this] { return module_.MsgNoData; }, {}));
  Publish("MsgWriteComplete", StringProperty([this] { return module_.MsgWriteComplete; }, {}));
  Publish("MsgWriteCompleteError",
          StringProperty([this] { return module_.MsgWriteCompleteError; }, {}));
}

TPluginTranslator::TPluginTranslator(TqorPlugin& module) : module_(module), component_(module) {
  // Example: ModulePath "/p" and ModuleName "mod.so" give the language file "/p/mod.lng".
  const std::filesystem::path file = std::filesystem::path(module.ModulePath) / module.ModuleName;
  transl_.SetLanguageFile(std::filesystem::path(file).replace_extension(".lng").string());
  transl_.SetSourceLanguage("EN");
  for (const std::string& name : module.TranslatorComponentProperties) {
    transl_.AddComponentProperty(name);
  }
}

// The module argument is unused; the pass always runs over the component built in the constructor.
void TPluginTranslator::TranslateComponent(TqorPlugin& /*module*/, std::string_view language) {
  transl_.TranslateComponent(std::string(language), component_, "EN");
}

bool TPluginTranslator::Translate(TComponent& component) {
  // "NONE" is stored back into the module, so later calls reuse it.
  if (module_.Language.empty()) module_.Language = "NONE";
  return transl_.TranslateComponent(module_.Language, component, "EN");
}

TPluginTranslator& InstallPluginTranslator(TqorPlugin& module) {
  auto translator = std::make_unique<TPluginTranslator>(module);
  // Taken before the move, so the reference stays valid once the module owns the translator.
  TPluginTranslator& result = *translator;
  module.Language = "EN";
  std::error_code ec;
  // The error_code overload makes a failing check count as no file.
  if (std::filesystem::is_regular_file(result.Transl().LanguageFile(), ec)) {
    module.Language = result.Transl().GetDefaultLanguage();
  } else {
    // Clearing the name means TranslateModule below is skipped.
    result.Transl().SetLanguageFile("");
  }
  module.Translator = std::move(translator);
  if (!result.Transl().LanguageFile().empty()) module.TranslateModule();
  return result;
}

TPluginTranslator* PluginTranslatorOf(TqorPlugin& module) {
  return dynamic_cast<TPluginTranslator*>(module.Translator.get());
}

}  // namespace fo
