/*
 * Host-side helpers for building call records and parameter lists (static library
 * failover_sdk, linked together with the platform library failover_platform).
 *
 * The lists these functions make are the lists of failover/plugin.h, built by the same code
 * a plug-in uses, so a list made here can be handed to a plug-in and a list a plug-in hands
 * back can be read and changed here.
 *
 * Plain C. No function lets an error escape: failures are answered as stated (NULL, 0 or
 * -1). A list has no lock: use one list from one thread at a time. Names are byte text in
 * the system code page and are compared without regard to case; text values are stored as
 * wide text.
 */
#ifndef FAILOVER_SDK_H
#define FAILOVER_SDK_H

#include <stddef.h>
#include <stdint.h>

#include "failover/platform.h"
#include "failover/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FO_SDK_API __attribute__((visibility("default")))
#else
#define FO_SDK_API
#endif

/* ---------------------------------------------------------------------------------------- */
/* Lists                                                                                     */

/* A new empty list; a rows list (class FO_ROWS_PARAMS_LIST_CLASS) when rows is non-zero.
 * The caller owns it and ends it with fo_sdk_list_destroy. NULL when out of memory. */
FO_SDK_API fo_params_list* fo_sdk_list_create(int rows);

/* Ends a list: clears its signature, frees its items and itself. NULL does nothing. */
FO_SDK_API void fo_sdk_list_destroy(fo_params_list* list);

/* 1 when list is not NULL and carries the signature of a live list, else 0. */
FO_SDK_API int fo_sdk_list_valid(const fo_params_list* list);

/* 1 when list is a rows list (class name compared without regard to case), else 0. */
FO_SDK_API int fo_sdk_list_is_rows(const fo_params_list* list);

/* The number of items; 0 for NULL. */
FO_SDK_API int32_t fo_sdk_list_count(const fo_params_list* list);

/* The item at index, or NULL outside the list. Owned by the list. */
FO_SDK_API fo_param_item* fo_sdk_list_item(const fo_params_list* list, int32_t index);

/* Appends an item with a copy of value (NULL: Empty) and answers it (owned by the list).
 * NULL for a NULL list, a blank name (only characters of code 32 or below), a value that
 * cannot be copied, or out of memory. Byte text (FO_VT_STRING) is stored as wide text. */
FO_SDK_API fo_param_item* fo_sdk_list_add_value(fo_params_list* list, const char* name,
                                                const fo_variant* value);
/* Shorthands of fo_sdk_list_add_value for the common types. */
FO_SDK_API fo_param_item* fo_sdk_list_add_null(fo_params_list* list, const char* name);
FO_SDK_API fo_param_item* fo_sdk_list_add_int(fo_params_list* list, const char* name,
                                              int32_t value);
FO_SDK_API fo_param_item* fo_sdk_list_add_int64(fo_params_list* list, const char* name,
                                                int64_t value);
FO_SDK_API fo_param_item* fo_sdk_list_add_double(fo_params_list* list, const char* name,
                                                 double value);
FO_SDK_API fo_param_item* fo_sdk_list_add_bool(fo_params_list* list, const char* name,
                                               int value);
/* text: zero-terminated system code-page text (NULL: empty text), stored as wide text. */
FO_SDK_API fo_param_item* fo_sdk_list_add_text(fo_params_list* list, const char* name,
                                               const char* text);
/* len UTF-16 units at text. */
FO_SDK_API fo_param_item* fo_sdk_list_add_wtext(fo_params_list* list, const char* name,
                                                const uint16_t* text, uint32_t len);
/* Appends the row separator ("$NEW_ROW$", Null). Answers the item or NULL. */
FO_SDK_API fo_param_item* fo_sdk_list_add_row_separator(fo_params_list* list);

/* The position of the first item named name in first .. last (negative first: 0; last
 * negative or beyond the list: the last item; -2: up to the end of the current row), or -1
 * when there is none or the list is NULL or lacks its signature. */
FO_SDK_API int32_t fo_sdk_list_index_of(const fo_params_list* list, const char* name,
                                        int32_t first, int32_t last);

/* The first item named name in the whole list, or NULL (also for an invalid list). */
FO_SDK_API fo_param_item* fo_sdk_list_find(const fo_params_list* list, const char* name);

