// The headless component model: ownership, properties by name, change notifications, the
// controls' own rules, and one set of binding rows serving a dialog and an option object.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failover/options/cfg_options_proxy.h"
#include "support/settings/wreg.h"
#include "ui/model/controls.h"

namespace fo {
namespace {

// A small options form: the controls the rows below bind, owned by the form, parented on a
// page control.
struct SmallForm {
  // Create registers each control with the form as owner and returns a reference, so the raw
  // pointers below stay valid as long as form lives; SetParent only places a control, on the form
  // or on the tab sheet, which joins pc through the second argument of Create.
  SmallForm() {
    form.SetBounds(314, 184, 541, 402);
    auto& pc = form.Create<TPageControl>("pcOptions");
    pc.SetParent(&form);
    auto& page = form.Create<TTabSheet>("tsGeneral", &pc);
    edtPort = &form.Create<TEdit>("edtPort");
    comboRole = &form.Create<TComboBox>("comboRole");
    // A drop-down list with these two items and index 0 selected, so Text starts as "Primary" and
    // a loaded index 1 shows up as "Secondary".
    comboRole->SetStyle(TComboBoxStyle::csDropDownList);
    comboRole->SetItems({"Primary", "Secondary"});
    comboRole->SetItemIndex(0);
    spPriority = &form.Create<TSpinEdit>("spPriority");
    // Limits 1 to 10: a bound value of 99 becomes 10 when it is loaded into this control.
    spPriority->SetMinValue(1);
    spPriority->SetMaxValue(10);
    chkWatchItems = &form.Create<TCheckBox>("chkWatchItems");
    edtItems = &form.Create<TMemo>("edtItems");
    for (TControl* c : std::vector<TControl*>{edtPort, comboRole, spPriority, chkWatchItems,
                                              edtItems}) {
      c->SetParent(&page);
    }
  }
  TForm form{nullptr, "frmOption"};
  TEdit* edtPort;
  TComboBox* comboRole;
  TSpinEdit* spPriority;
  TCheckBox* chkWatchItems;
  TMemo* edtItems;
};

// The paths match the fields of TProxyCodeObject with the dot written as an underscore, which lets
// this one list bind both a form and that object.
const StringList kRows = {"Left,Left",
                          "Top,Top",
                          ";---short---",
                          "edtPort.Text,IP port",
                          "comboRole.ItemIndex,Role",
                          "spPriority.Value,Priority",
                          "chkWatchItems.Checked,Items\\Enabled",
                          "edtItems.Lines,Items\\Items"};

// Gives each test its own directory: mkdtemp replaces the XXXXXX in place, hence the writable
// pattern.data() buffer, and the destructor removes the directory together with the INI file in
// it.
class TempIni {
 public:
  TempIni() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fo_ui_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~TempIni() { std::filesystem::remove_all(dir_); }
  // Every save and load in a test uses this same file and section prefix, so a load sees what the
  // preceding save wrote.
  SettingsLocation Location() const {
    SettingsLocation l;
    l.ini_file = dir_ + "/host.ini";
    l.ini_section_prefix = "cfg1";
    return l;
  }

