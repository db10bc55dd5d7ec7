// A parameter list paired with a reader/writer lock.
#pragma once

#include "failover/plugin.h"
#include "frame/params/params_list.h"
#include "support/containers/thread_object.h"

namespace fo {

// A TThreadObject whose guarded object is a TqorParamsList view of a list created with this
// object and destroyed with it. Readers take LockRead/UnlockRead, writers
// LockWrite/UnlockWrite (or the guards of "support/containers/lock_guards.h"); the view
// returned by a take is valid until the matching release. Any thread; the object must not
// be destroyed while another thread may still use it.
class TqorThreadParamsList : public TThreadObject<TqorParamsList> {
 public:
  // Creates the empty list. Throws std::bad_alloc.
  TqorThreadParamsList();
  // Destroys the list and its items (TqorParamsList::Destroy: the signature is cleared first).
  ~TqorThreadParamsList() override;

 private:
  // Declared before the view so that the view can be built on it.
  ParamsListPtr raw_;
  TqorParamsList view_;
};

}  // namespace fo
