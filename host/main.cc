// failover-host: the reference host of the failover plug-in.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "control_server.h"
#include "demo.h"
#include "host_app.h"
#include "host_error.h"
#include "options.h"
#include "signal_watch.h"

namespace {

int RunHost(const fo::host::RunOptions& options) {
  // Signals are blocked before the plug-in is loaded, so every thread it starts inherits the
  // mask and a termination signal reaches the main loop through the descriptor.
  const int signals = fo::host::WatchTerminationSignals();
  int code = 1;
  {
    fo::host::HostApp app(options, stdout);
    app.WatchSignals(signals);
    app.Start();
    code = app.Run();
  }
  close(signals);
  return code;
}

int RunCtl(const fo::host::CtlOptions& ctl) {
  std::string reply;
  try {
    reply = fo::host::ControlRequest(ctl.socket, ctl.command, ctl.timeout_ms);
  } catch (const fo::host::HostError& e) {
    std::fprintf(stderr, "failover-host ctl: %s\n", e.what());
    return 2;
  }
  const size_t nl = reply.find('\n');
  const std::string first = reply.substr(0, nl);
  const std::string body = nl == std::string::npos ? "" : reply.substr(nl + 1);
  if (first.rfind("OK", 0) == 0) {
    if (first.size() > 3) std::printf("%s\n", first.substr(3).c_str());
    std::fputs(body.c_str(), stdout);
    return 0;
  }
  const std::string message = first.rfind("ERR ", 0) == 0 ? first.substr(4) : first;
  std::fprintf(stderr, "failover-host ctl: %s\n", message.c_str());
  std::fputs(body.c_str(), stderr);
  return 1;
}

int RunDemo(const fo::host::DemoOptions& options) {
  // As for the host: the signals arrive through a descriptor the demo watches beside its
  // installations' output, so a Ctrl-C ends them in order.
  const int signals = fo::host::WatchTerminationSignals();
  int code = 1;
  try {
    code = fo::host::RunDemo(options, stdout, signals);
  } catch (...) {
    close(signals);
    throw;
  }
  close(signals);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const fo::host::Command command =
        fo::host::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
      case fo::host::Command::Kind::kHelp:
        std::fputs(command.help.c_str(), stdout);
        return 0;
      case fo::host::Command::Kind::kCtl:
        return RunCtl(command.ctl);
      case fo::host::Command::Kind::kRun:
        return RunHost(command.run);
      case fo::host::Command::Kind::kDemo:
        return RunDemo(command.demo);
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "failover-host: %s\n", e.what());
    return 2;
  }
  return 0;
}