/* The value of the first item named name, or NULL. Valid until the list changes. */
FO_SDK_API const fo_variant* fo_sdk_list_value(const fo_params_list* list, const char* name);

/* Stores a copy of value (NULL: Empty) into the first item named name. Without one: adds it
 * when add_if_missing is non-zero, else changes nothing. Answers the item, or NULL. */
FO_SDK_API fo_param_item* fo_sdk_list_set(fo_params_list* list, const char* name,
                                          const fo_variant* value, int add_if_missing);

/* Destroys the item at index and closes the gap. Answers 1, or 0 for an index outside the
 * list or a NULL list. */
FO_SDK_API int fo_sdk_list_delete(fo_params_list* list, int32_t index);

/* Destroys every item. NULL does nothing. */
FO_SDK_API void fo_sdk_list_clear(fo_params_list* list);

/* ---------------------------------------------------------------------------------------- */
/* Values                                                                                    */

/* Values by type. They own nothing, except fo_sdk_value_text's, which the caller frees with
 * fo_sdk_value_clear (its Type is FO_VT_EMPTY when out of memory). */
FO_SDK_API fo_variant fo_sdk_value_null(void);
FO_SDK_API fo_variant fo_sdk_value_int(int32_t value);
FO_SDK_API fo_variant fo_sdk_value_int64(int64_t value);
FO_SDK_API fo_variant fo_sdk_value_double(double value);
FO_SDK_API fo_variant fo_sdk_value_bool(int value);
FO_SDK_API fo_variant fo_sdk_value_text(const char* text);

/* Frees what a value owns (wide or byte text) and makes it Empty. NULL does nothing. */
FO_SDK_API void fo_sdk_value_clear(fo_variant* value);

/* Makes *target an independent copy of *source (text copied, byte text made wide). Answers
 * 1, or 0 (target unchanged) when out of memory or the text cannot be converted. The old
 * content of *target is freed. */
FO_SDK_API int fo_sdk_value_copy(fo_variant* target, const fo_variant* source);

/* Converts a value to system code-page text: writes at most cap bytes to out, zero-terminated
 * when the whole text and its terminator fit (out may be NULL with cap 0 to ask). Answers
 * the text's length without the terminator, or -1 for a value that cannot be converted.
 * Null and Empty give empty text; Booleans "True" or "False". */
FO_SDK_API long fo_sdk_value_to_text(const fo_variant* value, char* out, size_t cap);

/* Converts a value to a 64-bit integer (text holding a number converts; floats round half
 * to even; Booleans are -1 and 0). Answers 1 with *out set, or 0. */
FO_SDK_API int fo_sdk_value_to_int64(const fo_variant* value, int64_t* out);

/* ---------------------------------------------------------------------------------------- */
/* Call records                                                                              */

/* Zeroes the record, sets RecordSize to sizeof(fo_call_record), CallKind to
 * FO_CALL_ORDINARY, ModuleHandle and Params. */
FO_SDK_API void fo_sdk_record_init(fo_call_record* record, uint32_t module_handle,
                                   fo_params_list* params);

/* Descriptor contents: no data; a list (FO_DATA_LIST); an integer (FO_DATA_INTEGER, size
 * 4); the host's buffer of capacity bytes for the text exports (kind FO_DATA_NONE); the
 * acknowledgement marker. DataExtra is left as it is. */
FO_SDK_API void fo_sdk_desc_set_none(fo_data_desc* desc);
FO_SDK_API void fo_sdk_desc_set_list(fo_data_desc* desc, fo_params_list* list);
FO_SDK_API void fo_sdk_desc_set_int(fo_data_desc* desc, intptr_t value);
FO_SDK_API void fo_sdk_desc_set_buffer(fo_data_desc* desc, void* buffer, int32_t capacity);
FO_SDK_API void fo_sdk_desc_set_ack(fo_data_desc* desc);

/* The list a descriptor carries (kind FO_DATA_LIST or FO_DATA_LIST_RAW, a non-zero address
 * whose list has its signature), else NULL. */
FO_SDK_API fo_params_list* fo_sdk_desc_list(const fo_data_desc* desc);

#ifdef __cplusplus
}
#endif

#endif /* FAILOVER_SDK_H */
