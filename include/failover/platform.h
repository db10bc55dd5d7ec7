/*
 * The platform layer shared by a host and the plug-ins it loads.
 *
 * Host and plug-in link the same copy of this shared library (libfailover-platform.so), the
 * way both would share one system library: a plug-in creates hidden windows and timers in a
 * host thread and the host's message loop dispatches them; a plug-in posts notifications to
 * the host's message window; strings made on one side are freed on the other.
 *
 * Plain C, so that a host written in any language can use it. All functions may be called
 * from any thread unless a comment says otherwise. Functions that return int answer 1 (or a
 * non-negative value) for success and 0 (or a negative value) for failure; on failure
 * fo_last_error() tells the reason as an errno value of the calling thread.
 */
#ifndef FAILOVER_PLATFORM_H
#define FAILOVER_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FO_PLATFORM_API __attribute__((visibility("default")))
#else
#define FO_PLATFORM_API
#endif

/* ---------------------------------------------------------------------------------------- */
/* Messages                                                                                  */

/* A window handle: a 32-bit number that is never reused while the process lives; 0 is none. */
typedef uint32_t fo_hwnd;
typedef uintptr_t fo_wparam;
typedef intptr_t fo_lparam;
typedef intptr_t fo_lresult;

/* Message numbers with a meaning of their own. */
#define FO_WM_NULL 0x0000u
#define FO_WM_QUIT 0x0012u     /* ends a message loop; wparam is the exit code */
#define FO_WM_COPYDATA 0x004Au /* lparam points at an fo_copydata; sent, never posted */
#define FO_WM_TIMER 0x0113u    /* a window timer is due; wparam is the timer id */
#define FO_WM_USER 0x0400u     /* first number free for a window's own messages */
#define FO_WM_APP 0x8000u

/* One message taken from a thread's queue. hwnd 0: a thread message without a window. */
typedef struct fo_msg {
  fo_hwnd hwnd;
  uint32_t message;
  fo_wparam wparam;
  fo_lparam lparam;
  uint64_t time; /* fo_tick64() when the message was queued */
} fo_msg;

/* The block a FO_WM_COPYDATA message carries. Valid only during the send. */
typedef struct fo_copydata {
  uintptr_t data; /* a number the sender chooses */
  uint32_t size;  /* byte count at bytes */
  const void* bytes;
} fo_copydata;

/* A window procedure. It runs in the window's owner thread (or in the thread that sends to a
 * window of its own thread). user is the pointer given at creation. */
typedef fo_lresult (*fo_wndproc)(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                 fo_lparam lparam, void* user);

/* The calling thread's identifier (the kernel thread id). Never 0. */
FO_PLATFORM_API uint32_t fo_thread_id(void);

/* Creates the calling thread's message queue if it has none yet. Every other queue function
 * creates it on first use too; this exists for a thread that must accept posted messages
 * before it first looks at its queue. Returns 1. */
FO_PLATFORM_API int fo_queue_ensure(void);

/* Posts a thread message (hwnd 0) to the queue of thread tid. Fails (0, ESRCH) when that
 * thread has no queue (it never used one or has ended). */
FO_PLATFORM_API int fo_post_thread_message(uint32_t tid, uint32_t message, fo_wparam wparam,
                                           fo_lparam lparam);

/* Posts FO_WM_QUIT with the exit code to the calling thread's queue. */
FO_PLATFORM_API void fo_post_quit_message(int exit_code);

/* Takes the next message of the calling thread without waiting. Order: posted messages in
 * the order they were posted, then due timers, then ready descriptors. Messages sent to the
 * thread's windows from other threads are handled inside this call before it looks.
 * Returns 1 with *out filled, 0 when there is nothing. With remove 0 the message stays. */
FO_PLATFORM_API int fo_peek_message(fo_msg* out, int remove);

/* Waits for the next message of the calling thread and takes it. Returns 0 for FO_WM_QUIT,
 * 1 for any other message. Messages sent from other threads are handled while waiting. */
FO_PLATFORM_API int fo_get_message(fo_msg* out);

