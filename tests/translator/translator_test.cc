// The UI translator over language files written by the tests: text lookup with accelerators,
// escapes and letter case, the component walk and its tags, charsets, the side file and the
// release of the dictionary.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "failover/platform.h"
#include "failover/texts/text_resources.h"
#include "support/timing/message_pump.h"
#include "ui/model/controls.h"
#include "ui/translator/wtransl.h"

namespace fo {
namespace {

// Blocks are separated by empty lines; each pairs an "EN:>" source with a "DE:>" translation.
// "%0D%0A" stands for CR LF, "//" lines are comments even inside a block, and one block uses CR LF
// line ends. One block has no DE line. Default picks DE from the languages block.
const char kGerman[] =
    "[Languages]\n"
    "$EN = #1\n"
    "$DE = #2 (Default)\n"
    "Default = DE\n"
    "\n"
    "EN:>File\nDE:>&Datei\n\n"
    "EN:>&Edit\nDE:>&Bearbeiten\n\n"
    "EN:>Line one%0D%0ALine two\nDE:>Zeile eins%0D%0AZeile zwei\n\n"
    "// a comment inside a block\n"
    "EN:>Hello World\nDE:>Hallo\n// a comment\nDE:>Hallo Welt\n\n"
    "EN:>lower only\r\nDE:>nur klein\r\n\r\n"
    "EN:>Fish && Chips\nDE:>Fisch && Pommes\n\n"
    "EN:>Primary\nDE:>Primaer\n\n"
    "EN:>Secondary\nDE:>Sekundaer\n\n"
    "EN:>Generating event\nDE:>Erzeuge Ereignis\n\n"
    "EN:>No translation\n\n"
    "EN:>Last\nDE:>Letzte\n";  // no empty line ends this block

class Translator : public ::testing::Test {
 protected:
  Translator() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern needs a writable buffer; each
    // test gets its own directory, and the destructor removes it with any ".new" files.
    std::string pattern = (std::filesystem::temp_directory_path() / "fo_tr_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    file_ = dir_ + "/plugin.lng";
  }
  ~Translator() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<TWtransl> Make(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the translator is pointed at it.
    std::ofstream(file_, std::ios::binary) << text;
    auto t = std::make_unique<TWtransl>();
    t->SetLanguageFile(file_);
    t->SetSourceLanguage("EN");
    return t;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::string file_;
};

TEST_F(Translator, TextsFollowTheAcceleratorEscapeAndLetterCaseRules) {
  auto t = Make(kGerman);
  EXPECT_EQ(t->GetDefaultLanguage(), "DE");
  TComponent nothing(nullptr);
  // A pass over an empty component with no target language comes first; after it the dictionary
  // holds 9 entries and lookups are checked against it.
  ASSERT_TRUE(t->TranslateComponent(std::nullopt, nothing));
  // Counted from kGerman: File, Edit, Line one, Hello World, lower only, Fish && Chips, Primary,
  // Secondary and Generating event make 9.
  EXPECT_EQ(t->EntryCount(), 9) << "the languages block, a block without translation and the "
                                   "unterminated last block are no entries";
  struct Case {
    const char* screen;
    const char* expected;
  } cases[] = {
      {"&File", "&Datei"},           // source stored without the mark: the mark is kept
      {"File", "Datei"},             // no mark on screen: the translation loses its "&"
      {"  File \t", "Datei"},        // blanks and control characters around are ignored
      {"&Edit", "&Bearbeiten"},      //
      {"Edit", "Edit"},              // only the marked source exists
      {"Line one\r\nLine two", "Zeile eins\r\nZeile zwei"},
      {"Hello World", "Hallo Welt"}, // the later translation line of a block counts
      {"HELLO WORLD", "Hallo Welt"}, // source with capitals: any letter case matches
      {"hello world", "Hallo Welt"},
      {"lower only", "nur klein"},
      {"Lower only", "Lower only"},  // all-lower source: only the identical text matches
      {"Fish && Chips", "Fisch && Pommes"},
      {"No translation", "No translation"},
      {"Last", "Last"},              // the unterminated last block is not used
      {"", ""},
      {"   ", "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    // Each screen text is looked up on its own, with the rules traced in the table's comments.
    EXPECT_EQ(t->TranslateString(c.screen), c.expected);
  }
}

TEST_F(Translator, ComponentWalkFollowsTheTagRules) {
  auto t = Make(kGerman);
  TForm form(nullptr, "frmOption");
  // Tag 10002 keeps the caption yet, as the cases below show, the hint is still translated.
  form.SetTag(10002);  // keeps its caption
  form.SetCaption("File");
  form.SetHint("File");
  auto& plain = form.Create<TLabel>("lblPlain");
  plain.SetCaption("&File");
  plain.SetHint("Hello World");
  auto& no_hint = form.Create<TLabel>("lblNoHint");
  // Tag 10001 is the reverse: caption translated, hint kept.
  no_hint.SetTag(10001);
  no_hint.SetCaption("File");
  no_hint.SetHint("File");
  auto& skipped = form.Create<TLabel>("lblSkipped");
  // Tag 9999 leaves the whole component untouched.
  skipped.SetTag(9999);
  skipped.SetCaption("File");
  auto& no_help = form.Create<TLabel>("lblNoHelp");
  // A help context of -1 also keeps the caption.
  no_help.SetHelpContext(-1);
  no_help.SetCaption("File");
  // A name beginning with "__" is skipped, unlike a single "_", which keeps only what the
  // component owns.
  auto& hidden = form.Create<TLabel>("__lblHidden");
  hidden.SetCaption("File");
  auto& group = form.Create<TPanel>("_group");  // own caption yes, what it owns no
  group.SetCaption("File");
  auto& inner = group.Create<TLabel>("lblInner");
  inner.SetCaption("File");
  auto& outer = form.Create<TPanel>("pnlOuter");
  // A plain panel passes the walk on, so its child is translated.
  auto& nested = outer.Create<TLabel>("lblNested");
  nested.SetCaption("File");
  auto& keep_own = form.Create<TPanel>("pnlKeep");
  // Tag 9998 keeps the panel's own caption while its child is still translated.
  keep_own.SetTag(9998);
  keep_own.SetCaption("File");
  keep_own.Create<TLabel>("lblUnderKeep").SetCaption("File");
  auto& edit = form.Create<TEdit>("edtName");
  // The text of an edit box is expected to stay as it is.
  edit.SetText("File");
  auto& combo = form.Create<TComboBox>("comboRole");
  // For a drop-down list the items are translated and Text follows the selected item, here index
  // 1, "Sekundaer".
  combo.SetStyle(TComboBoxStyle::csDropDownList);
  combo.SetItems({"Primary", "Secondary"});
  combo.SetItemIndex(1);
  TTextResources texts;
  // This table carries tag 9997, so the form walk leaves its texts in English.
  form.Create<TTextResourcesComponent>(texts);

  ASSERT_TRUE(t->TranslateComponent("DE", form, "EN"));
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"Caption", "File"},         {"Hint", "Datei"},
      {"lblPlain.Caption", "&Datei"}, {"lblPlain.Hint", "Hallo Welt"},
      {"lblNoHint.Caption", "Datei"}, {"lblNoHint.Hint", "File"},
      {"lblSkipped.Caption", "File"}, {"lblNoHelp.Caption", "File"},
      {"__lblHidden.Caption", "File"}, {"_group.Caption", "Datei"},
      {"pnlKeep.Caption", "File"},    {"edtName.Text", "File"},
      {"comboRole.Text", "Sekundaer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    PropertyObject* object = &form;
    // "lblPlain.Caption" splits into component lblPlain and property Caption; a path without a dot
    // names a property of the form itself.
    if (const size_t dot = path.find('.'); dot != std::string::npos) {
      object = form.FindComponent(path.substr(0, dot));
      path = path.substr(dot + 1);
    }
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::get<std::string>(object->FindProperty(path)->get()), c.expected);
  }
  EXPECT_EQ(inner.Caption(), "File") << "owned by a component whose name begins with _";
  EXPECT_EQ(nested.Caption(), "Datei");
  EXPECT_EQ(keep_own.FindComponent("lblUnderKeep")->FindProperty("Caption")->get(),
            PropertyValue(std::string("Datei")));
  EXPECT_EQ(combo.Items(), (StringList{"Primaer", "Sekundaer"}));
  EXPECT_EQ(combo.ItemIndex(), 1);
  EXPECT_EQ(texts.GeneratingEvent, "Generating event") << "tag 9997 is left out of a walk";

