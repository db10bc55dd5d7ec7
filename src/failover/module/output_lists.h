// The output lists the module hands to the host from its data path, one per calling thread.
//
// The module base keeps a single output list per instance, which the host reads through the
// Output descriptor after ProcessData. The host calls ProcessData of one instance from several
// threads at once, so one shared list would be emptied and refilled by one thread while the
// host still reads it for another. Each data thread therefore gets a list of its own: it is
// emptied when the same thread starts its next block and destroyed when that thread
// acknowledges it with GetData, so a list the host holds is never touched by another block.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "frame/params/params_list.h"

namespace fo {

class TOutputLists {
 public:
  TOutputLists() = default;
  TOutputLists(const TOutputLists&) = delete;
  TOutputLists& operator=(const TOutputLists&) = delete;

  // The calling thread's list, emptied (created as a rows list when the thread has none).
  // The list stays valid until the same thread calls ForThisThread or Acknowledge again, or
  // DestroyAll runs. Throws std::bad_alloc. Any thread.
  fo_params_list* ForThisThread();
  // The calling thread's list as it is, or null when the thread has none. Any thread.
  fo_params_list* Current();
  // The host took the calling thread's output: destroys that thread's list. Any thread.
  void Acknowledge();
  // Destroys every list (unload and destruction of the module).
  void DestroyAll();
  // The number of lists held (diagnostics and tests).
  size_t Count();

 private:
  std::mutex mu_;  // guards the map; a list itself is used only by its own thread
  std::unordered_map<uint32_t, ParamsListPtr> lists_;
};

}  // namespace fo