 private:
  std::string dir_;
};

// Each path is resolved against the form, written and read back; the variant alternative must be
// the one the property expects, such as double for the spin value and int64 for flags, and a path
// with no component name, like Width, refers to the form itself.
TEST(ComponentModel, PropertiesByNameReadAndWriteTheControls) {
  SmallForm f;
  struct Case {
    std::string path;
    PropertyValue value;
  };
  const std::vector<Case> cases = {
      {"edtPort.Text", std::string("56002")},
      {"EDTPORT.text", std::string("56003")},  // letter case ignored
      {"comboRole.ItemIndex", std::int64_t{1}},
      {"spPriority.Value", 7.0},
      {"chkWatchItems.Checked", std::int64_t{1}},
      {"edtItems.Lines", StringList{"A", "B"}},
      {"edtPort.Enabled", std::int64_t{0}},
      {"edtPort.Font.Size", std::int64_t{12}},
      {"tsGeneral.TabVisible", std::int64_t{0}},
      {"Width", std::int64_t{600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<Property> p = ResolvePropertyPath(f.form, c.path);
    ASSERT_TRUE(p);
    p->set(c.value);
    EXPECT_EQ(p->get(), c.value);
  }
  // Both Text writes reached the same edit, so the later 56003 wins; ItemIndex 1 selects the
  // second item, hence Text "Secondary".
  EXPECT_EQ(f.edtPort->Text(), "56003");
  EXPECT_EQ(f.comboRole->Text(), "Secondary");
  EXPECT_EQ(f.spPriority->Value(), 7);
  EXPECT_TRUE(f.chkWatchItems->Checked());
  EXPECT_EQ(f.edtPort->Font().Size, 12);
  EXPECT_EQ(f.form.Width(), 600);

  // An unknown property and an unknown component both give an empty optional rather than throwing.
  EXPECT_FALSE(ResolvePropertyPath(f.form, "edtPort.Nothing"));
  EXPECT_FALSE(ResolvePropertyPath(f.form, "edtNothing.Text"));
  EXPECT_FALSE(f.comboRole->FindProperty("Checked")) << "each class publishes its own names";
  // Writing an int64 into the string-typed Text throws std::bad_variant_access, and a value
  // outside a property's allowed range, 4 for BiDiMode here, throws std::out_of_range.
  EXPECT_THROW(f.edtPort->FindProperty("Text")->set(std::int64_t{1}), std::bad_variant_access);
  EXPECT_THROW(f.edtPort->FindProperty("BiDiMode")->set(std::int64_t{4}), std::out_of_range);
}

// Values go from the form through the INI file into the option object, are changed there, then go
// back into a fresh form; the object takes 99 as it is, and only loading into the spin box yields
// 10.
TEST(ComponentModel, OneSetOfRowsStoresAndLoadsDialogAndOptionObject) {
  TempIni ini;
  SmallForm dialog;
  dialog.form.SetLeft(20);
  dialog.edtPort->SetText("56010");
  dialog.comboRole->SetItemIndex(1);
  dialog.spPriority->SetValue(4);
  dialog.chkWatchItems->SetChecked(false);
  dialog.edtItems->SetLines({"TAG1", "TAG2", "TAG3"});
  ASSERT_TRUE(SaveBoundValues(ini.Location(), &kRows, dialog.form));

  // Holds plain fields instead of controls; LoadBoundValues fills them through the same rows.
  TProxyCodeObject options;
  ASSERT_TRUE(LoadBoundValues(ini.Location(), &kRows, options));
  EXPECT_EQ(options.Left, 20);
  EXPECT_EQ(options.edtPort_Text, "56010");
  EXPECT_EQ(options.comboRole_ItemIndex, 1);
  EXPECT_EQ(options.spPriority_Value, 4);
  EXPECT_FALSE(options.chkWatchItems_Checked);
  EXPECT_EQ(options.edtItems_Lines, (StringList{"TAG1", "TAG2", "TAG3"}));

  options.edtPort_Text = "56020";
  options.spPriority_Value = 99;  // beyond the spin box's limit
  ASSERT_TRUE(SaveBoundValues(ini.Location(), &kRows, options));
  // A fresh form starts at ItemIndex 0, so the matches below come from the load.
  SmallForm reloaded;
  ASSERT_TRUE(LoadBoundValues(ini.Location(), &kRows, reloaded.form));
  EXPECT_EQ(reloaded.form.Left(), 20);
  EXPECT_EQ(reloaded.edtPort->Text(), "56020");
  EXPECT_EQ(reloaded.comboRole->Text(), "Secondary");
  EXPECT_EQ(reloaded.spPriority->Value(), 10) << "a loaded value is kept within the limits";
  EXPECT_FALSE(reloaded.chkWatchItems->Checked());
  EXPECT_EQ(reloaded.edtItems->Lines(), (StringList{"TAG1", "TAG2", "TAG3"}));
}

// FindComponent ignores letter case, a child deleted by hand drops out of its owner's list, and
// the owner destroys the rest last-created first: after b goes, the log reads b, then c, then a.
TEST(ComponentModel, OwnerOwnsInCreationOrderAndForgetsDestroyedChildren) {
  std::vector<std::string> destroyed;
  struct Probe : TComponent {
    Probe(TComponent* owner, std::string name, std::vector<std::string>* log)
        : TComponent(owner, std::move(name)), log_(log) {}
    // Name() still works here because the TComponent base is destroyed only after this body.
    ~Probe() override { log_->push_back(Name()); }
    std::vector<std::string>* log_;
  };
  auto owner = std::make_unique<TComponent>(nullptr, "owner");
  owner->Create<Probe>("a", &destroyed);
  auto& b = owner->Create<Probe>("b", &destroyed);
  owner->Create<Probe>("c", &destroyed);
  ASSERT_EQ(owner->Components().size(), 3u);
  EXPECT_EQ(owner->FindComponent("B"), &b);

  // Create hands back a heap object, so deleting it directly is allowed, and its destruction
  // detaches it from owner.
  delete &b;
  EXPECT_EQ(owner->FindComponent("b"), nullptr);
  ASSERT_EQ(owner->Components().size(), 2u);
  owner.reset();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "c", "a"}));
}

// Records every change it hears as "component.property".
struct Recorder : ComponentListener {
  void PropertyChanged(TComponent& c, std::string_view property) override {
    log.push_back(c.Name() + "." + std::string(property));
  }
  std::vector<std::string> log;
};

// Changes on any control below the form reach a listener attached to the form, named after the
// control that changed; a Font member change is reported as that control's Font, and after
// RemoveListener nothing more is recorded, so the count stays 4.
TEST(ComponentModel, ListenerOnTheFormHearsEveryControlOnce) {
  SmallForm f;
  Recorder recorder;
  f.form.AddListener(&recorder);
  f.edtPort->SetText("1");
  f.edtPort->SetText("1");  // unchanged: no report
  f.chkWatchItems->SetEnabled(false);
  f.edtPort->Font().SetCharset(204);
  f.form.SetCaption("Options");
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"edtPort.Text", "chkWatchItems.Enabled",
                                                    "edtPort.Font", "frmOption.Caption"}));
  f.form.RemoveListener(&recorder);
  f.edtPort->SetText("2");
  EXPECT_EQ(recorder.log.size(), 4u);
}

