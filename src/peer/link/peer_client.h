// What the peer link needs of a module instance that attaches to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "failover/platform.h"
#include "failover/options/cfg_options.h"
#include "failover/texts/text_resources.h"

namespace fo {

// The link's only message to the modules, posted to their hidden windows: wParam 1 active or
// 0 inactive, lParam the hint (0 or 2).
inline constexpr uint32_t WM_PEER_STATE = 0x600;

// An attached module instance as the link sees it. The failover module implements it; the
// link never calls into a module except through this interface, and reaches the module's
// thread only by posting WM_PEER_STATE to MessageWindow().
class TPeerClient {
 public:
  virtual ~TPeerClient() = default;

  // The module's combined problem flag; written by SetPluginProblem under the lock of the
  // link's attached-instance list, read by the link.
  std::atomic<bool> ReportedProblem{false};

  // The interface name setting; any thread.
  virtual std::string InterfaceName() const = 0;
  // The module's hidden window; WM_PEER_STATE is posted there. Any thread.
  virtual fo_hwnd MessageWindow() const = 0;
  // The module's current settings; the owner's settings configure the link. Any thread; the
  // object is shared and never changed once published.
  virtual std::shared_ptr<const TDataSourceCfg> Settings() const = 0;
  // The module's message texts; valid while the module is attached. Any thread.
  virtual const TTextResources& Texts() const = 0;
  // Writes a line to the module's log, with the module's own prefix. Any thread; never throws.
  virtual void WriteLog(int level, std::string_view text) noexcept = 0;
};

}  // namespace fo
