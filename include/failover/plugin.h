/*
 * The binary interface between a data-logging host and a plug-in library.
 *
 * A host drives a plug-in through thirteen exported functions. Every export except
 * GetPluginIntfVersion receives a call record owned by the host; the record names the
 * plug-in instance, carries the address of a parameter list and two data descriptors, and
 * receives results. Parameter lists are exchanged by address and read and written directly
 * by both sides, so their layout, and the allocators behind every block they own, are part
 * of this interface.
 *
 * Plain C (C11 or later, or C++). Little-endian targets only.
 *
 * Layout rules:
 *  - The call record, the data descriptor and the module info block are packed (no padding)
 *    and little-endian. Fields that hold an address are pointer-sized: on a 32-bit target
 *    the blocks are exactly 102, 13 and 33 bytes; on a 64-bit target each address field is
 *    4 bytes wider (114, 17 and 41 bytes). The static assertions at the end of this file
 *    prove both layouts. RecordSize must always equal sizeof(fo_call_record) of the target.
 *    A field of a packed block may sit at a misaligned address: read and write it by name,
 *    but never bind a C++ reference to it or keep a pointer to it (copy it to a local first).
 *  - The typed value is 16 bytes on every target.
 *  - Parameter lists and their items use the natural alignment of the target.
 *
 * Memory shared by host and plug-in comes from allocators both sides link: libc malloc and
 * free for items, item names and item arrays, and the platform layer's common wide-string
 * allocator (fo_wstr_alloc / fo_wstr_free in failover/platform.h) for wide text. Either side
 * may therefore add, change or free items of a list it is handed, and destroy a list the
 * other side created, as long as it holds the list for the current call.
 */
#ifndef FAILOVER_PLUGIN_H
#define FAILOVER_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "failover/plugin.h describes a little-endian interface"
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------- */
/* Calling convention and export markers                                                    */

/* The calling convention of every export and of the host's entry points: standard call
 * (arguments on the stack, removed by the callee) on 32-bit x86, the platform's only
 * convention elsewhere. */
#if defined(__i386__) && defined(__GNUC__)
#define FO_STDCALL __attribute__((stdcall))
#elif defined(_M_IX86)
#define FO_STDCALL __stdcall
#else
#define FO_STDCALL
#endif

/* Marks the plug-in's exports as visible from outside its library. Harmless in a host. */
#if defined(__GNUC__)
#define FO_PLUGIN_API __attribute__((visibility("default")))
#else
#define FO_PLUGIN_API
#endif

#ifdef __cplusplus
#define FO_ABI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define FO_ABI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---------------------------------------------------------------------------------------- */
/* Constants                                                                                 */

/* The value GetPluginIntfVersion answers (low 16 bits 4, high 16 bits 0). */
#define FO_PLUGIN_INTERFACE_VERSION 4

/* fo_call_record.CallKind. Any value other than the first two is an ordinary call. */
#define FO_CALL_RELEASE 0xFFu      /* destroy the instance the record names */
#define FO_CALL_HOUSEKEEPING 0xFEu /* answered as if no instance existed */
#define FO_CALL_ORDINARY 0x00u     /* what a host normally sends */
#define FO_CALL_PLUGIN_BUILT 0x01u /* written into records the plug-in builds itself */

/* fo_data_desc.DataKind. */
#define FO_DATA_NONE 0u     /* no data */
#define FO_DATA_LIST 1u     /* DataValue is the address of a parameter list */
#define FO_DATA_INTEGER 5u  /* DataValue holds an integer (a byte count or a result code) */
#define FO_DATA_ACK 6u      /* with DataValue FO_DATA_ACK_VALUE: acknowledgement marker */
#define FO_DATA_LIST_RAW 8u /* DataValue is the address of a list that is not normalised */
#define FO_DATA_ACK_VALUE 0x301

/* fo_call_record.Flags bits in the data calls GetData and ProcessData. No bit set: both
 * answer 0 without calling the module. */
#define FO_FLAG_KEEP_EMPTY_INPUT 0x01u /* an input list without items still counts as input */
#define FO_FLAG_NORMALISE_LOG 0x04u    /* log a missing input, close the last row, log outcome */
#define FO_FLAG_LOG_OUTCOME 0x08u      /* log the outcome after the module's data handler */
#define FO_FLAG_PASS_THROUGH 0x20u     /* no data handler: Input is copied into Output */

