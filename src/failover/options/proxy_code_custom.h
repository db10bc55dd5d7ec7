// The base of option objects that stand in for a dialog: their persisted properties are named
// after the dialog control and the control property that edit them, joined by "_"
// ("edtPort_Text" for "edtPort.Text"), so that one set of binding rows loads and stores both
// the dialog and the option object.
#ifndef FO_FAILOVER_OPTIONS_PROXY_CODE_CUSTOM_H
#define FO_FAILOVER_OPTIONS_PROXY_CODE_CUSTOM_H

#include "support/settings/property_object.h"

namespace fo {

// A plain component without properties of its own. The settings storage resolves a binding
// row's property path on it as one property name with every "." replaced by "_". Used by one
// thread at a time.
class TProxyCodeCustomObject : public PropertyObject {
 public:
  // Always true: property paths name properties of this object ("edtPort.Text" is the
  // property "edtPort_Text"), never owned components.
  bool NamesPropertiesByPath() const override { return true; }
};

}  // namespace fo

#endif  // FO_FAILOVER_OPTIONS_PROXY_CODE_CUSTOM_H
