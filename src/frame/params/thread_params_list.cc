#include "frame/params/thread_params_list.h"

namespace fo {

// The base keeps only the address of view_; the view is used after construction ends.
TqorThreadParamsList::TqorThreadParamsList()
    : TThreadObject<TqorParamsList>(&view_), raw_(MakeParamsList(false)), view_(raw_.get()) {}

TqorThreadParamsList::~TqorThreadParamsList() = default;

}  // namespace fo