/* Waits at most timeout_ms (FO_INFINITE: no limit) until the calling thread has a message.
 * Returns 1 when one is available, 0 on time-out. Sent messages are handled while waiting. */
FO_PLATFORM_API int fo_wait_message(uint32_t timeout_ms);

/* Calls the target window's procedure for a message with a live window and returns its
 * result; a message without a window or for a destroyed window returns 0 and does nothing.
 * Call it in the thread that took the message. */
FO_PLATFORM_API fo_lresult fo_dispatch_message(const fo_msg* msg);

/* Translation of key messages into character messages: there are none here; returns 0. */
FO_PLATFORM_API int fo_translate_message(const fo_msg* msg);

/* ---------------------------------------------------------------------------------------- */
/* Hidden windows                                                                            */

#define FO_INFINITE 0xFFFFFFFFu

/* Creates a window owned by the calling thread, with the class name (for diagnostics only,
 * may be NULL), procedure and user pointer (may be NULL). The window's messages are handled
 * in the calling thread while it pumps its queue. Returns the new handle, or 0 (EINVAL) when
 * proc is NULL. Handles are never reused while the process lives. */
FO_PLATFORM_API fo_hwnd fo_create_window(const char* class_name, fo_wndproc proc, void* user);

/* Destroys a window: its timers and descriptor registrations end, messages still queued for
 * it are discarded, and later posts and sends to the handle fail. Any thread may call it,
 * but only the owner thread can be sure that no call of the procedure is still running.
 * Returns 0 (EBADF) for a handle that is not (or no longer) a window. */
FO_PLATFORM_API int fo_destroy_window(fo_hwnd hwnd);

/* 1 while hwnd is a live window. */
FO_PLATFORM_API int fo_is_window(fo_hwnd hwnd);

/* The owner thread of a live window, 0 otherwise. */
FO_PLATFORM_API uint32_t fo_window_thread(fo_hwnd hwnd);

/* The user pointer of a live window (NULL otherwise), and its replacement. */
FO_PLATFORM_API void* fo_window_user(fo_hwnd hwnd);
FO_PLATFORM_API int fo_set_window_user(fo_hwnd hwnd, void* user);

/* Queues a message for the window in its owner thread's queue. Fails (0, EBADF) for a handle
 * that is not a live window. */
FO_PLATFORM_API int fo_post_message(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                    fo_lparam lparam);

/* Sends a message and waits for its result. For a window of the calling thread the procedure
 * is called directly. Otherwise the owner thread handles it the next time it looks at its
 * queue; the sender waits at most timeout_ms (FO_INFINITE: no limit) and meanwhile handles
 * messages sent to its own thread, so that two threads sending to each other never deadlock.
 * Returns 1 with *result set (result may be NULL) when the message was handled, 0 on
 * time-out (ETIMEDOUT), for a dead window (EBADF), or when the window died meanwhile. */
FO_PLATFORM_API int fo_send_message_timeout(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                            fo_lparam lparam, uint32_t timeout_ms,
                                            fo_lresult* result);

/* fo_send_message_timeout without a limit; returns the result, 0 on failure. */
FO_PLATFORM_API fo_lresult fo_send_message(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                           fo_lparam lparam);

/* The default handling of a message: 0 for every message. */
FO_PLATFORM_API fo_lresult fo_def_window_proc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                                              fo_lparam lparam);

/* ---------------------------------------------------------------------------------------- */
/* Window timers                                                                             */

/* Starts (or restarts with the new period) timer id of a window. The owner thread's queue
 * yields FO_WM_TIMER (wparam id) once a period has passed, coalesced: never more than one
 * pending tick per timer, and only while the owner thread looks at its queue. Period 0 counts
 * as 1 ms. Any thread may call it. Returns 0 (EBADF) for a window that is not live. */
FO_PLATFORM_API int fo_set_timer(fo_hwnd hwnd, uintptr_t id, uint32_t period_ms);

/* Stops a timer. Returns 0 (ENOENT) when there was none. */
FO_PLATFORM_API int fo_kill_timer(fo_hwnd hwnd, uintptr_t id);

