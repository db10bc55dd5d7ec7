// TfrmOption: the failover configuration dialog. Its controls carry the names of the
// module's binding rows, so the settings keys and the option object's property names derive
// from them: the control names are part of the stored format.
//
// The dialog is created for one showing, with the plug-in module's component as owner, and
// destroyed after it closes. It, its timer and its queries run in the thread that shows it.
#ifndef FO_UI_DIALOG_FRM_OPTION_H
#define FO_UI_DIALOG_FRM_OPTION_H

#include <optional>
#include <string>

#include "ui/model/controls.h"

namespace fo {

class TqorPlugin;

class TfrmOption : public TForm {
 public:
  // The status refresh interval of UpdState.
  static constexpr std::uint32_t kStatusInterval = 3000;
  static constexpr double kMaxSeconds = 6.5e9;

  // Builds every control with its designed values, then runs FormCreate. owner is normally
  // the module's component (TPluginComponent); without a module the dialog stays as
  // designed and asks nothing.
  explicit TfrmOption(TComponent* owner);

  // ---- handlers -------------------------------------------------------------------------
  // Creation: first page, the frame (options 3), default selections, caption suffixes,
  // status hints, the enabling rules once, the status timer on. A failure in a step is
  // swallowed: the dialog opens as far as it got.
  void FormCreate();
  // Appends the module's item names to edtItems, skipping names the memo holds already
  // (letter case ignored): the answer of "GetVars" with chkOpcFormat checked, else the
  // host's parser items.
  void btnImportClick();
  // The role: edtPrimaryIP, spPriority, lblPriority and chkSwitchToSecConn are enabled
  // exactly for "Secondary".
  void comboRoleChange();
  // edtEventId is enabled exactly when chkGenerateEvent is checked.
  void chkGenerateEventClick();
  // Each time-out spin box is enabled exactly when its check box is checked.
  void chkTimeoutNoDataClick();
  // The tabs of the watchdog items and of the log masks follow their check boxes.
  void chkWatchItemsClick();
  // The SQL tab is shown exactly when the watchdog items' tab is shown.
  void chkLogItemsSQLClick();
  // Puts "GetCurrentState" to the module and shows the answer on the Status page; without an
  // answer the labels stay as they are.
  void UpdStateTimer();

  // The module the dialog belongs to, nullptr when none.
  TqorPlugin* Module();

  // ---- controls (owned by the dialog) -------------------------------------------------
  TPageControl* pcOptions;
  TTabSheet *tsGeneral, *tsTags, *tsSQL, *tsLog, *tstStatus;
  TPanel* pBot;  // the component "__pBot": the frame puts the OK and Cancel buttons on it
  // General
  TLabel *lblIntfName, *lblRole, *lblPriority, *lblPrimaryIP, *lblPort, *lblMode, *lblEventId;
  TEdit *edtIntfName, *edtPrimaryIP, *edtPort, *edtEventId;
  TComboBox *comboRole, *comboMode;
  TSpinEdit* spPriority;
  TCheckBox *chkWatchItems, *chkWatchLog, *chkSwitchToSecConn, *chkGenerateEvent, *chkManualStop;
  // Watchdog items
  TCheckBox* chkOpcFormat;
  TLabel* lblOnePerLine;
  TMemo* edtItems;
  TPanel* panItems;
  TCheckBox *chkTimeoutNoData, *chkTimeoutConstData, *chkTimeoutBadData;
  TSpinEdit *spTimeoutNoData, *spTimeoutConstData, *spTimeoutBadData;
  TLabel* lblSec;
  TButton* btnImport;
  TCheckBox *chkFilterItems, *chkLogItemsSQL;
  // SQL
  TLabel *lblSQLNote, *lblSQLEvent;
  TEdit* edtSQLEvent;
  TCheckBox* chkWatchSQL;
  // Watch log messages
  TMemo* edtLogMasks;
  TPanel* panLogMasks;
  TLabel* lblLogErrPerMin;
  TSpinEdit* spLogErrPerMin;
  // Status
  TLabel *lblProblems, *lblActiveIntf, *lblSelfRecErr;
  TTimer* UpdState;

 private:
  void BuildGeneral();
  void BuildTags();
  void BuildSql();
  void BuildLog();
  void BuildStatus();
  void AssignHandlers();
  std::optional<std::string> Query(const std::string& name);
  void AppendItem(const std::string& name);
};

}  // namespace fo

#endif  // FO_UI_DIALOG_FRM_OPTION_H