/* Results shared by the integer exports. Non-negative results belong to the command. */
#define FO_RESULT_INVALID (-1)     /* invalid record, no instance, or instance unloading */
#define FO_RESULT_NOT_HANDLED (-2) /* command not handled */
#define FO_RESULT_FAILED (-3)      /* the handler failed with an error (logged) */

/* Outcome of ShowOptionsDialog, written to Output.DataValue (Output.DataKind 5). */
#define FO_DIALOG_CANCELLED 0   /* cancelled or failed */
#define FO_DIALOG_ACCEPTED 1    /* accepted */
#define FO_DIALOG_NO_INSTANCE 2 /* no instance could be found or created */
#define FO_DIALOG_NONE 3        /* the module has no options dialog */
#define FO_DIALOG_RUNNING 4     /* set while the dialog runs */

/* Module types (TModuleType, values 0 to 7). A set of them is one byte: bit i = type i. */
#define FO_MTT_DATA_QUERY 0
#define FO_MTT_DATA_PARSER 1
#define FO_MTT_DATA_EXPORT 2
#define FO_MTT_EVENTS_HANDLING 3
#define FO_MTT_LOGGING 4
#define FO_MTT_FILTER 5
#define FO_MTT_DEVICE_LAYER 6
#define FO_MTT_MENU_EXT 7

/* Module options (TModuleOption, values 0 to 2). A set of them is one byte: bit i = option i. */
#define FO_MO_NO_CONFIG 0
#define FO_MO_XML_OPTIONS 1
#define FO_MO_MULTI_CONFIG 2

/* The value GetModuleType answers: low 16 bits the module types as a set, bits 16 to 18 the
 * module options as a set. */
#define FO_MODULE_TYPE_WORD(type_set, option_set) \
  ((uint32_t)(type_set) | ((uint32_t)((option_set) & 0x7u) << 16))

/* ---------------------------------------------------------------------------------------- */
/* Call record, data descriptor, module info block (packed)                                 */

#pragma pack(push, 1)

/* A data descriptor: 13 bytes on a 32-bit target, 17 on a 64-bit one. */
typedef struct fo_data_desc {
  /* +0: not interpreted; copied along when a descriptor is copied. */
  uint32_t DataExtra;
  /* +4: in Input of the text exports (GetCustomCommands, GetLogEx): capacity in bytes of
   * the host's buffer at DataValue. In Output: size of the data (4 for an integer). */
  int32_t DataSize;
  /* +8: one of FO_DATA_*: what DataValue holds. */
  uint8_t DataKind;
  /* +9: pointer-sized. The address of the data (a parameter list, a host buffer), or the
   * integer itself. Convert with (intptr_t)pointer and (void*)value. */
  intptr_t DataValue;
} fo_data_desc;

/* The call record given to every export but GetPluginIntfVersion. Owned by the host; the
 * plug-in reads it and writes only the Output descriptor and the fields its commands
 * document. 102 bytes on a 32-bit target, 114 on a 64-bit one. */
typedef struct fo_call_record {
  /* 0: must equal sizeof(fo_call_record) of the target, or the data and command exports
   * answer FO_RESULT_INVALID. */
  uint32_t RecordSize;
  /* 4: FO_CALL_RELEASE, FO_CALL_HOUSEKEEPING, or any other value for an ordinary call. */
  uint8_t CallKind;
  /* 5: the host's key of the plug-in instance; 0 names no instance. An instance is created
   * by the first export that names an unknown key (see the exports below). */
  uint32_t ModuleHandle;
  /* 9: the host's index of the module; stored at the first "LOAD" and sent back as the
   * first argument of every window message the plug-in sends to the host. */
  uint32_t ModuleIndex;
  /* 13: not interpreted. */
  uint32_t HostData1;
  /* 17: not interpreted; copied into records the plug-in builds. */
  uint32_t HostData2;
  /* 21: in GetData and ProcessData the FO_FLAG_* bits; in the command "SET-STATE" a set of
   * module types (bit i = type i). */
  uint8_t Flags;
  /* 22: pointer-sized. The call's parameter list; may be NULL only in release and
   * housekeeping calls. */
  struct fo_params_list* Params;
  /* 26 (32-bit) / 30 (64-bit): the input data descriptor. */
  fo_data_desc Input;
  /* 39 (32-bit) / 47 (64-bit): the output data descriptor. */
  fo_data_desc Output;
  /* 52 (32-bit) / 64 (64-bit): not interpreted; copied whole into records the plug-in
   * builds. */
  uint8_t HostTail[50];
} fo_call_record;