/* ---------------------------------------------------------------------------------------- */
/* Descriptor readiness as messages                                                          */

#define FO_FD_READ 0x01u    /* data (or an incoming connection) can be read */
#define FO_FD_WRITE 0x02u   /* the descriptor can take more output */
#define FO_FD_CLOSE 0x04u   /* the peer closed or reset the connection */
#define FO_FD_CONNECT 0x08u /* a non-blocking connect completed (lparam high half: errno) */

/* Registers descriptor fd with a window: whenever one of the events in mask becomes true, the
 * window receives `message` in its owner thread, with wparam = fd and lparam = event |
 * (error << 16), one event per message. An event is not reported again while its message
 * waits in the queue, so a window is never flooded; once the message has been taken, a
 * condition that still holds (data left unread) is reported again. FO_FD_CONNECT is
 * reported once, when a non-blocking connect completes (error 0 on success, else the errno
 * of the failure), and FO_FD_CLOSE once, when the peer closed or reset the connection (the
 * registration ends with it). Readiness is looked at whenever the owner thread looks at its
 * queue. mask 0 removes the registration; registering again replaces it. Any thread may call
 * it. The descriptor stays owned by the caller, who removes the registration (or destroys
 * the window) before closing it. Fails (0, EBADF) for a window that is not live. */
FO_PLATFORM_API int fo_fd_select(int fd, fo_hwnd hwnd, uint32_t message, uint32_t mask);

/* ---------------------------------------------------------------------------------------- */
/* Signals and the combined wait                                                             */

/* A manual-reset signal (an eventfd): set stays set until reset. Returns the handle (>= 0)
 * or -1. Close it with fo_signal_close. */
FO_PLATFORM_API int fo_signal_create(void);
FO_PLATFORM_API int fo_signal_set(int signal);
FO_PLATFORM_API int fo_signal_reset(int signal);
FO_PLATFORM_API int fo_signal_is_set(int signal);
FO_PLATFORM_API void fo_signal_close(int signal);

#define FO_WAIT_TIMEOUT (-1)
#define FO_WAIT_FAILED (-2)

/* Waits at most timeout_ms (FO_INFINITE: no limit) until one of count signals is set or,
 * when wake_on_message is 1, the calling thread has a message (queued, a due timer or a
 * ready descriptor). Returns the index of the first set signal, count for a message,
 * FO_WAIT_TIMEOUT or FO_WAIT_FAILED. Messages sent from other threads to the calling
 * thread's windows are handled while waiting when wake_on_message is 1. */
FO_PLATFORM_API int fo_wait_any(const int* signals, int count, uint32_t timeout_ms,
                                int wake_on_message);

/* ---------------------------------------------------------------------------------------- */
/* Time                                                                                      */

/* Milliseconds since boot (CLOCK_BOOTTIME), or the test tick source when one is set. */
FO_PLATFORM_API uint64_t fo_tick64(void);

/* The low 32 bits of fo_tick64(): the wrapping clock. */
FO_PLATFORM_API uint32_t fo_tick32(void);

/* Test seam: replaces the tick source of fo_tick64/fo_tick32 (NULL restores the system
 * clock). Set it before any thread reads the tick. */
typedef uint64_t (*fo_tick_source)(void);
FO_PLATFORM_API void fo_set_tick_source(fo_tick_source source);

/* Sleeps ms milliseconds; 0 yields the processor. */
FO_PLATFORM_API void fo_sleep(uint32_t ms);

/* ---------------------------------------------------------------------------------------- */
/* Modules                                                                                   */

/* Writes the path of the shared object that contains address (NULL: the platform library
 * itself) into buf (capacity cap, zero-terminated). Returns the length, or -1 when the
 * address belongs to no module or the buffer is too small (ERANGE). */
FO_PLATFORM_API int fo_module_path_of(const void* address, char* buf, size_t cap);

/* A handle of an already loaded module whose file name (a path, or the name alone) matches,
 * without loading it; NULL when none is loaded. Release it with fo_module_release. */
