// Keeps a renderer's view of a dialog in step with the headless dialog: describes the
// control tree as view nodes, passes every change of a control to the view, and applies what
// the user does to the controls (which runs their handlers, as a click would).
#ifndef FO_UI_DIALOG_VIEW_BRIDGE_H
#define FO_UI_DIALOG_VIEW_BRIDGE_H

#include <map>
#include <memory>
#include <vector>

#include "ui/dialog/ui_view.h"
#include "ui/model/controls.h"

namespace fo {

// One dialog's bridge. Created for a showing, in the dialog's thread; the form must outlive
// it. Exceptions of the dialog's handlers are swallowed (the dialog stays usable).
class TDialogViewBridge : public ComponentListener, public ui::ViewEvents {
 public:
  // Describes the form's visible tree; the form keeps its width limits: at least its current
  // width, and when fixed_height, exactly its current height.
  TDialogViewBridge(TForm& form, bool fixed_height);
  ~TDialogViewBridge() override;
  TDialogViewBridge(const TDialogViewBridge&) = delete;
  TDialogViewBridge& operator=(const TDialogViewBridge&) = delete;

  // The nodes as they are now (node 0 is the form).
  const std::vector<ui::ViewNode>& Nodes() const { return nodes_; }
  // Starts passing changes to view (not owned; null stops).
  void Attach(ui::DialogView* view) { view_ = view; }
  // The control of a node id, nullptr for an unknown id.
  TControl* ControlOf(std::int32_t id) const;
  // The node id of a control, -1 when it has none.
  std::int32_t IdOf(const TComponent& control) const;

  // ComponentListener
  void PropertyChanged(TComponent& component, std::string_view property) override;
  void ComponentDestroying(TComponent& component) override;

  // ViewEvents
  void TextChanged(std::int32_t id, const std::string& text) override;
  void LinesChanged(std::int32_t id, const std::vector<std::string>& lines) override;
  void CheckToggled(std::int32_t id, bool checked) override;
  void ItemSelected(std::int32_t id, std::int32_t index) override;
  void ValueChanged(std::int32_t id, double value) override;
  void ButtonClicked(std::int32_t id) override;
  void PageSelected(std::int32_t page_control_id, std::int32_t page_index) override;
  void FormBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                  std::int32_t height) override;
  void CloseRequested() override;
  void HelpRequested(std::int32_t id) override;
  bool Finished() override;

 private:
  void Add(TControl& control, std::int32_t parent);
  ui::ViewNode Describe(std::int32_t id) const;
  void Refresh(std::int32_t id);
  template <typename T, typename F>
  void Apply(std::int32_t id, F&& action);

  TForm* form_;
  std::vector<TControl*> controls_;
  std::vector<ui::ViewNode> nodes_;
  std::map<const TComponent*, std::int32_t> ids_;
  ui::DialogView* view_ = nullptr;
  bool fixed_height_;
  std::int32_t min_width_;
};

}  // namespace fo

#endif  // FO_UI_DIALOG_VIEW_BRIDGE_H