/* The header of the block GetModuleInfo fills in a buffer the host provides. 33 bytes on a
 * 32-bit target, 41 on a 64-bit one; the text area follows it directly (offset
 * sizeof(fo_module_info)): the description text, immediately followed by the custom-commands
 * text, both UTF-8 without terminators. */
typedef struct fo_module_info {
  /* 0: in: the size of the whole buffer in bytes, header included; left unchanged. */
  uint32_t BufferSize;
  /* 4: the value GetModuleType answers. */
  uint32_t TypeWord;
  /* 8: the value GetPluginIntfVersion answers (FO_PLUGIN_INTERFACE_VERSION). */
  uint32_t InterfaceVersion;
  /* 12: the minimum host version the module needs, a 32-bit float. */
  float MinVersion;
  /* 16: 1 when the module accepts calls from several threads at once, else 0. */
  uint8_t MultiThread;
  /* 17: byte length of the description text, or 0. */
  uint32_t DescriptionLength;
  /* 21: pointer-sized. Address of the description text inside this buffer, or NULL. */
  char* DescriptionText;
  /* 25 (32-bit) / 29 (64-bit): byte length of the custom-commands text, or 0. */
  uint32_t CommandsLength;
  /* 29 (32-bit) / 33 (64-bit): pointer-sized. Address of that text inside this buffer, or
   * NULL. */
  char* CommandsText;
} fo_module_info;

#pragma pack(pop)

/* ---------------------------------------------------------------------------------------- */
/* Typed value (16 bytes on every target)                                                    */

/* Type codes of fo_variant.Type, compatible with the automation VARIANT. */
#define FO_VT_EMPTY 0    /* no value */
#define FO_VT_NULL 1     /* the Null value */
#define FO_VT_I2 2       /* 16-bit signed integer: iVal */
#define FO_VT_I4 3       /* 32-bit signed integer: lVal */
#define FO_VT_R4 4       /* 32-bit float: fltVal */
#define FO_VT_R8 5       /* 64-bit float: dblVal */
#define FO_VT_CY 6       /* currency: cyVal, a 64-bit integer of ten-thousandths */
#define FO_VT_DATE 7     /* date: date, days since 1899-12-30, the fraction the time of day */
#define FO_VT_BSTR 8     /* wide text: bstrVal, an fo_wstr_alloc string owned by the value */
#define FO_VT_BOOL 11    /* Boolean: boolVal, FO_VARIANT_FALSE or FO_VARIANT_TRUE */
#define FO_VT_I1 16      /* 8-bit signed integer: cVal */
#define FO_VT_UI1 17     /* 8-bit unsigned integer: bVal */
#define FO_VT_UI2 18     /* 16-bit unsigned integer: uiVal */
#define FO_VT_UI4 19     /* 32-bit unsigned integer: ulVal */
#define FO_VT_I8 20      /* 64-bit signed integer: llVal */
#define FO_VT_STRING 256 /* byte text in the system code page: strVal, malloc'd, zero-terminated,
                          * owned by the value. Never stored in a list: lists hold wide text. */

#define FO_VARIANT_FALSE ((int16_t)0)
#define FO_VARIANT_TRUE ((int16_t)-1)

/* A typed value. A value of type FO_VT_BSTR owns its string (free it with fo_wstr_free); one
 * of type FO_VT_STRING owns its bytes (free them with free). A NULL bstrVal is empty text.
 * Values of other type codes own nothing and are copied bit for bit. */
typedef struct fo_variant {
  uint16_t Type;      /* one of FO_VT_* */
  uint16_t Reserved1; /* 0 */
  uint16_t Reserved2; /* 0 */
  uint16_t Reserved3; /* 0 */
  union {             /* the payload, 8 bytes, selected by Type */
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int64_t llVal;
    uint64_t ullVal;
    float fltVal;
    double dblVal;
    int64_t cyVal;
    double date;
    int16_t boolVal;
    uint16_t* bstrVal;
    char* strVal;
    uint8_t raw[8];
  };
} fo_variant;

/* ---------------------------------------------------------------------------------------- */
/* Parameter lists                                                                           */

