// Fuzzes the plug-in library through its exports ExecutePluginCommand and ProcessData, as a
// host would call them: the records and lists are built with the host-side helpers
// (failover/sdk.h) and handed to the library libfailover.so.
//
// The input decides everything a host may put into a call: command names, item names,
// types and values (any type code, raw payloads, unpaired UTF-16), item types and states,
// row separators, flags, call kinds, module handles, record sizes, data kinds and the
// descriptors' other fields. It does not make what a host following the interface cannot
// send: every address in a record is a list of this harness or 0. A list may lack its
// signature, as a destroyed list does; its memory stays readable.
//
// Each input is a short session of calls on module handles 0 to 3. At its end every
// instance is released, so inputs do not depend on each other.
//
// Settings stay inside a scratch folder: HOME, XDG_CONFIG_HOME, TMPDIR and the common
// application-data folder point there, it is the working directory, and an item named
// "INI-FILE" always holds a plain file name (a relative path into that folder). A module that
// loads opens the peer link: scripts/fuzz.sh runs the target in a network namespace of its
// own, so that it never listens on or connects to a real network.
//
// Besides the sanitizers' checks, the target aborts when the library:
//  - answers anything but FO_RESULT_INVALID for a record of the wrong size, without a list
//    in an ordinary call, or naming module handle 0;
//  - changes a record field that the host owns (size, kind, handle, index, host data,
//    flags, list address, host tail), or the input descriptor other than clearing its
//    DataValue;
//  - leaves a list of the harness, or hands back an output list, that is not well formed.
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failover/platform.h"
#include "failover/plugin.h"
#include "failover/sdk.h"

namespace {

// Names and texts a host sends, so that the fuzzer reaches the handlers behind them quickly.
// Commands, item names, module parameter names, event types and a few values.
const char* const kWords[] = {
    "LOAD", "UNLOAD", "EVENT", "SET-ITEMS", "SET-STATE", "ITEMS", "EVENTS-SUPPORT",
    "GET-MODULE-PARAMETER", "SET-MODULE-PARAMETER", "SAVE-SETTINGS-NOW", "LOAD-SETTINGS-NOW",
    "COMMAND", "RESULT", "PARAM", "VALUE", "EVENT-TYPE", "DATA-SOURCES-IN-CFG",
    "DATA-SOURCE-LOAD", "NO-SAVE", "INI-FILE", "LANGUAGE", "TEMPORARY-LOAD",
    "MessagesProcessorHandle", "OWNERFORM", "RegistryPath", "INISectionPrefix", "HANDLE",
    "ApplicationName", "CONFIG-ID", FO_ROW_SEPARATOR, "LOG-MESSAGE", "PORT-OPEN",
    "PORT-CLOSE", "GetCurrentState", "GetVars", "LogTitle", "Description", "CustomCommands",
    "ParserItems", "ModuleType", "ModuleEnabled", "ModuleDataPath", "AppDataPath",
    "ModuleConfigId", "TESTTRANSL", "Custom:COUNT", "Custom_1", "CustomName",
    "ParserItemName001", "ParserItemDesc", "ParserItemType2", "EN", "DE",
    "1;Source;Port\r\n2;x\r\n", "Item1\r\nItem2", "{AB:12}", "Software\\Vendor\\Host\\Cfg",
};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "plugin_calls_fuzzer: %s\n", what);
  std::abort();
}

// ---- scratch folder ----------------------------------------------------------------------

std::string g_scratch;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

void RemoveScratch() {
  if (!g_scratch.empty()) ::nftw(g_scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void EnterScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/fo-plugin-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    Fail("cannot create the scratch folder");
  }
  g_scratch = pattern;
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "TMPDIR", "FAILOVER_APPDATA_DIR"}) {
    ::setenv(variable, g_scratch.c_str(), 1);
  }
  std::atexit(RemoveScratch);
}

// ---- reading the input ------------------------------------------------------------------