FO_PLATFORM_API void* fo_module_find(const char* file_name);
FO_PLATFORM_API void fo_module_release(void* module);

/* The address of symbol name in module (NULL: the main program), NULL when absent. A host
 * exports its entry points for this with -rdynamic. */
FO_PLATFORM_API void* fo_module_symbol(void* module, const char* name);

/* Reads the file version embedded in a shared object or program (an ELF note named
 * "FOVERSION" holding four 16-bit numbers major, minor, release, build). Returns 1 with
 * version[0..3] filled, 0 when the file has none or cannot be read. */
FO_PLATFORM_API int fo_file_version(const char* path, uint16_t version[4]);

/* ---------------------------------------------------------------------------------------- */
/* Text                                                                                      */

/* The name of the system code page: the character set of the process locale (for example
 * "UTF-8"; "ANSI_X3.4-1968" under the C locale). */
FO_PLATFORM_API const char* fo_codepage(void);

/* Converts n bytes of code-page text to UTF-16. Writes at most cap units to out (out may be
 * NULL with cap 0 to ask for the length). Returns the number of units the whole text needs,
 * -1 for a failed conversion. Bytes that are invalid in the code page become U+FFFD. */
FO_PLATFORM_API long fo_mb_to_utf16(const char* text, size_t n, uint16_t* out, size_t cap);

/* Converts n UTF-16 units to code-page text; characters the code page cannot show become
 * '?'. Same conventions as fo_mb_to_utf16. */
FO_PLATFORM_API long fo_utf16_to_mb(const uint16_t* text, size_t n, char* out, size_t cap);

/* Converts between UTF-8 and UTF-16 regardless of the code page (same conventions). */
FO_PLATFORM_API long fo_utf8_to_utf16(const char* text, size_t n, uint16_t* out, size_t cap);
FO_PLATFORM_API long fo_utf16_to_utf8(const uint16_t* text, size_t n, char* out, size_t cap);

/* Case mappings of the system code page, used for keys and case-blind comparisons: convert
 * n bytes of code-page text in place. Characters without a mapping stay as they are. */
FO_PLATFORM_API void fo_mb_lower(char* text, size_t n);
FO_PLATFORM_API void fo_mb_upper(char* text, size_t n);

/* Case mappings of one UTF-16 unit. */
FO_PLATFORM_API uint16_t fo_wchar_lower(uint16_t c);
FO_PLATFORM_API uint16_t fo_wchar_upper(uint16_t c);

/* The common wide-string allocator. A string is length-prefixed UTF-16: a 32-bit byte count
 * stored just before the first unit, and a terminating 0 unit after the last. Strings made
 * by one side may be freed by the other. fo_wstr_alloc copies len units from text (text may
 * be NULL: the units are zeroed); returns NULL when out of memory. fo_wstr_free(NULL) does
 * nothing. fo_wstr_len answers the length in units (0 for NULL). */
FO_PLATFORM_API uint16_t* fo_wstr_alloc(const uint16_t* text, uint32_t len);
FO_PLATFORM_API void fo_wstr_free(uint16_t* str);
FO_PLATFORM_API uint32_t fo_wstr_len(const uint16_t* str);

/* ---------------------------------------------------------------------------------------- */
/* Smaller services                                                                          */

/* Writes a new random GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
 * upper-case digits and a terminating zero, into buf (at least 39 bytes). */
FO_PLATFORM_API void fo_guid_string(char buf[39]);

/* Debugger output: the text goes to syslog at debug level and, when the environment variable
 * FAILOVER_DEBUG_STDERR is set to a non-empty value, to standard error too. */
FO_PLATFORM_API void fo_debug_output(const char* text);

/* The common application-data folder ("/var/lib", or $FAILOVER_APPDATA_DIR when set). */
FO_PLATFORM_API const char* fo_common_appdata(void);

/* The errno value of the calling thread's last failed platform call. */
FO_PLATFORM_API int fo_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* FAILOVER_PLATFORM_H */
