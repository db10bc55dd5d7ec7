// The options dialog on the headless component model: its frame (buttons, caption, position,
// storing on close), its enabling rules and tabs, the import of item names, the Status page,
// the stored form of string holders, the translation of the module and its dialog, and the
// bridge that keeps a renderer's view in step.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failover/module/host_events.h"
#include "failover/module/tq_plugin.h"
#include "failover/options/cfg_options.h"
#include "frame/params/params_list.h"
#include "support/settings/binding_row.h"
#include "ui/dialog/cfg_func.h"
#include "ui/dialog/frm_option.h"
#include "ui/dialog/options_dialog.h"
#include "ui/dialog/view_bridge.h"
#include "ui/translator/plugin_translator.h"

namespace fo {
namespace {

// Desktop facts as a test sets them.
struct FakeDesktop : DesktopFacts {
  // A member left empty makes the matching query answer no value.
  std::optional<ScreenRect> desktop;
  std::optional<ScreenRect> pointer_monitor;
  std::map<std::intptr_t, ScreenRect> windows;
  std::optional<ScreenRect> Desktop() override { return desktop; }
  std::optional<ScreenRect> MonitorNearPointer() override { return pointer_monitor; }
  // Only windows entered in the map are known; any other handle gives no rectangle.
  std::optional<ScreenRect> WindowRect(std::intptr_t window) override {
    auto it = windows.find(window);
    return it == windows.end() ? std::nullopt : std::optional(it->second);
  }
};

// A module (the base class) with settings in a temporary INI file and canned query answers,
// and its component that owns the dialogs.
class DialogTest : public ::testing::Test {
 protected:
  // Each fixture gets its own directory from mkdtemp, so the INI files of different tests never
  // meet. The destructor removes the directory whole.
  DialogTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fo_dlg_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    module_.INIFile = dir_ + "/settings.ini";
    module_.INISectionPrefix = "T";
    // Builds the component's property holder from the binding rows before any dialog is opened on
    // it.
    EnsurePropertiesHolder(plugin_, PluginPropertyRows());
    // Records every query the module makes, in order. A name with a canned answer gets it as the
    // RESULT parameter and result 0; any other name gets result -1, and its parameters are left
    // untouched.
    module_.OnEvent = [this](TqorPlugin&, const std::string& name, fo_call_record* record,
                             int32_t& result) {
      queries_.push_back(name);
      auto it = answers_.find(name);
      if (it == answers_.end()) {
        result = -1;
        return;
      }
      TqorParamsList(record->Params).SetValue("RESULT", Variant(it->second), true);
      result = 0;
    };
  }
  ~DialogTest() override { std::filesystem::remove_all(dir_); }

  // Each call builds a fresh dialog over the same component, so it loads whatever the INI file
  // holds at that moment.
  std::unique_ptr<TfrmOption> Open() { return std::make_unique<TfrmOption>(&plugin_); }

  // Stores values as the option object would.
  void Store(const std::function<void(TDataSourceCfg&)>& change) {
    // Starts from a default configuration, changes only what the lambda sets and saves it through
    // the same rows the dialog uses. The ASSERT inside this void helper ends only the helper, not
    // the test.
    TDataSourceCfg cfg;
    change(cfg);
    ASSERT_TRUE(cfg.Save(module_.Settings(), PluginPropertyRows()));
  }
  ProxyCodeValues Stored() {
    // Loads the INI file into a fresh configuration and answers its plain values, so a test can
    // compare them whole.
    TDataSourceCfg cfg;
    cfg.Load(module_.Settings(), PluginPropertyRows(), {});
    return cfg.values();
  }

