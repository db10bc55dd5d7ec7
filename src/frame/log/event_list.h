// A module's host events: the rows list the host fetches with GetEvents.
#pragma once

#include <mutex>
#include <string_view>

#include "failover/plugin.h"
#include "frame/log/plugin_log.h"
#include "frame/params/params_list.h"

namespace fo {

// The event list exists between the module's first load and its last unload. AddEvent and
// GetEventsHandler serialise the list and its hand-over to the host with a lock of their own,
// so any thread may raise events.
class TPluginEvents {
 public:
  static constexpr int32_t kMaxItems = 20000;

  explicit TPluginEvents(TPluginLog& log) : log_(log) {}
  ~TPluginEvents();

  // Creates the (rows) list at the first load; destroys it at the last unload.
  void CreateList();
  void DestroyList();
  // The list's address, null outside load and unload.
  fo_params_list* List() const;

  // Appends one event row ("EVENT-GLOBAL" true when global or when params says so,
  // "EVENT-TYPE" = the name in upper case, copies of params' items, a row separator) and
  // posts 0x713 to the host. A list holding more than kMaxItems items is emptied first.
  // params may be null. Does nothing (but still posts) when the list does not exist.
  // Throws ESourceError for a params list without its signature (a stale list), EVariantError
  // when params' "EVENT-GLOBAL" is no Boolean, std::bad_alloc; the event list is then left as
  // it was (no half row) and nothing is posted.
  void AddEvent(bool global, std::string_view name, const fo_params_list* params);

  // The GetEvents data call: an acknowledgement (the list's address back in Output, or the
  // marker kind 6 / 0x301 in Input) empties the list; otherwise Output receives the list
  // (kind 1), also when it is empty. Before the first load and after the last unload there is
  // no list to hand out: Output then gets kind 0 and the value 0. Answers 0; -3 after logging
  // an exception (a null record) with the context "GETEVENTS". The list handed out stays the
  // module's list: events raised later are appended to it until the host acknowledges.
  int32_t GetEventsHandler(fo_call_record* record);

 private:
  TPluginLog& log_;
  mutable std::mutex mu_;
  fo_params_list* list_ = nullptr;
};

}  // namespace fo
