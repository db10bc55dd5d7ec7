/*
 * A minimal third-party host, built only against the installed SDK: it loads the installed
 * plug-in library at run time, checks its interface version, runs one instance through
 * "LOAD" and "UNLOAD" with settings from the INI file given, and prints the plug-in's log,
 * which it receives in a message window of its own, as every host does.
 *
 * usage: consumer-host INI-FILE SECTION-PREFIX EXPECTED-LOG-TEXT
 * FAILOVER_PLUGIN_PATH (the installed libfailover.so) is given by the build, from the CMake
 * package or the pkg-config file. Exit code 0 when every step worked and the plug-in's log
 * showed EXPECTED-LOG-TEXT after LOAD, 1 otherwise, with the reason on standard error.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "failover/platform.h"
#include "failover/plugin.h"
#include "failover/sdk.h"

#ifndef FAILOVER_PLUGIN_PATH
#error "FAILOVER_PLUGIN_PATH must name the installed plug-in library"
#endif

/* The plug-in's message: log text is waiting, fetch it with GetLogEx. */
#define HOST_MSG_LOG_WAITING 0x711u

enum { kModuleHandle = 42 };

/* What the host window collects: the plug-in's log as printable text. */
static struct {
  fo_GetLogEx_fn get_log;
  char text[262144];
  size_t used;
} g_log;

static int Fail(const char* what, const char* detail) {
  fprintf(stderr, "consumer-host: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 1;
}

/* Looks an export up and stores it in the function pointer at fn (size bytes); ISO C has no
 * cast from an object pointer to a function pointer, so the address is copied. 0 when the
 * export is missing. */
static int Symbol(void* library, const char* name, void* fn, size_t size) {
  void* address = dlsym(library, name);
  if (address == NULL) return Fail("missing export", name), 0;
  memcpy(fn, &address, size);
  return 1;
}

/* Appends log bytes, with the level bytes and other control characters made blanks. */
static void AppendLog(const char* bytes, size_t size) {
  size_t i;
  for (i = 0; i < size && g_log.used + 1 < sizeof g_log.text; ++i) {
    const unsigned char c = (unsigned char)bytes[i];
    g_log.text[g_log.used++] = (c < 0x20 && c != '\n') ? ' ' : (char)c;
  }
  g_log.text[g_log.used] = '\0';
}

static void FetchLog(void) {
  static char buffer[65536];
  fo_params_list* params = fo_sdk_list_create(0);
  fo_call_record record;
  int32_t copied;
  fo_sdk_record_init(&record, kModuleHandle, params);
  fo_sdk_desc_set_buffer(&record.Input, buffer, (int32_t)sizeof buffer);
  copied = g_log.get_log(&record);
  if (copied > 0 && (size_t)copied <= sizeof buffer) AppendLog(buffer, (size_t)copied);
  fo_sdk_list_destroy(params);
}

/* The host's message window: the plug-in posts "log waiting" and sends log lines as
 * copy-data blocks. */
static fo_lresult HostWindow(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                             fo_lparam lparam, void* user) {
  (void)hwnd, (void)wparam, (void)user;
  if (message == HOST_MSG_LOG_WAITING) {
    FetchLog();
  } else if (message == FO_WM_COPYDATA && lparam != 0) {
    const fo_copydata* block = (const fo_copydata*)lparam;
    AppendLog((const char*)block->bytes, block->size);
    AppendLog("\n", 1);
    return 1;
  }
  return 0;
}

/* Sends one command with the settings location; answers the plug-in's result. */
static int32_t Command(fo_ExecutePluginCommand_fn execute, const char* command, fo_hwnd window,
                       const char* ini_file, const char* prefix) {
  fo_params_list* params = fo_sdk_list_create(0);
  fo_call_record record;
  int32_t result;
  fo_sdk_list_add_text(params, "COMMAND", command);
  fo_sdk_list_add_int(params, "MessagesProcessorHandle", (int32_t)window);
  fo_sdk_list_add_text(params, "INI-FILE", ini_file);
  fo_sdk_list_add_text(params, "INISectionPrefix", prefix);
  fo_sdk_list_add_int(params, "CONFIG-ID", 1);
  fo_sdk_record_init(&record, kModuleHandle, params);
  result = execute(&record);
  fo_sdk_list_destroy(params);
  return result;
}

/* Runs the thread's message loop until the log holds text (1) or timeout_ms passed (0). The
 * plug-in works through windows and timers of the thread that sent "LOAD". */
static int PumpUntilLogged(const char* text, uint32_t timeout_ms) {
  const uint64_t deadline = fo_tick64() + timeout_ms;
  fo_msg msg;
  while (strstr(g_log.text, text) == NULL) {
    if (fo_tick64() >= deadline) return 0;
    fo_wait_message(50);
    while (fo_peek_message(&msg, 1)) fo_dispatch_message(&msg);
  }
  return 1;
}

int main(int argc, char** argv) {
  void* library;
  fo_GetPluginIntfVersion_fn version;
  fo_ExecutePluginCommand_fn execute;
  fo_call_record release;
  fo_hwnd window;
  fo_msg msg;
  int32_t result;
  int failed = 0;

  if (argc != 4) return Fail("usage: consumer-host INI-FILE SECTION-PREFIX LOG-TEXT", NULL);
  library = dlopen(FAILOVER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return Fail("cannot load " FAILOVER_PLUGIN_PATH, dlerror());
  if (!Symbol(library, "GetPluginIntfVersion", &version, sizeof version) ||
      !Symbol(library, "ExecutePluginCommand", &execute, sizeof execute) ||
      !Symbol(library, "GetLogEx", &g_log.get_log, sizeof g_log.get_log)) {
    return 1;
  }
  if (version() != FO_PLUGIN_INTERFACE_VERSION) return Fail("wrong interface version", NULL);
  window = fo_create_window("consumer-host", HostWindow, NULL);
  if (window == 0) return Fail("cannot create the host window", NULL);

  result = Command(execute, "LOAD", window, argv[1], argv[2]);
  if (result < 0) {
    fprintf(stderr, "LOAD answered %d\n", (int)result);
    failed = 1;
  } else if (!PumpUntilLogged(argv[3], 5000)) {
    failed = 1;
    Fail("within 5 s the plug-in's log did not show", argv[3]);
  }
  result = Command(execute, "UNLOAD", window, argv[1], argv[2]);
  if (result < 0) {
    fprintf(stderr, "UNLOAD answered %d\n", (int)result);
    failed = 1;
  }
  while (fo_peek_message(&msg, 1)) fo_dispatch_message(&msg);
  FetchLog();

  fo_sdk_record_init(&release, kModuleHandle, NULL);
  release.CallKind = FO_CALL_RELEASE;
  execute(&release);
  fo_destroy_window(window);
  dlclose(library);

  fputs(g_log.text, stdout);
  if (!failed) printf("consumer-host: LOAD and UNLOAD passed\n");
  return failed;
}