// Reads the input from the front; once it is used up every read answers 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return size_ == 0; }
  void Bytes(void* out, size_t n) {
    if (n == 0) return;
    const size_t taken = n < size_ ? n : size_;
    std::memset(out, 0, n);
    if (taken > 0) std::memcpy(out, data_, taken);
    data_ += taken;
    size_ -= taken;
  }
  template <typename T>
  T Get() {  // little-endian, as the seeds are written
    T value;
    Bytes(&value, sizeof value);
    return value;
  }
  uint8_t U8() { return Get<uint8_t>(); }
  std::string Text(size_t n) {
    std::string text(n < size_ ? n : size_, '\0');
    Bytes(text.data(), text.size());
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// ---- building lists ------------------------------------------------------------------------

// choice below 128: a word of the table; else free bytes, choice - 128 of them (a C name
// ends at its first NUL).
std::string PickText(Reader& in) {
  const uint8_t choice = in.U8();
  if (choice < 128) return kWords[choice % kWordCount];
  return in.Text(choice - 128u);
}

fo_variant RawValue(Reader& in, uint16_t type) {
  fo_variant v;
  std::memset(&v, 0, sizeof v);
  v.Type = type;
  in.Bytes(v.raw, sizeof v.raw);
  return v;
}

// Appends one item named name with a value the input chooses; NULL when the list refuses
// the name (a blank one). Value kind (u8 % 8): 0 Null, 1 Empty, 2 a number type (u8 index,
// 8 payload bytes), 3 a type code the interface does not define (u16, 8 payload bytes),
// 4 wide text (u8 count % 33, that many UTF-16 units), 5 Integer (4 bytes), 6-7 text.
fo_param_item* AddValue(fo_params_list* list, const char* name, Reader& in) {
  // Type codes whose payload is a number: any bits are a valid value of them.
  static const uint16_t kNumberTypes[] = {FO_VT_I2,  FO_VT_I4,   FO_VT_R4,   FO_VT_R8,
                                          FO_VT_CY,  FO_VT_DATE, FO_VT_BOOL, FO_VT_I1,
                                          FO_VT_UI1, FO_VT_UI2,  FO_VT_UI4,  FO_VT_I8};
  switch (in.U8() % 8) {
    case 0:
      return fo_sdk_list_add_null(list, name);
    case 1:
      return fo_sdk_list_add_value(list, name, nullptr);
    case 2: {
      const fo_variant v = RawValue(in, kNumberTypes[in.U8() % std::size(kNumberTypes)]);
      return fo_sdk_list_add_value(list, name, &v);
    }
    case 3: {
      // It must be carried along, never interpreted.
      uint16_t type = in.Get<uint16_t>();
      if (type == FO_VT_BSTR || type == FO_VT_STRING) type = 0x7FFF;
      const fo_variant v = RawValue(in, type);
      return fo_sdk_list_add_value(list, name, &v);
    }
    case 4: {
      std::vector<uint16_t> units(in.U8() % 33);
      in.Bytes(units.data(), units.size() * sizeof(uint16_t));
      return fo_sdk_list_add_wtext(list, name, units.data(),
                                   static_cast<uint32_t>(units.size()));
    }
    case 5:
      return fo_sdk_list_add_int(list, name, in.Get<int32_t>());
    default:
      return fo_sdk_list_add_text(list, name, PickText(in).c_str());
  }
}

// The INI file of a call is always a plain name inside the scratch folder (u8 % 4 picks it).
void KeepIniFileInScratch(fo_param_item* item, Reader& in) {
  if (std::strcmp(item->ParamKey, "ini-file") != 0) return;
  const std::string name = "settings-" + std::to_string(in.U8() % 4) + ".ini";
  fo_variant text = fo_sdk_value_text(name.c_str());
  if (text.Type == FO_VT_EMPTY || fo_sdk_value_copy(&item->ParamValue, &text) != 1) {
    Fail("cannot set the INI file");
  }
  fo_sdk_value_clear(&text);
}

// An item: its value, then for an INI file its name, then u8 (below 32: a declared type, u32,
// and a state, u8, follow).
void AddItem(fo_params_list* list, Reader& in, const std::string& name) {
  fo_param_item* item = AddValue(list, name.c_str(), in);
  if (item == nullptr) return;
  KeepIniFileInScratch(item, in);
  if (in.U8() < 32) {
    item->ParamType = in.Get<uint32_t>();
    item->ParamState = in.U8();
  }
}

// A list: u8 (bit 0: a rows list), the item "COMMAND" when asked for, u8 (count % (max + 1)),
// then each item as a name (PickText) and AddItem.
fo_params_list* BuildList(Reader& in, bool with_command, int max_items) {
  fo_params_list* list = fo_sdk_list_create(in.U8() & 1);
  if (list == nullptr) Fail("cannot create a list");
  if (with_command) AddItem(list, in, "COMMAND");
  const int count = in.U8() % (max_items + 1);
  for (int i = 0; i < count && !in.Empty(); ++i) AddItem(list, in, PickText(in));
  return list;
}

// ---- checking lists --------------------------------------------------------------------------

// A live list must be well formed: its items readable, named, keyed and holding values the
// helpers can read. Reading every text lets the sanitizer see a freed or short string.
void CheckList(const fo_params_list* list, const char* what) {
  if (!fo_sdk_list_valid(list)) return;
  if (list->Count < 0 || list->Count > list->Capacity ||
      (list->Count > 0 && list->Items == nullptr)) {
    Fail(what);
  }
  for (int32_t i = 0; i < list->Count; ++i) {
    const fo_param_item* item = list->Items[i];
    if (item == nullptr || item->ParamName == nullptr || item->ParamKey == nullptr) Fail(what);
    (void)std::strlen(item->ParamName);
    (void)std::strlen(item->ParamKey);
    char text[64];
    fo_sdk_value_to_text(&item->ParamValue, text, sizeof text);
  }
}

// ---- calls ------------------------------------------------------------------------------------

// The lists of one call, owned here. A list whose signature the input cleared gets it back
// before it is destroyed.
struct CallLists {
  fo_params_list* params = nullptr;
  fo_params_list* input = nullptr;
  std::vector<fo_params_list*> unsigned_lists;

  CallLists() = default;
  CallLists(const CallLists&) = delete;
  CallLists& operator=(const CallLists&) = delete;
  ~CallLists() {
    for (fo_params_list* list : unsigned_lists) list->Signature = FO_PARAMS_SIGNATURE;
    fo_sdk_list_destroy(params);
    fo_sdk_list_destroy(input);
  }
  // u8 below 12: the list loses its signature.
  void MaybeUnsign(fo_params_list* list, Reader& in) {
    if (list != nullptr && in.U8() < 12) {
      list->Signature = 0;
      unsigned_lists.push_back(list);
    }
  }
  void Check() const {
    for (fo_params_list* list : unsigned_lists) {
      if (list->Signature != 0) Fail("a list without signature was changed");
    }
    CheckList(params, "the parameter list is damaged");
    CheckList(input, "the input list is damaged");
  }
};

// A descriptor: DataExtra (u32), DataSize (i32), u8 for the kind (below 200: one of five
// kinds, else the byte itself). A list kind takes u8 (below 16: address 0, else the list);
// any other kind takes u8 (bit 0: the acknowledgement value, else an integer of 8 bytes).
void FillDescriptor(fo_data_desc& desc, Reader& in, fo_params_list* list) {
  static const uint8_t kKinds[] = {FO_DATA_NONE, FO_DATA_LIST, FO_DATA_INTEGER, FO_DATA_ACK,
                                   FO_DATA_LIST_RAW};
  desc.DataExtra = in.Get<uint32_t>();
  desc.DataSize = in.Get<int32_t>();
  const uint8_t choice = in.U8();
  desc.DataKind = choice < 200 ? kKinds[choice % std::size(kKinds)] : choice;
  if (desc.DataKind == FO_DATA_LIST || desc.DataKind == FO_DATA_LIST_RAW) {
    desc.DataValue = in.U8() < 16 ? 0 : reinterpret_cast<intptr_t>(list);
  } else {
    desc.DataValue = (in.U8() & 1) != 0 ? FO_DATA_ACK_VALUE : in.Get<intptr_t>();
  }
}

// A record: call kind (u8: below 240 one of the table, else the byte), record size (u8:
// below 240 the right size, else a u32 follows), module handle (u8 % 4), module index,
// host data 1 and 2 (u32 each), flags (u8), host tail (u8 count % 51, that many bytes).
// Then the parameter list (u8 below 8: none; else BuildList), for a data call the input list
// (BuildList) and u8 (below 8: the input descriptor carries the parameter list instead),
// MaybeUnsign for each list, and the input and output descriptors.
fo_call_record BuildRecord(Reader& in, CallLists& lists, bool data_call) {
  fo_call_record r;
  std::memset(&r, 0, sizeof r);
  static const uint8_t kCallKinds[] = {FO_CALL_ORDINARY, FO_CALL_PLUGIN_BUILT, FO_CALL_RELEASE,
                                       FO_CALL_HOUSEKEEPING};
  const uint8_t kind_choice = in.U8();
  r.CallKind = kind_choice < 240 ? kCallKinds[kind_choice % std::size(kCallKinds)] : kind_choice;
  r.RecordSize = in.U8() < 240 ? sizeof(fo_call_record) : in.Get<uint32_t>();
  r.ModuleHandle = in.U8() % 4;
  r.ModuleIndex = in.Get<uint32_t>();
  r.HostData1 = in.Get<uint32_t>();
  r.HostData2 = in.Get<uint32_t>();
  r.Flags = in.U8();
  in.Bytes(r.HostTail, in.U8() % (sizeof r.HostTail + 1));

  lists.params = in.U8() < 8 ? nullptr : BuildList(in, !data_call, 8);
  fo_params_list* input = lists.params;
  if (data_call) {
    lists.input = BuildList(in, false, 24);
    if (in.U8() >= 8) input = lists.input;
  }
  lists.MaybeUnsign(lists.params, in);
  lists.MaybeUnsign(lists.input, in);
  r.Params = lists.params;
  FillDescriptor(r.Input, in, input);
  FillDescriptor(r.Output, in, nullptr);
  return r;
}

// Calls an export with the record in a block of exactly the size the record claims (at
// least its first field, at most the whole record): a library that reads past a short
// record is caught by the sanitizer.
int32_t CallWithRecord(int32_t (*export_fn)(fo_call_record*), fo_call_record& r) {
  size_t size = sizeof r;
  if (r.RecordSize < sizeof r) size = r.RecordSize < 4 ? 4 : r.RecordSize;
  std::vector<unsigned char> block(size);
  std::memcpy(block.data(), &r, size);
  const int32_t result = export_fn(reinterpret_cast<fo_call_record*>(block.data()));
  std::memcpy(&r, block.data(), size);
  return result;
}

void CheckHostFields(const fo_call_record& before, const fo_call_record& after, bool data_call) {
  if (std::memcmp(&before, &after, offsetof(fo_call_record, Input)) != 0 ||
      std::memcmp(before.HostTail, after.HostTail, sizeof before.HostTail) != 0) {
    Fail("a field the host owns was changed");
  }
  const fo_data_desc a = before.Input;
  const fo_data_desc b = after.Input;
  if (a.DataExtra != b.DataExtra || a.DataSize != b.DataSize || a.DataKind != b.DataKind ||
      (b.DataValue != a.DataValue && !(data_call && b.DataValue == 0))) {
    Fail("the input descriptor was changed");
  }
}

void CheckOutput(const fo_call_record& r) {
  const fo_data_desc output = r.Output;
  if (output.DataKind != FO_DATA_LIST && output.DataKind != FO_DATA_LIST_RAW) return;
  CheckList(fo_sdk_desc_list(&output), "the output list is damaged");
}

// Dispatches what the library posted to this thread's queue (its hidden windows, timers and
// notifications), as the host's message loop does between calls. Bounded, so that a window
// that keeps posting to itself cannot stall the run.
void PumpMessages() {
  fo_msg msg;
  for (int i = 0; i < 1000 && fo_peek_message(&msg, 1) == 1; ++i) {
    fo_translate_message(&msg);
    fo_dispatch_message(&msg);
  }
}

// One call: u8 (bit 0: ProcessData, else ExecutePluginCommand), then BuildRecord.
void OneCall(Reader& in) {
  const bool data_call = (in.U8() & 1) != 0;
  CallLists lists;
  fo_call_record record = BuildRecord(in, lists, data_call);
  const fo_call_record before = record;
  const int32_t result =
      CallWithRecord(data_call ? &ProcessData : &ExecutePluginCommand, record);

  const bool right_size = before.RecordSize == sizeof(fo_call_record);
  const bool ordinary =
      before.CallKind != FO_CALL_RELEASE && before.CallKind != FO_CALL_HOUSEKEEPING;
  if ((!right_size || !ordinary || before.Params == nullptr || before.ModuleHandle == 0) &&
      result != FO_RESULT_INVALID) {
    Fail("a call without a valid record or instance was not answered as invalid");
  }
  if (!right_size) return;  // only the size field was the library's to read
  CheckHostFields(before, record, data_call);
  CheckOutput(record);
  lists.Check();
  PumpMessages();
}

void ReleaseAll() {
  for (uint32_t handle = 1; handle <= 3; ++handle) {
    fo_call_record r;
    fo_sdk_record_init(&r, handle, nullptr);
    r.CallKind = FO_CALL_RELEASE;
    ExecutePluginCommand(&r);
  }
  PumpMessages();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterScratchFolder();
  return 0;
}

// The input: u8 (1 + value % 6 calls), then each call (OneCall) until the input ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const int calls = 1 + in.U8() % 6;
  for (int i = 0; i < calls && !in.Empty(); ++i) OneCall(in);
  ReleaseAll();
  return 0;
}