  // Walked on its own, the table is translated; a second pass leaves a text that was set back
  // afterwards unchanged.
  TTextResourcesComponent table(nullptr, texts);
  ASSERT_TRUE(t->TranslateComponent("DE", table, "EN"));
  EXPECT_EQ(texts.GeneratingEvent, "Erzeuge Ereignis");
  EXPECT_EQ(texts.Primary, "Primaer");
  texts.Primary = "Primary";
  t->TranslateComponent("DE", table, "EN");
  EXPECT_EQ(texts.Primary, "Primary") << "a table is translated once";
}

TEST_F(Translator, MissingFileLeavesTextsAsTheyAre) {
  auto t = Make("");
  // The language file is pointed at a path that does not exist after Make has written the real
  // one.
  t->SetLanguageFile(dir_ + "/absent.lng");
  TForm form(nullptr);
  form.SetCaption("File");
  EXPECT_FALSE(t->TranslateComponent("DE", form, "EN"));
  // -1 marks a file that could not be loaded, unlike 0 after a release.
  EXPECT_EQ(t->EntryCount(), -1);
  EXPECT_EQ(t->GetDefaultLanguage(), "");
  EXPECT_EQ(form.Caption(), "File");
}

TEST_F(Translator, Windows1251IsConvertedAndSetsTheFontCharset) {
  // "Привет" in code page 1251.
  auto t = Make("Charset=windows-1251\r\n\r\nEN:>Hello\r\nRU:>\xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\n");
  TForm form(nullptr);
  form.SetCaption("Hello");
  auto& label = form.Create<TLabel>("lbl");
  label.SetCaption("Hello");
  auto& symbols = form.Create<TLabel>("lblSymbols");
  // A symbol charset is expected to survive the pass, while the other fonts take the charset of
  // code page 1251.
  symbols.Font().SetCharset(kSymbolCharset);
  ASSERT_TRUE(t->TranslateComponent("RU", form, "EN"));
  EXPECT_EQ(t->Settings().code_page, 1251);
  EXPECT_EQ(form.Caption(), "\u041f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(label.Caption(), "\u041f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(form.Font().Charset, 204);
  EXPECT_EQ(label.Font().Charset, 204);
  EXPECT_EQ(symbols.Font().Charset, kSymbolCharset);
}

TEST_F(Translator, SaveUntranslatedWritesTheNewFile) {
  // With "//saveuntr" on its first line the file switches the translator to kSaveUntranslated.
  auto t = Make("//saveuntr\n" + std::string(kGerman));
  {
    TForm form(nullptr, "frm");
    form.SetCaption("File");
    form.Create<TLabel>("a").SetCaption("Zeta text");
    form.Create<TLabel>("b").SetCaption("Alpha\ttext");
    form.Create<TLabel>("c").SetCaption("12:30 - 5%");  // no letter: not collected
    ASSERT_TRUE(t->TranslateComponent("DE", form, "EN"));
    EXPECT_EQ(t->SaveMode(), kSaveUntranslated);
  }
  // The ".new" file is read only after the translator is destroyed.
  t.reset();
  // The languages block is copied with CR LF line ends. Alpha comes before Zeta although created
  // after it. The tab is written as "%09", each collected text gets an empty DE line, and "File",
  // which has a translation, is not collected.
  EXPECT_EQ(Read(file_ + ".new"),
            "[Languages]\r\n$EN = #1\r\n$DE = #2 (Default)\r\nDefault = DE\r\n\r\n"
            "EN:>Alpha%09text\r\nDE:>\r\n\r\n"
            "EN:>Zeta text\r\nDE:>\r\n\r\n"
            "\r\n");

  // With the ".new" file present, a new file gets a numbered name.
  t = Make("//saveuntr\n" + std::string(kGerman));
  TLabel label(nullptr, "x");
  label.SetCaption("Other text");
  t->TranslateComponent("DE", label, "EN");
  t.reset();
  // The existing ".new" file makes the second translator write ".1.new".
  EXPECT_NE(Read(file_ + ".1.new").find("EN:>Other text\r\nDE:>\r\n"), std::string::npos);
}

// This file's own fake clock, read by the translator once installed as tick source.
uint64_t g_tick = 0;
uint64_t FakeTick() { return g_tick; }

// Pumps this thread's messages until done() holds or `ms` of real time have passed.
template <typename Done>
bool PumpUntil(Done done, int ms = 2000) {
  // The limit is real time; only the fake tick moves the translator's release deadline.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    fo_wait_message(5);
    ProcessThreadMessages();
  }
  return true;
}

TEST_F(Translator, DictionaryIsReleasedTwentySecondsAfterTheLastPass) {
  // The fake clock starts at the real tick and moves only when the test moves it.
  g_tick = fo_tick64();
  fo_set_tick_source(FakeTick);
  auto t = Make(kGerman);
  TLabel label(nullptr, "lbl");
  label.SetCaption("File");
  ASSERT_TRUE(t->TranslateComponent("DE", label, "EN"));
  // The key joins source and target language, "EN" and "DE".
  EXPECT_EQ(t->LoadedKey(), "ENDE");

  // 100 ms short of the release interval; pumping for 100 ms of real time must not release the
  // dictionary.
  g_tick += TWtransl::kReleaseInterval - 100;
  // The release happens while this thread pumps messages, so the check pumps rather than sleeps.
  EXPECT_FALSE(PumpUntil([&] { return !t->DictionaryLoaded(); }, 100))
      << "released before 20 s";

  // Now 100 ms past the interval.
  g_tick += 200;
  EXPECT_TRUE(PumpUntil([&] { return !t->DictionaryLoaded(); }));
  EXPECT_EQ(t->LoadedKey(), "");
  EXPECT_EQ(t->EntryCount(), 0);
  EXPECT_EQ(t->TranslateString("File"), "File") << "no dictionary, no translation";

  // A different translation in the rewritten file shows the next pass loads the file again.
  std::ofstream(file_, std::ios::binary) << "EN:>File\nDE:>Ablage\n\n";
  label.SetCaption("File");
  ASSERT_TRUE(t->TranslateComponent("DE", label, "EN"));
  EXPECT_EQ(label.Caption(), "Ablage") << "the next pass reads the file again";
  // The translator is destroyed while the fake source is still set; resetting it afterwards gives
  // later tests the real clock.
  t.reset();
  fo_set_tick_source(nullptr);
}

}  // namespace
}  // namespace fo
