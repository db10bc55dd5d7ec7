/*
 * Builds the failover options dialog in code. The constructor places every page and control with
 * its designed values, wires the click and change handlers and then runs FormCreate. FormCreate
 * hands the dialog to the configuration frame, which loads the values, builds the buttons and
 * stores the values on close, and then applies the enabling rules to what was loaded. The rule
 * handlers only set enabled and tab-visible states from current control values, so running one
 * again is harmless. Import and the status timer reach the plug-in module through the owner chain,
 * and both do nothing when Query or Module finds no module.
 */
#include "ui/dialog/frm_option.h"

#include <exception>
#include <vector>

#include "frame/module/plugin_module.h"
#include "support/settings/code_page.h"
#include "ui/dialog/cfg_func.h"
#include "ui/translator/plugin_translator.h"

namespace fo {
namespace {

// Given to the dialog and to pBot, panItems and panLogMasks.
constexpr std::int32_t kHelpContext = 80;
// Place gives each kind of control one of these fixed heights, so callers supply only left, top
// and width.
constexpr std::int32_t kLabelHeight = 16;
constexpr std::int32_t kEditHeight = 22;
constexpr std::int32_t kCheckHeight = 20;

// Lines of a text as a string list reads them: CR LF, LF or CR end a line; a last line
// without an end counts, an end at the very end adds no empty line.
StringList SplitLines(const std::string& text) {
  StringList lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // A CR directly followed by LF is a single line end: "a\r\nb\r" gives "a" and "b", while
    // "a\n\nb" gives "a", "" and "b", because an empty line between two ends still counts.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(std::move(line));
    line.clear();
  }
  // Only a non-empty unterminated tail is added, so "" yields no lines and "x\n" yields one.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Splits at every separator and keeps empty fields: "1||x" gives "1", "" and "x", "" gives one
// empty field, and a trailing separator adds an empty last field.
StringList SplitFields(const std::string& text, char separator) {
  StringList fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // When end is npos, end - start is a huge count and substr takes the rest of the text.
    fields.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Creates a control owned by the form under name, then parents it and sets its bounds; the helpers
// below add their kind's height and initial value.
template <typename T>
T* Place(TfrmOption& form, const char* name, TWinControl* parent, std::int32_t left,
         std::int32_t top, std::int32_t width, std::int32_t height) {
  auto& control = form.Create<T>(name);
  control.SetParent(parent);
  control.SetBounds(left, top, width, height);
  return &control;
}

TLabel* Label(TfrmOption& form, const char* name, TWinControl* parent, std::int32_t left,
              std::int32_t top, std::int32_t width, const char* caption) {
  auto* label = Place<TLabel>(form, name, parent, left, top, width, kLabelHeight);
  label->SetCaption(caption);
  return label;
}

TEdit* Edit(TfrmOption& form, const char* name, TWinControl* parent, std::int32_t left,
            std::int32_t top, std::int32_t width, const char* text) {
  auto* edit = Place<TEdit>(form, name, parent, left, top, width, kEditHeight);
  edit->SetText(text);
  // Edits, spin boxes and memos get kTagNoTranslation; labels, check boxes and lists get no tag
  // here.
  edit->SetTag(kTagNoTranslation);
  return edit;
}

TCheckBox* Check(TfrmOption& form, const char* name, TWinControl* parent, std::int32_t left,
                 std::int32_t top, std::int32_t width, const char* caption, bool checked) {
  auto* box = Place<TCheckBox>(form, name, parent, left, top, width, kCheckHeight);
  box->SetCaption(caption);
  box->SetChecked(checked);
  return box;
}

TSpinEdit* Spin(TfrmOption& form, const char* name, TWinControl* parent, std::int32_t left,
                std::int32_t top, std::int32_t width, double min, double max, double value) {
  auto* spin = Place<TSpinEdit>(form, name, parent, left, top, width, kEditHeight);
  spin->SetMinValue(min);
  spin->SetMaxValue(max);
  spin->SetValue(value);
  spin->SetTag(kTagNoTranslation);
  return spin;
}

TComboBox* List(TfrmOption& form, const char* name, TWinControl* parent, std::int32_t left,
                std::int32_t top, std::int32_t width, StringList items) {
  auto* combo = Place<TComboBox>(form, name, parent, left, top, width, kEditHeight);
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  combo->SetItems(std::move(items));
  // The first item is preselected; FormCreate selects it again if loading leaves no selection.
  combo->SetItemIndex(0);
  return combo;
}

TMemo* Memo(TfrmOption& form, const char* name, TWinControl* parent, std::int32_t left,
            std::int32_t top, std::int32_t width, std::int32_t height, StringList lines) {
  auto* memo = Place<TMemo>(form, name, parent, left, top, width, height);
  memo->SetLines(std::move(lines));
  memo->SetScrollBars(TScrollStyle::ssVertical);
  memo->SetWordWrap(false);
  memo->SetTag(kTagNoTranslation);
  return memo;
}

// Runs one step of the creation handler; a failure leaves the dialog as far as it got.
template <typename F>
void Step(F&& step) {
  // Only std::exception is caught. Each step stands alone, so a failed load does not stop the
  // enabling rules or the timer.
  try {
    step();
  } catch (const std::exception&) {
  }
}

}  // namespace

// Order matters. Pages and pBot come first because the Build methods parent controls on them, then
// the handlers, and FormCreate last, so the frame finds every named control when it loads values.
TfrmOption::TfrmOption(TComponent* owner) : TForm(owner, "frmOption") {
  SetBounds(314, 184, 541, 402);
  SetBorderWidth(3);
  SetHelpContext(kHelpContext);
  SetKeyPreview(true);
  SetCaption("Failover");
  pcOptions = Place<TPageControl>(*this, "pcOptions", this, 0, 0, 535, 346);
  pcOptions->SetAlign(TAlign::alClient);
  auto page = [this](const char* name, const char* caption) {
    auto* sheet = &Create<TTabSheet>(name, pcOptions);
    sheet->SetBounds(4, 24, 527, 318);
    sheet->SetCaption(caption);
    return sheet;
  };
  tsGeneral = page("tsGeneral", "General");
  tsTags = page("tsTags", "Watchdog items");
  tsSQL = page("tsSQL", "SQL");
  tsLog = page("tsLog", "Watch log messages");
  tstStatus = page("tstStatus", "Status");
  pBot = Place<TPanel>(*this, "__pBot", this, 0, 346, 535, 50);
  pBot->SetAlign(TAlign::alBottom);
  // The hint marks pBot as a panel for the frame, which builds the OK and Cancel buttons into
  // marked panels when kCfgButtons is given.
  pBot->SetHint("OkCancel");
  pBot->SetHelpContext(kHelpContext);
  BuildGeneral();
  BuildTags();
  BuildSql();
  BuildLog();
  BuildStatus();
  AssignHandlers();
  FormCreate();
}

void TfrmOption::BuildGeneral() {
  TTabSheet* p = tsGeneral;
  lblIntfName = Label(*this, "lblIntfName", p, 8, 8, 250, "Name");
  edtIntfName = Edit(*this, "edtIntfName", p, 8, 26, 250, "MyName");
  lblRole = Label(*this, "lblRole", p, 8, 56, 160, "Role");
  comboRole = List(*this, "comboRole", p, 8, 74, 160, {"Primary", "Secondary"});
  lblPriority = Label(*this, "lblPriority", p, 180, 56, 80, "Priority");
  spPriority = Spin(*this, "spPriority", p, 180, 74, 78, 1, 10, 1);
  lblPrimaryIP = Label(*this, "lblPrimaryIP", p, 8, 104, 160, "Primary server IP address");
  edtPrimaryIP = Edit(*this, "edtPrimaryIP", p, 8, 122, 160, "127.0.0.1");
  lblPort = Label(*this, "lblPort", p, 180, 104, 78, "Port");
  edtPort = Edit(*this, "edtPort", p, 180, 122, 78, "56001");
  lblMode = Label(*this, "lblMode", p, 8, 152, 250, "Mode");
  comboMode = List(*this, "comboMode", p, 8, 170, 250,
                   {"Cold (all operations suspended)", "Hot (data export suspended)"});
  chkWatchItems = Check(*this, "chkWatchItems", p, 8, 202, 510,
                        "Switch to secondary interface in case of problems with watchdog items",
                        true);
  chkWatchLog = Check(*this, "chkWatchLog", p, 8, 224, 510,
                      "Switch to secondary interface in case of log errors", false);
  chkSwitchToSecConn =
      Check(*this, "chkSwitchToSecConn", p, 8, 246, 510,
            "Switch to secondary interface if connection with primary is lost", true);
  chkGenerateEvent = Check(*this, "chkGenerateEvent", p, 8, 268, 300,
                           "Generate program event in case of problem", false);
  lblEventId = Label(*this, "lblEventId", p, 316, 271, 64, "Event ID");
  edtEventId = Edit(*this, "edtEventId", p, 384, 267, 134, "FAIL");
  chkManualStop = Check(*this, "chkManualStop", p, 8, 292, 400,
                        "Stop plugin operations if data source is paused", false);
  // Hidden, but still built and wired to chkGenerateEventClick like the other two boxes.
  chkManualStop->SetVisible(false);
}

void TfrmOption::BuildTags() {
  TTabSheet* p = tsTags;
  chkOpcFormat = Check(*this, "chkOpcFormat", p, 8, 6, 400, "Data look like", false);
  lblOnePerLine = Label(*this, "lblOnePerLine", p, 8, 30, 200, "One item per line");
  edtItems = Memo(*this, "edtItems", p, 8, 48, 511, 140, {"ITEM1", "ITEM2"});
  panItems = Place<TPanel>(*this, "panItems", p, 0, 194, 527, 124);
  panItems->SetAlign(TAlign::alBottom);
  panItems->SetHelpContext(kHelpContext);
  TPanel* q = panItems;
  chkTimeoutNoData = Check(*this, "chkTimeoutNoData", q, 8, 6, 165, "Timeout of no data", true);
  spTimeoutNoData = Spin(*this, "spTimeoutNoData", q, 176, 5, 66, 1, kMaxSeconds, 10);
  chkTimeoutBadData =
      Check(*this, "chkTimeoutBadData", q, 8, 34, 165, "Timeout of bad data", false);
  spTimeoutBadData = Spin(*this, "spTimeoutBadData", q, 176, 33, 66, 1, kMaxSeconds, 10);
  chkTimeoutConstData =
      Check(*this, "chkTimeoutConstData", q, 252, 6, 196, "Timeout of constant data", false);
  spTimeoutConstData = Spin(*this, "spTimeoutConstData", q, 452, 5, 66, 1, kMaxSeconds, 3);
  lblSec = Label(*this, "lblSec", q, 380, 38, 30, "(s)");
  // Hidden. FormCreate appends its caption to the three time-out check boxes, so its text is shown
  // only there.
  lblSec->SetVisible(false);
  btnImport = Place<TButton>(*this, "btnImport", q, 252, 32, 120, 25);
  btnImport->SetCaption("Import items");
  chkFilterItems = Check(*this, "chkFilterItems", q, 8, 70, 510,
                         "Do not pass watchdog items to data export plugins", true);
  chkLogItemsSQL = Check(*this, "chkLogItemsSQL", q, 8, 94, 510, "Log watchdog items to SQL", false);
}

void TfrmOption::BuildSql() {
  TTabSheet* p = tsSQL;
  lblSQLNote = Place<TLabel>(*this, "lblSQLNote", p, 8, 8, 511, 48);
  lblSQLNote->SetWordWrap(true);
  lblSQLNote->SetCaption(
      "This plugin works together with the Tabrix plugin and sends the specified event to it. "
      "The SQL plugin executes a SQL query assigned to this event.");
  lblSQLEvent = Label(*this, "lblSQLEvent", p, 8, 64, 160, "Event ID");
  edtSQLEvent = Edit(*this, "edtSQLEvent", p, 8, 82, 160, "SQL1");
  chkWatchSQL = Check(*this, "chkWatchSQL", p, 8, 116, 510,
                      "Switch to secondary interface in case of problems with SQL", false);
}

void TfrmOption::BuildLog() {
  TTabSheet* p = tsLog;
  edtLogMasks = Memo(*this, "edtLogMasks", p, 4, 4, 519, 270,
                     {"Access violation", R"(RE:\x[0-9A-F]{8})"});
  edtLogMasks->SetAlign(TAlign::alClient);
  panLogMasks = Place<TPanel>(*this, "panLogMasks", p, 0, 278, 527, 40);
  panLogMasks->SetAlign(TAlign::alBottom);
  panLogMasks->SetHelpContext(kHelpContext);
  lblLogErrPerMin = Label(*this, "lblLogErrPerMin", panLogMasks, 8, 12, 270,
                          "Number of error messages per minute");
  spLogErrPerMin = Spin(*this, "spLogErrPerMin", panLogMasks, 284, 9, 100, 1, kMaxSeconds, 10);
}

void TfrmOption::BuildStatus() {
  TTabSheet* p = tstStatus;
  lblProblems = Label(*this, "lblProblems", p, 8, 8, 510, "Problems");
  lblActiveIntf = Label(*this, "lblActiveIntf", p, 8, 32, 510, "Active interface");
  lblSelfRecErr = Label(*this, "lblSelfRecErr", p, 8, 56, 510, "Self-recovery errors");
  // Created disabled. FormCreate enables it last, after the status labels' hints hold their
  // captions, because UpdStateTimer builds each caption from its hint.
  UpdState = &Create<TTimer>("UpdState");
  UpdState->SetEnabled(false);
  UpdState->SetInterval(kStatusInterval);
}

void TfrmOption::AssignHandlers() {
  comboRole->OnChange = [this](TComboBox&) { comboRoleChange(); };
  // Several boxes share one handler. Each handler recomputes every state it owns from current
  // values, so it does not matter which box fired.
  for (TCheckBox* box : {chkGenerateEvent, chkSwitchToSecConn, chkManualStop}) {
    box->OnClick = [this](TCheckBox&) { chkGenerateEventClick(); };
  }
  for (TCheckBox* box : {chkTimeoutNoData, chkTimeoutConstData, chkTimeoutBadData, chkOpcFormat}) {
    box->OnClick = [this](TCheckBox&) { chkTimeoutNoDataClick(); };
  }
  for (TCheckBox* box : {chkWatchItems, chkWatchLog}) {
    box->OnClick = [this](TCheckBox&) { chkWatchItemsClick(); };
  }
  chkLogItemsSQL->OnClick = [this](TCheckBox&) { chkLogItemsSQLClick(); };
  btnImport->OnClick = [this](TButton&) { btnImportClick(); };
  UpdState->SetOnTimer([this](TTimer&) { UpdStateTimer(); });
}

void TfrmOption::FormCreate() {
  Step([this] { pcOptions->SetActivePage(tsGeneral); });
  // Options 3 means the close handler plus the button panels; loading and positioning stay on.
  Step([this] { SetupConfigForm(*this, kCfgStoreOnClose | kCfgButtons); });
  Step([this] {
    for (TComboBox* combo : {comboRole, comboMode}) {
      if (combo->ItemIndex() < 0) combo->SetItemIndex(0);
    }
  });
  Step([this] {
    for (TCheckBox* box : {chkTimeoutNoData, chkTimeoutConstData, chkTimeoutBadData}) {
      // Runs after the frame has set the captions, so "Timeout of no data" plus " " and "(s)"
      // becomes "Timeout of no data (s)".
      box->SetCaption(box->Caption() + " " + lblSec->Caption());
    }
  });
  Step([this] { chkOpcFormat->SetCaption(chkOpcFormat->Caption() + ": ITEM_NAME, ITEM_VALUE"); });
  Step([this] {
    for (TLabel* label : {lblProblems, lblActiveIntf, lblSelfRecErr}) {
      // The hints keep the bare captions. Each timer tick rewrites a caption as hint + ": " +
      // value, so the caption does not grow from tick to tick.
      label->SetHint(label->Caption());
    }
  });
  Step([this] {
    // Brings the states in line with the loaded values. chkLogItemsSQLClick runs after
    // chkWatchItemsClick because it reads the tab visibility that handler has just set.
    comboRoleChange();
    chkGenerateEventClick();
    chkTimeoutNoDataClick();
    chkWatchItemsClick();
    chkLogItemsSQLClick();
  });
  Step([this] { UpdState->SetEnabled(true); });
}

TqorPlugin* TfrmOption::Module() {
  // Resolved through the owner chain on every call, not cached.
  TPluginComponent* plugin = PluginOfDialog(*this);
  return plugin != nullptr ? &plugin->Module() : nullptr;
}

std::optional<std::string> TfrmOption::Query(const std::string& name) {
  TqorPlugin* module = Module();
  if (module == nullptr) return std::nullopt;
  Variant value;
  // One empty Variant is passed as the argument. A refused query and an empty or null answer both
  // give nullopt, so callers cannot tell them apart.
  if (!module->QueryModule(name, {Variant()}, value) || value.IsEmptyOrNull()) {
    return std::nullopt;
  }
  return value.ToText();
}

void TfrmOption::comboRoleChange() {
  // Index 1 is "Secondary" in the list BuildGeneral fills. Any other index, -1 included, disables
  // the four controls.
  const bool secondary = comboRole->ItemIndex() == 1;
  edtPrimaryIP->SetEnabled(secondary);
  spPriority->SetEnabled(secondary);
  lblPriority->SetEnabled(secondary);
  chkSwitchToSecConn->SetEnabled(secondary);
}

void TfrmOption::chkGenerateEventClick() { edtEventId->SetEnabled(chkGenerateEvent->Checked()); }

void TfrmOption::chkTimeoutNoDataClick() {
  spTimeoutNoData->SetEnabled(chkTimeoutNoData->Checked());
  spTimeoutConstData->SetEnabled(chkTimeoutConstData->Checked());
  spTimeoutBadData->SetEnabled(chkTimeoutBadData->Checked());
}

void TfrmOption::chkWatchItemsClick() {
  tsTags->SetTabVisible(chkWatchItems->Checked());
  tsLog->SetTabVisible(chkWatchLog->Checked());
}

// Follows tsTags' tab state as chkWatchItemsClick last set it.
void TfrmOption::chkLogItemsSQLClick() { tsSQL->SetTabVisible(tsTags->TabVisible()); }

void TfrmOption::AppendItem(const std::string& name) {
  // Linear scan with letter case ignored, so a second import adds nothing new. Duplicates the user
  // typed into the memo are left alone.
  for (const std::string& line : edtItems->Lines()) {
    if (SameText(line, name)) return;
  }
  edtItems->AddLine(name);
}

void TfrmOption::btnImportClick() {
  if (chkOpcFormat->Checked()) {
    // Names come from the "GetVars" answer, one per line as SplitLines cuts it.
    if (std::optional<std::string> names = Query("GetVars")) {
      for (const std::string& name : SplitLines(*names)) AppendItem(name);
    }
    // This branch never falls back to the parser items, even when the query gives nothing.
    return;
  }
  TqorPlugin* module = Module();
  if (module == nullptr) return;
  // The count is read again on each pass of the loop.
  for (int32_t i = 0; i < module->ParserItemsCount(); ++i) {
    AppendItem(module->GetParserItem(i).ParserItemName);
  }
}

void TfrmOption::UpdStateTimer() {
  const std::optional<std::string> state = Query("GetCurrentState");
  if (!state) return;
  // The answer holds '|'-separated fields: three problem flags for tsTags, tsLog and tsSQL, then
  // the texts for the active interface and the self-recovery errors.
  StringList fields = SplitFields(*state, '|');
  // Padding to five fields with empty strings lets a short answer use indexes 0 to 4. For example,
  // "1|0" becomes "1", "0", "", "", "" and lists only the watchdog items page as a problem.
  fields.resize(std::max<size_t>(fields.size(), 5));
  std::string problems;
  const TTabSheet* pages[] = {tsTags, tsLog, tsSQL};
  for (size_t i = 0; i < 3; ++i) {
    // Only the exact text "1" counts as a problem flag.
    if (fields[i] != "1") continue;
    if (!problems.empty()) problems += ", ";
    problems += pages[i]->Caption();
  }
  // For example, "1|0|1|B|0" sets "Problems: Watchdog items, SQL", using the page captions as they
  // currently stand.
  lblProblems->SetCaption(lblProblems->Hint() + ": " + problems);
  lblActiveIntf->SetCaption(lblActiveIntf->Hint() + ": " + fields[3]);
  lblSelfRecErr->SetCaption(lblSelfRecErr->Hint() + ": " + fields[4]);
}

}  // namespace fo