/* The signature of a live list. A destroyed list has signature 0, so a stale address fails
 * the check instead of being read as a list. Check it before trusting a list's address. */
#define FO_PARAMS_SIGNATURE 0x0FDE2E4Bu

/* The name of the item that ends a row. Compared exactly, with regard to case. */
#define FO_ROW_SEPARATOR "$NEW_ROW$"

/* fo_params_list.ClassName: a plain list, and a list organised in rows (compared without
 * regard to case). */
#define FO_PARAMS_LIST_CLASS "TqorParamsList"
#define FO_ROWS_PARAMS_LIST_CLASS "TqorRowsParamsList"

/* fo_param_item.ParamState of every item added to a list. */
#define FO_PARAM_STATE_ADDED 2

#define FO_LIST_ID_SIZE 40    /* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its zero */
#define FO_LIST_CLASS_SIZE 32 /* a class name and its zero */

/* One named parameter. Allocated with malloc; owned by the list that holds it. */
typedef struct fo_param_item {
  /* The name exactly as given; system code page, zero-terminated, malloc'd. */
  char* ParamName;
  /* ParamName in lower case (the system code page's lower-case mapping); every lookup
   * compares this key exactly. Zero-terminated, malloc'd. */
  char* ParamKey;
  /* A declared type code; copied with the item, never set by the plug-in (0 for its own
   * items). */
  uint32_t ParamType;
  /* FO_PARAM_STATE_ADDED for every item added to a list; an item made outside a list has 2
   * when its value is neither Empty nor Null, else 0. Copied with the item, otherwise not
   * interpreted. */
  uint8_t ParamState;
  uint8_t Reserved[3];
  /* The value. Text is always wide text (FO_VT_BSTR). */
  fo_variant ParamValue;
} fo_param_item;

/* An ordered list of named typed values. Names are compared without regard to case (through
 * ParamKey); a name may occur several times and a lookup takes the first. Rows are runs of
 * items each ended by an item named FO_ROW_SEPARATOR with a Null value; the last row may
 * lack its separator. The list has no lock: the side that holds it serialises its use. */
typedef struct fo_params_list {
  /* Count item addresses, malloc'd (realloc to grow); room for Capacity addresses. The list
   * owns the items. NULL while Capacity is 0. */
  fo_param_item** Items;
  int32_t Count;
  int32_t Capacity;
  /* FO_PARAMS_SIGNATURE from creation until destruction, then 0. */
  uint32_t Signature;
  /* A GUID in registry form made at creation, zero-terminated. Not interpreted. */
  char ListId[FO_LIST_ID_SIZE];
  /* 0 at creation. Not interpreted. */
  uint32_t ListTag;
  /* FO_PARAMS_LIST_CLASS or FO_ROWS_PARAMS_LIST_CLASS, zero-terminated. */
  char ClassName[FO_LIST_CLASS_SIZE];
} fo_params_list;

/* ---------------------------------------------------------------------------------------- */
/* The plug-in's exports                                                                     */

/*
 * All exports take the host's call record (except GetPluginIntfVersion), may be called from
 * any thread and several at once, and never let an error escape. "Creates" means: an
 * ordinary call that names an unknown ModuleHandle creates the instance for that key. A
 * release call (CallKind FO_CALL_RELEASE) to any export destroys the instance it names, and
 * the export then answers as without an instance.
 */

/* FO_PLUGIN_INTERFACE_VERSION. Needs no record. */
typedef int32_t(FO_STDCALL* fo_GetPluginIntfVersion_fn)(void);
/* Fills the module info block at info (capacity info->BufferSize) and sets *required to the
 * size the whole block needs. 1 when the whole block was written, else 0. Creates. */
typedef uint8_t(FO_STDCALL* fo_GetModuleInfo_fn)(fo_call_record* record, fo_module_info* info,
                                                 uint32_t* required);
/* The minimum host version; -1.0 without an instance. Creates. */
typedef float(FO_STDCALL* fo_GetAppMinVersion_fn)(fo_call_record* record);
/* The module's description, zero-terminated code-page text valid while the instance lives;
 * NULL without an instance. Creates. */