  std::string dir_;
  // Must be declared before plugin_, because the component is built over it and members are
  // constructed in declaration order.
  TqorPlugin module_{nullptr, 0};
  TPluginComponent plugin_{module_};
  // Canned query answers by name, read by OnEvent.
  std::map<std::string, std::string> answers_;
  // Names of every query OnEvent received, in order.
  std::vector<std::string> queries_;
};

TEST_F(DialogTest, FrameTitlesTheDialogAndBuildsCentredButtons) {
  auto dialog = Open();
  EXPECT_EQ(dialog->Caption(), "Failover " + module_.DisplayFullVersion);
  EXPECT_EQ(dialog->Tag(), kTagPluginDialog);
  EXPECT_EQ(dialog->HelpFile(), module_.ModulePath +
                                    std::filesystem::path(module_.ModuleName)
                                        .replace_extension(".chm")
                                        .string());
  // Finds the buttons by name; a missing one stops the test before any use.
  auto* ok = dynamic_cast<TButton*>(dialog->FindComponent("btnOK"));
  auto* cancel = dynamic_cast<TButton*>(dialog->FindComponent("btnCancel"));
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  // Two buttons of 75 + 4 centred in 535: (535 - 158) / 2 = 188; top 9 + (50 - 25 - 9) / 2.
  EXPECT_EQ(ok->Left(), 188);
  EXPECT_EQ(cancel->Left(), 267);
  EXPECT_EQ(ok->Top(), 17);
  EXPECT_EQ(ok->ModalResult(), mrOk);
  // Cancel is both the cancel and the default button, while OK only carries the modal result mrOk.
  EXPECT_TRUE(cancel->Cancel() && cancel->Default());
  EXPECT_EQ(cancel->ModalResult(), mrCancel);
  EXPECT_EQ(dialog->pBot->Hint(), "");
  EXPECT_EQ(dialog->pBot->Height(), 50);
  EXPECT_EQ(dialog->chkTimeoutNoData->Caption(), "Timeout of no data (s)");
  EXPECT_EQ(dialog->chkOpcFormat->Caption(), "Data look like: ITEM_NAME, ITEM_VALUE");
  EXPECT_TRUE(dialog->UpdState->Enabled());
  // The Status page's refresh timer is running from the start, every 3000 ms.
  EXPECT_EQ(dialog->UpdState->Interval(), 3000u);
  EXPECT_EQ(dialog->pcOptions->ActivePage(), dialog->tsGeneral);
}

TEST(ButtonPanel, LayoutFollowsTheAlignment) {
  struct Case {
    const char* hint;
    std::int32_t own_left;  // the panel's own button, placed first
    std::int32_t ok_left;
  } cases[] = {
      // Own button 60 + 4, OK and Cancel 2 x 79: total 222 in a panel 300 wide.
      {"OkCancel", 39, 103},        // (300 - 222) / 2
      {"okcancelright", 74, 138},   // 300 - 222 - 4, hint compared without case
      {"OkCancelLeft", 4, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    // A bare form with a panel named __buttons whose hint gives the alignment. SetupConfigForm
    // adds OK and Cancel there and lays out the panel's buttons.
    TForm form(nullptr);
    auto& panel = form.Create<TPanel>("__buttons");
    panel.SetParent(&form);
    panel.SetBounds(0, 100, 300, 30);
    panel.SetHint(c.hint);
    auto& own = form.Create<TButton>("btnOwn");
    own.SetParent(&panel);
    own.SetBounds(0, 0, 60, 25);
    auto& pinned = form.Create<TButton>("btnPinned");
    pinned.SetParent(&panel);
    pinned.SetBounds(7, 0, 40, 25);
    pinned.SetAnchors(akLeft);  // the left anchor alone: only its top is set
    SetupConfigForm(form, kCfgButtons);
    auto* ok = dynamic_cast<TButton*>(form.FindComponent("btnOK"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(own.Left(), c.own_left);
    EXPECT_EQ(ok->Left(), c.ok_left);
    EXPECT_EQ(pinned.Left(), 7);
    EXPECT_EQ(pinned.Top(), ok->Top());
    // Widening the panel by 100 moves centred buttons by half of it, right-aligned ones by all of
    // it and left-aligned ones not at all.
    panel.SetWidth(400);  // the layout runs again on a resize
    EXPECT_EQ(ok->Left() - c.ok_left, std::string(c.hint) == "OkCancelLeft" ? 0
                                      : std::string(c.hint) == "OkCancel"   ? 50
                                                                            : 100);
  }
}

TEST(Position, OffScreenDetection) {
  // IsOffScreen judges by the dialog's middle against the desktop, and by its top with 30 pixels
  // of slack above. For example, a middle of 1920 on a 1920-wide desktop is still on screen, while
  // 1970.5 is off.
  const ScreenRect desktop{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    ScreenRect dialog;
    bool off;
  } cases[] = {
      {"inside", {100, 100, 641, 502}, false},
      {"middle right of the desktop", {1700, 100, 2241, 502}, true},
      {"middle just on the right edge", {1650, 100, 2190, 502}, false},
      {"middle left of the desktop", {-300, 100, 241, 502}, true},
      {"middle below the bottom", {100, 900, 641, 1302}, true},
      {"top 30 above the desktop", {100, -30, 641, 372}, false},
      {"top 31 above the desktop", {100, -31, 641, 371}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsOffScreen(c.dialog, desktop), c.off);
  }
}

TEST_F(DialogTest, PositionIsStoredOnlyWhenEveryConditionHolds) {
  FakeDesktop desktop;
  desktop.desktop = ScreenRect{0, 0, 1920, 1080};
  // The pointer's monitor lies right of the desktop. Centring on it gives 1920 + (1920 - 541) / 2
  // = 2609 and (1080 - 402) / 2 = 339.
  desktop.pointer_monitor = ScreenRect{1920, 0, 3840, 1080};
  // Over window 77 the top is 100 + (600 - 402) / 2 = 199. Handle 78 is not in the map, so the
  // desktop cannot tell its rectangle.
  desktop.windows[77] = ScreenRect{1000, 100, 1400, 700};  // 400 wide
  // Dialogs opened while this scope lives read the fake's facts.
  DesktopFactsScope scope(&desktop);
  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> stored;
    std::intptr_t owner;
    int left, top;
  } cases[] = {
      // 541 over 400: 1000 + (400 - 541) / 2 = 1000 - 70 (-70.5 rounded toward zero).
      {"nothing stored: centred over the owner", std::nullopt, 77, 930, 199},
      {"the design position counts as not stored", std::pair(314, 184), 77, 930, 199},
      {"a stored position on screen", std::pair(50, 60), 77, 50, 60},
      {"top more than 30 above the desktop", std::pair(50, -40), 77, 930, 199},
      {"middle right of the desktop", std::pair(1700, 60), 77, 930, 199},
      {"no owner window: the monitor at the pointer", std::pair(50, 60), 0, 2609, 339},
      {"an owner window the desktop cannot tell: the stored position", std::pair(50, 60), 78,
       50, 60},
      {"an owner window the desktop cannot tell: the monitor at the pointer", std::nullopt, 78,
       2609, 339},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no INI file, so a case with nothing stored loads defaults rather than
    // the previous case's position.
    std::filesystem::remove(module_.INIFile);
    if (c.stored) {
      Store([&](TDataSourceCfg& cfg) {
        cfg.Left = c.stored->first;
        cfg.Top = c.stored->second;
      });
    }
    module_.OwnerForm = c.owner;
    auto dialog = Open();
    EXPECT_EQ(dialog->Left(), c.left);
    EXPECT_EQ(dialog->Top(), c.top);
    EXPECT_EQ(dialog->Width(), 541);
    EXPECT_EQ(dialog->Height(), 402);
    // The design bounds keep 314 and 184 + 402 wherever the dialog is placed; 314, 184 is also the
    // position the second case stores.
    EXPECT_EQ(module_.DialogDesignBounds[0], 314);
    EXPECT_EQ(module_.DialogDesignBounds[3], 184 + 402);
  }
}

// With no desktop facts installed, the stored position is used as loaded.
TEST_F(DialogTest, WithoutDesktopFactsTheLoadedPositionStays) {
  Store([](TDataSourceCfg& cfg) { cfg.Left = 20, cfg.Top = 30; });
  auto dialog = Open();
  EXPECT_EQ(dialog->Left(), 20);
  EXPECT_EQ(dialog->Top(), 30);
}

TEST_F(DialogTest, EnablingRules) {
  // The controls whose enabled state the rules set, in this order.
  auto states = [](TfrmOption& d) {
    std::string s;
    for (TControl* c : std::vector<TControl*>{d.edtPrimaryIP, d.spPriority, d.lblPriority,
                                              d.chkSwitchToSecConn, d.edtEventId,
                                              d.spTimeoutNoData, d.spTimeoutBadData,
                                              d.spTimeoutConstData}) {
      s += c->Enabled() ? '1' : '0';
    }
    return s;
  };
  struct Case {
    const char* name;
    std::function<void(TDataSourceCfg&)> stored;
    std::function<void(TfrmOption&)> user;
    const char* expected;
  } cases[] = {
      {"defaults: primary", {}, {}, "00000100"},
      {"the user picks Secondary", {}, [](TfrmOption& d) { d.comboRole->UserSelect(1); },
       "11110100"},
      {"and back to Primary", {},
       [](TfrmOption& d) { d.comboRole->UserSelect(1), d.comboRole->UserSelect(0); }, "00000100"},
      {"problem event switched on", {}, [](TfrmOption& d) { d.chkGenerateEvent->Click(); },
       "00001100"},
      {"time-out boxes toggled", {},
       [](TfrmOption& d) {
         // Each click flips its box. No data starts checked and ends unchecked; bad and constant
         // data start unchecked and end checked. Hence 00000011.
         d.chkTimeoutNoData->Click();
         d.chkTimeoutBadData->Click();
         d.chkTimeoutConstData->Click();
       },
       "00000011"},
      {"stored values hold on opening",
       [](TDataSourceCfg& c) {
         // The bad-data box keeps its default, unchecked, so this gives 11111001.
         c.comboRole_ItemIndex = 1;
         c.chkGenerateEvent_Checked = true;
         c.chkTimeoutNoData_Checked = false;
         c.chkTimeoutConstData_Checked = true;
       },
       {}, "11111001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(module_.INIFile);
    if (c.stored) Store(c.stored);
    auto dialog = Open();
    // The user's actions run after opening, so they pass through the same handlers a click would.
    if (c.user) c.user(*dialog);
    EXPECT_EQ(states(*dialog), c.expected);
  }
}

TEST_F(DialogTest, TabVisibility) {
  // Joins the captions of the pages whose tab is visible, in page order.
  auto tabs = [](TfrmOption& d) {
    std::string s;
    for (TTabSheet* page : d.pcOptions->Pages()) {
      if (page->TabVisible()) s += (s.empty() ? "" : ", ") + page->Caption();
    }
    return s;
  };
  struct Case {
    const char* name;
    std::function<void(TDataSourceCfg&)> stored;
    std::function<void(TfrmOption&)> user;
    const char* expected;
  } cases[] = {
      {"defaults", {}, {}, "General, Watchdog items, SQL, Status"},
      {"log watching on", {}, [](TfrmOption& d) { d.chkWatchLog->Click(); },
       "General, Watchdog items, SQL, Watch log messages, Status"},
      {"item watching off keeps SQL until its box is clicked", {},
       [](TfrmOption& d) { d.chkWatchItems->Click(); }, "General, SQL, Status"},
      {"then the SQL box is clicked", {},
       [](TfrmOption& d) { d.chkWatchItems->Click(), d.chkLogItemsSQL->Click(); },
       "General, Status"},
      {"opened with item watching off",
       [](TDataSourceCfg& c) { c.chkWatchItems_Checked = false; }, {}, "General, Status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(module_.INIFile);
    if (c.stored) Store(c.stored);
    auto dialog = Open();
    if (c.user) c.user(*dialog);
    EXPECT_EQ(tabs(*dialog), c.expected);
  }
}

TEST_F(DialogTest, ImportAddsNoDuplicatesIgnoringCase) {
  // The dialog starts with ITEM1 and ITEM2. Only names not already there, ignoring case, are
  // added, each in the first spelling met. For example, item1 and TEMPERATURE are dropped but
  // Temperature is kept.
  module_.SetParserItems("d|item2|Float|\r\nd|Pressure|Float|");
  answers_["GetVars"] = "item1\r\nTemperature\r\nTEMPERATURE\r\n";
  struct Case {
    const char* name;
    bool opc;
    StringList expected;
  } cases[] = {
      {"OPC names through GetVars", true, {"ITEM1", "ITEM2", "Temperature"}},
      {"the host's parser items", false, {"ITEM1", "ITEM2", "Pressure"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialog = Open();
    // The OPC-format box picks the source: checked asks the module through GetVars, unchecked uses
    // the host's parser items.
    dialog->chkOpcFormat->SetChecked(c.opc);
    dialog->btnImport->Click();
    dialog->btnImport->Click();  // a second import adds nothing
    EXPECT_EQ(dialog->edtItems->Lines(), c.expected);
  }
}

TEST_F(DialogTest, StatusPageTexts) {
  using notification_server::ServerStatus;
  TTextResources texts;
  // A status that exists and is active gives Primary and 0 errors. A default ServerStatus is shown
  // as question marks.
  ServerStatus active_primary;
  active_primary.exists = true;
  active_primary.is_active = true;
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // nullopt: the module does not answer
    const char* problems;
    const char* active;
    const char* errors;
  } cases[] = {
      {"an active primary without problems",
       StateText({false, false, false}, active_primary, texts, nullptr), "Problems: ",
       "Active interface: Primary", "Self-recovery errors: 0"},
      {"no notification server", StateText({false, false, false}, ServerStatus{}, texts, nullptr),
       "Problems: ", "Active interface: ?", "Self-recovery errors: ?"},
      {"item and SQL problems", StateText({true, false, true}, active_primary, texts, nullptr),
       "Problems: Watchdog items, SQL", "Active interface: Primary", "Self-recovery errors: 0"},
      {"no answer leaves the labels", std::nullopt, "Problems", "Active interface",
       "Self-recovery errors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers are cleared for each case, so the last case leaves GetCurrentState unanswered and
    // the labels keep their bare captions.
    answers_.clear();
    if (c.answer) answers_["GetCurrentState"] = *c.answer;
    auto dialog = Open();
    // Drops the queries made while opening, so the check sees only what one timer tick asks.
    queries_.clear();
    dialog->UpdState->Tick();
    EXPECT_EQ(queries_, StringList{"GetCurrentState"});
    EXPECT_EQ(dialog->lblProblems->Caption(), c.problems);
    EXPECT_EQ(dialog->lblActiveIntf->Caption(), c.active);
    EXPECT_EQ(dialog->lblSelfRecErr->Caption(), c.errors);
  }
}

// Every bound control, set through the binding rows themselves from the values below.
ProxyCodeValues ChangedValues() {
  ProxyCodeValues v;
  v.edtIntfName_Text = "Plant B";
  v.comboRole_ItemIndex = 1;
  v.spPriority_Value = 7;
  v.edtPrimaryIP_Text = "10.1.2.3";
  v.edtPort_Text = "56100";
  v.comboMode_ItemIndex = 1;
  v.chkGenerateEvent_Checked = true;
  v.edtEventId_Text = "FAILOVER";
  v.chkOpcFormat_Checked = true;
  v.chkWatchItems_Checked = false;
  v.edtItems_Lines = {"A", "B", "C"};
  v.chkTimeoutNoData_Checked = false;
  // 6.5e9 lies beyond the 32-bit integer range, and StoredValuesFillTheDialog expects it back
  // unchanged.
  v.spTimeoutNoData_Value = 6.5e9;
  v.chkTimeoutBadData_Checked = true;
  v.spTimeoutBadData_Value = 20;
  v.chkTimeoutConstData_Checked = true;
  v.spTimeoutConstData_Value = 30;
  v.chkFilterItems_Checked = false;
  v.chkLogItemsSQL_Checked = true;
  v.chkWatchSQL_Checked = true;
  v.edtSQLEvent_Text = "SQL9";
  v.chkWatchLog_Checked = true;
  v.edtLogMasks_Lines = {"Fatal"};
  v.spLogErrPerMin_Value = 3;
  v.chkManualStop_Checked = true;  // never shown, stored all the same
  v.chkSwitchToSecConn_Checked = false;
  return v;
}

// Copies each binding row's value from the proxy's flat property name into the dialog. The flat
// name is the property path with dots turned to underscores, as in chkWatchLog_Checked. A path
// with a dot names a component and then its property; a path without one is a property of the form
// itself.
void CopyIntoDialog(TProxyCodeObject& from, TfrmOption& dialog) {
  for (const std::string& row : PluginPropertyRows()) {
    const auto binding = ParseBindingRow(row);
    // Rows that do not parse as bindings are skipped.
    if (!binding) continue;
    std::string flat = binding->property_path;
    std::replace(flat.begin(), flat.end(), '.', '_');
    PropertyObject* target = &dialog;
    std::string property = binding->property_path;
    if (const size_t dot = property.find('.'); dot != std::string::npos) {
      target = dialog.FindComponent(property.substr(0, dot));
      property = property.substr(dot + 1);
    }
    // An ASSERT here ends only this helper; the rows copied before it stay copied.
    ASSERT_NE(target, nullptr) << row;
    target->FindProperty(property)->set(from.FindProperty(flat)->get());
  }
}

TEST_F(DialogTest, OkStoresEveryBoundValue) {
  TProxyCodeObject expected;
  expected.values() = ChangedValues();
  expected.Left = 12;
  expected.Top = 34;
  auto dialog = Open();
  CopyIntoDialog(expected, *dialog);
  // chkManualStop is hidden yet still bound, so OK stores its value too.
  EXPECT_FALSE(dialog->chkManualStop->Visible());
  dialog->Close(mrOk);
  EXPECT_EQ(Stored(), expected.values());
}

TEST_F(DialogTest, CancelStoresOnlyThePosition) {
  auto dialog = Open();
  TProxyCodeObject changed;
  changed.values() = ChangedValues();
  changed.Left = 12;
  changed.Top = 34;
  CopyIntoDialog(changed, *dialog);
  // Cancel stores the position alone, so every other stored field keeps its default.
  dialog->Close(mrCancel);
  ProxyCodeValues expected;
  expected.Left = 12;
  expected.Top = 34;
  EXPECT_EQ(Stored(), expected);
}

TEST_F(DialogTest, StoredValuesFillTheDialog) {
  Store([](TDataSourceCfg& c) { c.values() = ChangedValues(); });
  auto dialog = Open();
  EXPECT_EQ(dialog->edtIntfName->Text(), "Plant B");
  // The stored role index 1 shows as the text Secondary in the combo.
  EXPECT_EQ(dialog->comboRole->Text(), "Secondary");
  EXPECT_EQ(dialog->spTimeoutNoData->Value(), 6.5e9);
  EXPECT_EQ(dialog->edtItems->Lines(), (StringList{"A", "B", "C"}));
  EXPECT_TRUE(dialog->chkManualStop->Checked());
}

TEST(StrHolder, StoredFormVersions) {
  struct Case {
    const char* name;
    TStrHolderData data;
    StringList expected;
  } cases[] = {
      {"version 2 without key", {2, {"", "616263", "" }}, {"abc", ""}},
      {"version 2 read in upper case", {2, {"", "4D79"}}, {"My"}},
      // "a" ^ "k" = 0x0A, "b" ^ "e" = 0x07, "c" ^ "k" = 0x08 (the key repeats)
      {"version 2 with a key", {2, {"ke", "0a0708"}}, {"abc"}},
      {"version 2 UTF-8 text", {2, {"", "c3a4"}}, {"\xC3\xA4"}},  // code page is UTF-8 here
      {"version 1 with a key", {1, {"ke", "0A0708"}}, {"abc"}},
      {"version 0 with a key", {0, {"ke", "\x0A\x07\x08"}}, {"abc"}},
      {"version 0 without key", {0, {"", "plain"}}, {"plain"}},
  };
  // Reading the stored form fires neither OnChanging nor OnChange. Writing it back gives version
  // 2, which reads back to the same strings. The first stored entry is the key and comes back
  // unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqorStrHolder holder(nullptr);
    int events = 0;
    holder.OnChange = [&](TqorStrHolder&) { ++events; };
    holder.OnChanging = [&](TqorStrHolder&) { ++events; };
    holder.ReadStoredData(c.data);
    EXPECT_EQ(holder.Strings(), c.expected);
    EXPECT_EQ(holder.KeyString(), c.data.str_data[0]);
    EXPECT_EQ(events, 0) << "reading the stored form is no change";
    // Written back, it is version 2 and reads back the same.
    TqorStrHolder copy(nullptr);
    copy.ReadStoredData(holder.WriteStoredData());
    EXPECT_EQ(holder.WriteStoredData().internal_ver, 2);
    EXPECT_EQ(copy.Strings(), c.expected);
  }
  TqorStrHolder holder(nullptr);
  // A version above 2, an odd count of hex digits and non-hex characters are each refused with
  // invalid_argument.
  EXPECT_THROW(holder.ReadStoredData({3, {""}}), std::invalid_argument);
  EXPECT_THROW(holder.ReadStoredData({2, {"", "6"}}), std::invalid_argument);
  EXPECT_THROW(holder.ReadStoredData({2, {"", "zz"}}), std::invalid_argument);
  int changes = 0;
  holder.OnChange = [&](TqorStrHolder&) { ++changes; };
  // SetStrings and AddObject each fire OnChange once. The written form is the key entry, then one
  // entry per string.
  holder.SetStrings({"a"});
  holder.AddObject("b");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(holder.WriteStoredData().str_data, (StringList{"", "61", "62"}));
}

// A renderer whose view plays the user's part: what the script does happens inside RunModal.
class ScriptedRenderer : public ui::Renderer {
 public:
  using Script = std::function<void(ui::ViewEvents&, const std::vector<ui::ViewNode>&)>;
  // Opens the display but reports no desktop, monitor or window rectangle, so only the script's
  // events drive the dialog.
  explicit ScriptedRenderer(Script script) : script_(std::move(script)) {}
  bool OpenDisplay(std::string&) override { return true; }
  bool DesktopRect(ui::ScreenRect&) override { return false; }
  bool MonitorNearPointer(ui::ScreenRect&) override { return false; }
  bool WindowRect(std::intptr_t, ui::ScreenRect&) override { return false; }
  std::unique_ptr<ui::DialogView> CreateView(const std::vector<ui::ViewNode>& nodes,
                                             ui::ViewEvents& events) override {
    return std::make_unique<View>(*this, nodes, events);
  }
  std::vector<ui::ViewNode> changes;  // NodeChanged calls, in order

 private:
  class View : public ui::DialogView {
   public:
    View(ScriptedRenderer& r, const std::vector<ui::ViewNode>& nodes, ui::ViewEvents& events)
        : r_(r), nodes_(nodes), events_(events) {}
    // Records each change the dialog pushes to the view, so a test can read a node's last state.
    void NodeChanged(const ui::ViewNode& node) override { r_.changes.push_back(node); }
    // The script runs in place of an event loop and must finish the dialog itself.
    void RunModal() override { r_.script_(events_, nodes_); }

   private:
    ScriptedRenderer& r_;
    // A copy of the tree as first built; any later state arrives only through NodeChanged.
    std::vector<ui::ViewNode> nodes_;
    ui::ViewEvents& events_;
  };
  Script script_;
};

// Answers the id of the first node with that name; the script uses ids as indexes into the node
// vector. A missing name adds a failure and answers -1.
std::int32_t NodeId(const std::vector<ui::ViewNode>& nodes, const std::string& name) {
  for (const ui::ViewNode& n : nodes) {
    if (n.name == name) return n.id;
  }
  ADD_FAILURE() << "no node " << name;
  return -1;
}

// Searches from the end, so the node's most recent change wins; answers nullptr when the node
// never changed.
const ui::ViewNode* LastChange(const std::vector<ui::ViewNode>& changes, const std::string& name) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

TEST_F(DialogTest, ViewAndDialogStayInStep) {
  ScriptedRenderer renderer([](ui::ViewEvents& e, const std::vector<ui::ViewNode>& nodes) {
    EXPECT_EQ(nodes[0].kind, ui::NodeKind::kForm);
    EXPECT_EQ(nodes[0].min_width, 541);
    EXPECT_EQ(nodes[0].max_height, 402);
    EXPECT_FALSE(nodes[static_cast<size_t>(NodeId(nodes, "tsLog"))].visible);
    EXPECT_FALSE(nodes[static_cast<size_t>(NodeId(nodes, "chkManualStop"))].visible);
    // Events arrive by node id: role Secondary, log watching on, a no-data time-out of 42 and a
    // new name. The dialog stays unfinished until OK is clicked.
    e.ItemSelected(NodeId(nodes, "comboRole"), 1);
    e.CheckToggled(NodeId(nodes, "chkWatchLog"), true);
    e.ValueChanged(NodeId(nodes, "spTimeoutNoData"), 42);
    e.TextChanged(NodeId(nodes, "edtIntfName"), "Line 3");
    EXPECT_FALSE(e.Finished());
    e.ButtonClicked(NodeId(nodes, "btnOK"));
    EXPECT_TRUE(e.Finished());
  });
  auto dialog = Open();
  EXPECT_EQ(RunDialogModal(*dialog, renderer, true), mrOk);
  // tsLog was hidden in the first tree; its last recorded change shows the log box's handler made
  // it visible.
  const ui::ViewNode* log_tab = LastChange(renderer.changes, "tsLog");
  ASSERT_NE(log_tab, nullptr);
  EXPECT_TRUE(log_tab->visible) << "the hidden page's tab comes back";
  const ui::ViewNode* address = LastChange(renderer.changes, "edtPrimaryIP");
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(address->enabled) << "the role's handler ran";
  const ProxyCodeValues stored = Stored();
  EXPECT_EQ(stored.comboRole_ItemIndex, 1);
  EXPECT_EQ(stored.spTimeoutNoData_Value, 42);
  EXPECT_TRUE(stored.chkWatchLog_Checked);
  EXPECT_EQ(stored.edtIntfName_Text, "Line 3");
}

TEST_F(DialogTest, ClosingTheWindowCancels) {
  ScriptedRenderer renderer([](ui::ViewEvents& e, const std::vector<ui::ViewNode>& nodes) {
    e.ItemSelected(NodeId(nodes, "comboRole"), 1);
    // The window reports it moved to 70, 80. Closing it counts as Cancel, which stores only that
    // position and drops the role change.
    e.FormBounds(70, 80, 600, 402);
    e.CloseRequested();
  });
  auto dialog = Open();
  EXPECT_EQ(RunDialogModal(*dialog, renderer, true), mrCancel);
  ProxyCodeValues expected;
  expected.Left = 70;
  expected.Top = 80;
  EXPECT_EQ(Stored(), expected);
}

TEST_F(DialogTest, WithoutTheRendererModuleTheDialogAnswersNothing) {
  // The log keeps lines only while the host's message window is known.
  const fo_hwnd host = fo_create_window(
      nullptr, [](fo_hwnd, uint32_t, fo_wparam, fo_lparam, void*) -> fo_lresult { return 0; },
      nullptr);
  // With the host window handle set, the log keeps lines for TakeText. The handle is cleared and
  // the window destroyed at the end.
  module_.Log().SetMessagesProcessorHandle(host);
  // Without the renderer module the call answers mrNone and logs why, naming the library.
  EXPECT_EQ(ShowOptionsDialogModal(module_), mrNone);
  const std::string log = module_.LogBuffer().TakeText();
  EXPECT_NE(log.find("The options dialog cannot be shown"), std::string::npos) << log;
  EXPECT_NE(log.find("libfailover-ui.so"), std::string::npos) << log;
  module_.Log().SetMessagesProcessorHandle(0);
  fo_destroy_window(host);
}

// The module's translator: installed when the module is created; it translates the message
// texts at once and the dialog when it opens. User data stays as it is.
TEST(Translation, ModuleTextsAndDialog) {
  // This first module only supplies the path and name of the language file. The file is written
  // before the module under test is created, since that module translates its message texts on
  // creation.
  TqPlugin probe(nullptr, 0);  // tells where the module looks for its language file
  const std::filesystem::path file =
      std::filesystem::path(probe.ModulePath) /
      std::filesystem::path(probe.ModuleName).replace_extension(".lng");
  // The file makes DE the default. Secondary has no entry, so it keeps its English text.
  std::ofstream(file, std::ios::binary)
      << "[Languages]\n$EN = #1\n$DE = #2 (Default)\nDefault = DE\n\n"
         "EN:>Primary\nDE:>Primaer\n\n"
         "EN:>Generating event\nDE:>Erzeuge Ereignis\n\n"
         "EN:>General\nDE:>Allgemein\n\n"
         "EN:>Timeout of no data\nDE:>Zeitlimit ohne Daten\n\n"
         "EN:>ITEM1\nDE:>POSTEN1\n\n"
         "EN:>MyName\nDE:>MeinName\n";
  {
    TqPlugin module(nullptr, 0);
    EXPECT_EQ(module.Language, "DE");
    EXPECT_EQ(module.Texts().Primary, "Primaer");
    EXPECT_EQ(module.Texts().GeneratingEvent, "Erzeuge Ereignis");
    EXPECT_EQ(module.Texts().Secondary, "Secondary");
    TPluginTranslator* translator = PluginTranslatorOf(module);
    ASSERT_NE(translator, nullptr);
    // The translator's own component needs the property holder before the dialog opens on it.
    EnsurePropertiesHolder(translator->ModuleComponent(), PluginPropertyRows());
    TfrmOption dialog(&translator->ModuleComponent());
    EXPECT_EQ(dialog.tsGeneral->Caption(), "Allgemein");
    EXPECT_EQ(dialog.chkTimeoutNoData->Caption(), "Zeitlimit ohne Daten (s)");
    // Items and the interface name are user data, so they stay untranslated despite entries for
    // ITEM1 and MyName.
    EXPECT_EQ(dialog.edtItems->Lines(), (StringList{"ITEM1", "ITEM2"}));
    EXPECT_EQ(dialog.edtIntfName->Text(), "MyName");
  }
  // With the file gone, a new module's language is EN and its texts are English.
  std::filesystem::remove(file);
  TqPlugin english(nullptr, 0);
  EXPECT_EQ(english.Language, "EN");
  EXPECT_EQ(english.Texts().Primary, "Primary");
}

}  // namespace
}  // namespace fo
