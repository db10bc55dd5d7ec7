// Fuzzes the peer line handler of a primary: the input is what a secondary sends over its
// TCP connection, delivered in pieces, and the replies come back over the same connection.
//
// One primary link (TFailoverConnection, role 0, a free port) runs for the whole process,
// owned by a minimal module. Each input opens a connection, sends its bytes in pieces whose
// sizes the input chooses (so that lines and CR LF pairs are split across reads), closes its
// sending side and reads every reply until the link closes the connection. Besides the
// sanitizers' checks, the target aborts when a reply line is not "OK", "ERROR" or a
// command line ("enable|..." or "disable|..."), or when the link does not close a
// connection its peer finished within 10 s.
//
// The link listens on all local addresses: scripts/fuzz.sh runs the target in a network
// namespace of its own, whose loopback this target switches on.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "failover/options/cfg_options.h"
#include "failover/texts/text_resources.h"
#include "peer/link/failover_connection.h"
#include "peer/link/peer_client.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "peer_lines_fuzzer: %s: \"%s\"\n", what, detail.c_str());
  std::abort();
}

// The module that owns the link: settings for a primary on any free port; no window, no
// log (a fuzzing run writes millions of lines).
class QuietModule : public fo::TPeerClient {
 public:
  QuietModule() {
    auto cfg = std::make_shared<fo::TDataSourceCfg>();
    cfg->edtIntfName_Text = "Fuzz";
    cfg->edtPort_Text = "0";
    settings_ = cfg;
  }
  std::string InterfaceName() const override { return "Fuzz"; }
  fo_hwnd MessageWindow() const override { return 0; }
  std::shared_ptr<const fo::TDataSourceCfg> Settings() const override { return settings_; }
  const fo::TTextResources& Texts() const override { return texts_; }
  void WriteLog(int, std::string_view) noexcept override {}

 private:
  std::shared_ptr<const fo::TDataSourceCfg> settings_;
  fo::TTextResources texts_;
};

QuietModule* g_module = nullptr;
fo::TFailoverConnection* g_link = nullptr;

// A new network namespace starts with its loopback down.
void SwitchLoopbackOn() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  ::close(fd);
}

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Fail("cannot connect to the link", std::strerror(errno));
  }
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the link may close the connection at any time
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Everything the link sends until it closes the connection.
std::string ReadUntilClosed(int fd) {
  std::string replies;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) Fail("the link kept a finished connection open", replies);
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return replies;
    replies.append(buffer, static_cast<size_t>(n));
  }
}

void CheckReplies(std::string_view replies) {
  while (!replies.empty()) {
    const size_t end = replies.find_first_of("\r\n");
    const std::string_view line = replies.substr(0, end);
    replies.remove_prefix(end == std::string_view::npos ? replies.size() : end + 1);
    if (line.empty() || line == "OK" || line == "ERROR" || line.starts_with("enable|") ||
        line.starts_with("disable|")) {
      continue;
    }
    Fail("unexpected reply", std::string(line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SwitchLoopbackOn();
  g_module = new QuietModule();
  g_link = new fo::TFailoverConnection(*g_module, 0);
  for (int i = 0; i < 5000 && g_link->ListeningPort() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (g_link->ListeningPort() == 0) Fail("the link does not listen", "");
  return 0;
}

// The input: pieces, each a length byte (1 + value % 64) and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = Connect(g_link->ListeningPort());
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t piece = 1 + static_cast<uint8_t>(input.front()) % 64;
    input.remove_prefix(1);
    const std::string_view bytes = input.substr(0, piece);
    input.remove_prefix(bytes.size());
    SendAll(fd, bytes);
  }
  ::shutdown(fd, SHUT_WR);
  CheckReplies(ReadUntilClosed(fd));
  ::close(fd);
  return 0;
}