typedef const char*(FO_STDCALL* fo_GetModuleDescription_fn)(fo_call_record* record);
/* FO_MODULE_TYPE_WORD of the module; 0 without an instance. Creates. */
typedef uint32_t(FO_STDCALL* fo_GetModuleType_fn)(fo_call_record* record);
/* Copies the custom-commands text into the buffer of record->Input (address DataValue,
 * capacity DataSize); Output.DataValue receives the text's length. Answers the bytes
 * copied, or 0. Creates. */
typedef int32_t(FO_STDCALL* fo_GetCustomCommands_fn)(fo_call_record* record);
/* Moves the pending log text into the buffer of record->Input as GetCustomCommands does.
 * Answers the bytes copied, or 0. Does not create. */
typedef int32_t(FO_STDCALL* fo_GetLogEx_fn)(fo_call_record* record);
/* Runs the module's options dialog; the outcome (FO_DIALOG_*) goes to Output.DataValue.
 * Creates. */
typedef void(FO_STDCALL* fo_ShowOptionsDialog_fn)(fo_call_record* record);
/* Runs the command named by the item "COMMAND" of record->Params. Answers the command's
 * result, FO_RESULT_INVALID or FO_RESULT_FAILED. Creates. */
typedef int32_t(FO_STDCALL* fo_ExecutePluginCommand_fn)(fo_call_record* record);
/* Fetches or acknowledges the module's output. Does not create. */
typedef int32_t(FO_STDCALL* fo_GetData_fn)(fo_call_record* record);
/* Fetches the module's events for the host (a rows list through Output). Does not create. */
typedef int32_t(FO_STDCALL* fo_GetEvents_fn)(fo_call_record* record);
/* Passes a block of data (the Input descriptor) through the module. Creates. */
typedef int32_t(FO_STDCALL* fo_ProcessData_fn)(fo_call_record* record);
/* 1 when the module accepts calls from several threads at once; 0 without an instance.
 * Creates. */
typedef uint8_t(FO_STDCALL* fo_MultiThreadSupport_fn)(fo_call_record* record);

/* The same entry points as declarations, for a host that links a plug-in directly; a host
 * that loads one at run time looks them up by these names. */
FO_PLUGIN_API int32_t FO_STDCALL GetPluginIntfVersion(void);
FO_PLUGIN_API uint8_t FO_STDCALL GetModuleInfo(fo_call_record* record, fo_module_info* info,
                                               uint32_t* required);
FO_PLUGIN_API float FO_STDCALL GetAppMinVersion(fo_call_record* record);
FO_PLUGIN_API const char* FO_STDCALL GetModuleDescription(fo_call_record* record);
FO_PLUGIN_API uint32_t FO_STDCALL GetModuleType(fo_call_record* record);
FO_PLUGIN_API int32_t FO_STDCALL GetCustomCommands(fo_call_record* record);
FO_PLUGIN_API int32_t FO_STDCALL GetLogEx(fo_call_record* record);
FO_PLUGIN_API void FO_STDCALL ShowOptionsDialog(fo_call_record* record);
FO_PLUGIN_API int32_t FO_STDCALL ExecutePluginCommand(fo_call_record* record);
FO_PLUGIN_API int32_t FO_STDCALL GetData(fo_call_record* record);
FO_PLUGIN_API int32_t FO_STDCALL GetEvents(fo_call_record* record);
FO_PLUGIN_API int32_t FO_STDCALL ProcessData(fo_call_record* record);
FO_PLUGIN_API uint8_t FO_STDCALL MultiThreadSupport(fo_call_record* record);

/* ---------------------------------------------------------------------------------------- */
/* The host's entry points                                                                   */

/* A host may export these from its main program (look them up with fo_module_symbol); the
 * plug-in finds them by name and copes with either being absent. */
#define FO_HOST_GET_CONFIG_ID_NAME "DuzaRereru_GetConfigID"
#define FO_HOST_START_PAUSE_NAME "DuzaRereru_StartPause"

/* Answers the identifier of the host configuration the calling module belongs to. The
 * plug-in only checks that the host has it. */
typedef int32_t(FO_STDCALL* fo_host_get_config_id_fn)(void);
/* Pauses (resume 0) or resumes (resume 1) the data source with the identifier
 * data_source_id. The result is the host's own and is not interpreted. */
typedef int32_t(FO_STDCALL* fo_host_start_pause_fn)(int32_t data_source_id, int32_t resume);

/* ---------------------------------------------------------------------------------------- */
/* Layout proofs                                                                             */