TEST(ComponentModel, HandlersRunOnTheirEvents) {
  SmallForm f;
  int clicks = 0, changes = 0;
  f.chkWatchItems->OnClick = [&](TCheckBox&) { ++clicks; };
  f.comboRole->OnChange = [&](TComboBox&) { ++changes; };
  f.chkWatchItems->Click();
  f.chkWatchItems->SetChecked(false);  // code changes run OnClick too
  f.chkWatchItems->SetChecked(false);
  // One count comes from Click and one from the SetChecked that changed the state; the repeated
  // SetChecked(false) changes nothing and adds none.
  EXPECT_EQ(clicks, 2);
  f.comboRole->SetItemIndex(1);  // code: no OnChange
  f.comboRole->UserSelect(0);
  // Only UserSelect ran OnChange, so changes is 1.
  EXPECT_EQ(changes, 1);
  // Index 5 lies beyond the two items: the combo box falls back to -1 and an empty Text instead of
  // throwing.
  f.comboRole->SetItemIndex(5);
  EXPECT_EQ(f.comboRole->ItemIndex(), -1);
  EXPECT_EQ(f.comboRole->Text(), "");

  auto& ok = f.form.Create<TButton>("btnOK");
  ok.SetModalResult(mrOk);
  ok.SetParent(&f.form);
  // Clicking a button that has a ModalResult sets that result on its form.
  ok.Click();
  EXPECT_EQ(f.form.ModalResult(), mrOk);
  int closed = 0;
  f.form.OnClose = [&](TForm& form) { closed = form.ModalResult(); };
  // Close stores mrCancel as the form's ModalResult before OnClose runs, so the handler reads it.
  f.form.Close(mrCancel);
  EXPECT_EQ(closed, mrCancel);
}

// Values are clamped to 1 through 6.5e9 and rounded to whole numbers: 0 becomes 1, 7e9 becomes
// 6.5e9, 6499999999.4 becomes 6499999999 and 2.5 becomes 3, so the limits are not restricted to
// the 32-bit range.
TEST(ComponentModel, SpinBoxKeepsWholeNumbersWithinItsLimits) {
  TSpinEdit spin(nullptr);
  spin.SetMaxValue(6.5e9);
  spin.SetMinValue(1);
  struct Case {
    double in, out;
  } cases[] = {{10, 10}, {0, 1}, {7e9, 6.5e9}, {6499999999.4, 6499999999}, {2.5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    spin.SetValue(c.in);
    EXPECT_EQ(spin.Value(), c.out);
  }
  TSpinEdit free_spin(nullptr);  // equal limits: no limit
  free_spin.SetValue(-5);
  EXPECT_EQ(free_spin.Value(), -5);
}

// Pages join pc in creation order with the first active; hiding the active page moves to the next
// visible page, else the previous one, else to none (-1), and showing a page while none is active
// selects it.
TEST(ComponentModel, HidingTheActivePageSelectsAnotherVisibleOne) {
  TForm form(nullptr);
  auto& pc = form.Create<TPageControl>("pc");
  std::vector<TTabSheet*> pages;
  for (const char* name : {"a", "b", "c"}) pages.push_back(&form.Create<TTabSheet>(name, &pc));
  EXPECT_EQ(pc.ActivePageIndex(), 0);
  pc.SetActivePageIndex(1);
  pages[1]->SetTabVisible(false);
  EXPECT_EQ(pc.ActivePage(), pages[2]) << "the next visible page";
  pages[2]->SetTabVisible(false);
  EXPECT_EQ(pc.ActivePage(), pages[0]) << "else the previous one";
  pages[0]->SetTabVisible(false);
  EXPECT_EQ(pc.ActivePageIndex(), -1);
  pages[1]->SetTabVisible(true);
  EXPECT_EQ(pc.ActivePage(), pages[1]);
  EXPECT_EQ(pages[2]->PageIndex(), 2) << "a hidden page keeps its place";
  // Deleting a page removes it from pc; pages[1] stays active and, with two pages left, index 2 is
  // out of range and throws.
  delete pages[0];
  EXPECT_EQ(pc.PageCount(), 2);
  EXPECT_EQ(pc.ActivePage(), pages[1]);
  EXPECT_THROW(pc.SetActivePageIndex(2), std::out_of_range);
}

}  // namespace
}  // namespace fo