FO_ABI_STATIC_ASSERT(sizeof(fo_variant) == 16, "typed value is 16 bytes on every target");
FO_ABI_STATIC_ASSERT(offsetof(fo_variant, lVal) == 8, "typed value payload at offset 8");

#if UINTPTR_MAX == 0xFFFFFFFFu
/* 32-bit target: exactly the host's record layout. */
FO_ABI_STATIC_ASSERT(sizeof(fo_data_desc) == 13, "data descriptor is 13 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_data_desc, DataSize) == 4, "DataSize at +4");
FO_ABI_STATIC_ASSERT(offsetof(fo_data_desc, DataKind) == 8, "DataKind at +8");
FO_ABI_STATIC_ASSERT(offsetof(fo_data_desc, DataValue) == 9, "DataValue at +9");
FO_ABI_STATIC_ASSERT(sizeof(fo_call_record) == 102, "call record is 102 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, CallKind) == 4, "CallKind at 4");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, ModuleHandle) == 5, "ModuleHandle at 5");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, ModuleIndex) == 9, "ModuleIndex at 9");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, HostData1) == 13, "HostData1 at 13");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, HostData2) == 17, "HostData2 at 17");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Flags) == 21, "Flags at 21");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Params) == 22, "Params at 22");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Input) == 26, "Input at 26");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Output) == 39, "Output at 39");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, HostTail) == 52, "HostTail at 52");
FO_ABI_STATIC_ASSERT(sizeof(fo_module_info) == 33, "module info header is 33 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, MultiThread) == 16, "MultiThread at 16");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, DescriptionLength) == 17, "at 17");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, DescriptionText) == 21, "at 21");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, CommandsLength) == 25, "at 25");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, CommandsText) == 29, "at 29");
FO_ABI_STATIC_ASSERT(sizeof(fo_param_item) == 32, "item is 32 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_param_item, ParamValue) == 16, "ParamValue at 16");
FO_ABI_STATIC_ASSERT(offsetof(fo_params_list, Signature) == 12, "Signature at 12");
FO_ABI_STATIC_ASSERT(sizeof(fo_params_list) == 92, "list is 92 bytes");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* 64-bit target: the same fields, each address field 4 bytes wider. */
FO_ABI_STATIC_ASSERT(sizeof(fo_data_desc) == 17, "data descriptor is 17 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_data_desc, DataSize) == 4, "DataSize at +4");
FO_ABI_STATIC_ASSERT(offsetof(fo_data_desc, DataKind) == 8, "DataKind at +8");
FO_ABI_STATIC_ASSERT(offsetof(fo_data_desc, DataValue) == 9, "DataValue at +9");
FO_ABI_STATIC_ASSERT(sizeof(fo_call_record) == 114, "call record is 114 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, CallKind) == 4, "CallKind at 4");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, ModuleHandle) == 5, "ModuleHandle at 5");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, ModuleIndex) == 9, "ModuleIndex at 9");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, HostData1) == 13, "HostData1 at 13");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, HostData2) == 17, "HostData2 at 17");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Flags) == 21, "Flags at 21");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Params) == 22, "Params at 22");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Input) == 30, "Input at 30");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, Output) == 47, "Output at 47");
FO_ABI_STATIC_ASSERT(offsetof(fo_call_record, HostTail) == 64, "HostTail at 64");
FO_ABI_STATIC_ASSERT(sizeof(fo_module_info) == 41, "module info header is 41 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, MultiThread) == 16, "MultiThread at 16");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, DescriptionLength) == 17, "at 17");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, DescriptionText) == 21, "at 21");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, CommandsLength) == 29, "at 29");
FO_ABI_STATIC_ASSERT(offsetof(fo_module_info, CommandsText) == 33, "at 33");
FO_ABI_STATIC_ASSERT(sizeof(fo_param_item) == 40, "item is 40 bytes");
FO_ABI_STATIC_ASSERT(offsetof(fo_param_item, ParamValue) == 24, "ParamValue at 24");
FO_ABI_STATIC_ASSERT(offsetof(fo_params_list, Signature) == 16, "Signature at 16");
FO_ABI_STATIC_ASSERT(sizeof(fo_params_list) == 96, "list is 96 bytes");
#else
#error "failover/plugin.h supports 32-bit and 64-bit targets only"
#endif

#ifdef __cplusplus
}
#endif

#endif /* FAILOVER_PLUGIN_H */
