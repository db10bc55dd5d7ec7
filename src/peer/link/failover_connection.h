// The peer link of a process: one TCP link between this installation and its peers, run by
// a worker thread, shared by every attached module instance (the notification server).
//
// A primary (role 0) listens on all local addresses and accepts any number of secondaries; a
// secondary (role 1) connects to its primary, announces itself with "connect", and reconnects
// every 3000 ms after any loss. Both sides speak the line protocol of server_data.h. The
// primary decides which installation holds the active role; the attached modules learn the
// decisions only through WM_PEER_STATE posted to their windows.
//
// The class is implemented in three source files: failover_connection.cc (life cycle, socket
// handling, attached instances), peer_protocol.cc (the receive routine and the protocol
// lines), role_arbitration.cc (the role decisions and the command time-outs).
//
// Threads. The worker thread alone creates, uses and destroys the socket, the accepted
// connections and the two timers; every socket notification, timer tick and queued command
// runs there. Other threads reach the link through the members marked "any thread": they
// push commands, switch the command timer on (the change is carried to the worker), walk the
// peer list under its read lock and change records under its write lock (never upgrading a
// read lock), and read or write the atomic flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "failover/texts/text_resources.h"
#include "peer/link/peer_client.h"
#include "peer/link/server_data.h"
#include "peer/link/subscriber.h"
#include "peer/socket/wsocket_server.h"
#include "support/containers/thread_object_list.h"
#include "support/containers/thread_string.h"
#include "support/timing/timer_ex.h"
#include "support/worker/process_data_thread.h"

namespace fo {

// Log levels of the module log.
inline constexpr int kLogError = 0;
inline constexpr int kLogWarning = 1;
inline constexpr int kLogInfo = 2;

// The worker's command object.
struct TFailoverConnectionQueueItem : TQueueItem {
  enum TKind : uint8_t { qkStart = 0, qkStop = 1, qkSend = 2, qkReinitialize = 3 };

  explicit TFailoverConnectionQueueItem(uint8_t kind) : Kind(kind) {}

  uint8_t Kind;
  std::string Data;           // qkSend: the complete line without its terminator
  TWSocket* Target = nullptr;  // qkSend on the primary: the connection the line is for
  uint64_t TargetSerial = 0;   // ...and the link's number for it
};

class TFailoverConnection : public TProcessDataThread {
 public:
  static constexpr uint32_t kReconnectIntervalMs = 3000;
  static constexpr uint32_t kCommandIntervalMs = 100;
  static constexpr uint32_t kCommandTimeoutMs = 10000;
  static constexpr int kReadLimit = 2047;        // bytes read per data notification
  static constexpr size_t kLineLimit = 10240;    // longest line; a longer run is a line
  static constexpr uint8_t kNoPriority = 99;     // above every priority a peer can report

  // Creates the link with owner as its owner and first attached instance and role (0
  // primary, anything else secondary), then starts the worker, which creates the socket and
  // timers and opens the link. The owner must stay valid until it stops owning the link
  // (PassOwnershipFrom) or the link is destroyed. Throws std::runtime_error or
  // std::system_error when the worker cannot be created. Any thread.
  TFailoverConnection(TPeerClient& owner, uint8_t role);
  // Runs the stop command in the worker (timers, socket), waits for it and for the thread's
  // end, then frees the peer records. Waits without holding any lock the worker needs. Any
  // thread except the worker.
  ~TFailoverConnection() override;

  // ----- Attached instances and ownership (any thread) -----

  // Appends client unless it is attached already; answers whether it was appended.
  bool AttachClient(TPeerClient& client);
  // Removes client; answers whether it was attached.
  bool DetachClient(TPeerClient& client);
  size_t AttachedCount() const;
  bool IsOwner(const TPeerClient& client) const;
  // When old owns the link: the first attached instance (attach order) becomes the owner and
  // a line in its log says so; with none attached nothing changes. Waits until no log line
  // is being written through old, so old may go once this returns.
  void PassOwnershipFrom(TPeerClient& old);
  // InterfaceNames := the attached instances' interface names in attach order, each name
  // once (compared ignoring case), joined by ",".
  void RebuildInterfaceNames();
  std::string InterfaceNames() const { return interface_names_.Value(); }
  // Stores problem in client's ReportedProblem when client is attached, then
  // UpdateProblemState.
  void SetPluginProblem(TPeerClient& client, bool problem);
  // HasProblems := whether any attached instance reports a problem; a rise adds 1 to
  // FailoverCount; a change runs OnProblemChanged in the calling thread. Calls are serialised.
  void UpdateProblemState();
  // Posts WM_PEER_STATE (wParam active, lParam hint) to every attached instance's window, in
  // attach order, without waiting.
  void NotifyPlugins(int active, int hint);
  // Queues a re-initialisation: the worker re-reads the owner's settings and reopens the
  // socket when the endpoint changed (a primary always reopens).
  void Reinitialize();

  // Writes a line to the owner's log (level kLogError, kLogWarning or kLogInfo). Never
  // throws; nothing happens without an owner. Any thread.
  void Log(int level, std::string_view text) noexcept;

  // On the primary: the address of the first peer record whose state says active; empty when
  // none. Any thread.
  std::string ActivePeerAddress() const;
  // Number of peer records. Any thread.
  size_t PeerCount() const { return peers_.Count(); }
  // The local port of the listening socket while the primary listens; 0 otherwise. Any
  // thread.
  uint16_t ListeningPort() const { return listening_port_.load(); }

  // Shared flags; any thread.
  std::atomic<bool> HasProblems{false};
  std::atomic<bool> IsActive{false};
  std::atomic<int32_t> FailoverCount{0};
  std::atomic<uint8_t> Role{0};
  std::atomic<uint8_t> Priority{0};

  // ----- Role arbitration (role_arbitration.cc) -----

  // HasProblems changed to has_problems: a secondary reports its state to the primary, the
  // primary decides (SwitchToSecondary). Runs in the calling thread.
  void OnProblemChanged(bool has_problems);
  // want false: ReturnToPrimary(false, quiet). want true: sends "enable" to the best eligible
  // secondary (neither in error nor active; lowest priority number, earliest among equals)
  // and answers true; without one logs "There is no a secondary interface" (unless quiet),
  // runs ReturnToPrimary(true, quiet) and answers false. Any thread.
  bool SwitchToSecondary(bool want, bool quiet);
  // Sends "disable" to every active secondary in error; when no secondary is active the
  // primary takes the role and tells the modules (1, 0) without want, else (1, 2) while
  // FailoverCount is at most 2 and (0, 0) above. Any thread.
  void ReturnToPrimary(bool want, bool quiet);
  // Queues command for record (for every record when null) unless that record still waits
  // for the confirmation of the same command; starts its 10000 ms time-out and the command
  // timer. Any thread.
  void SendCommand(const TSubscriber* record, std::string_view command);
  // Secondary: queues a "state" line with this installation's state byte. Any thread.
  void SendStateToPrimary();

 private:
  using TItem = TFailoverConnectionQueueItem;
  using TPeerList = TObjectList<TSubscriber>;

  // Input state of one accepted connection (worker only).
  struct TClientInput {
    uint64_t serial = 0;
    std::string tail;       // an unterminated line waiting for the rest
    bool ended_with_cr = false;  // the last read ended with CR (an LF may follow)
  };

  // ----- failover_connection.cc -----
  void ProcessQueueItem(std::unique_ptr<TQueueItem>& item);
  void StartLink();
  void InitializeLink();
  void StopLink();
  void SendQueuedLine(const TItem& item);
  void HandleReconnectTimer();
  void HandleChangeState(TWSocket& sender, TSocketState new_state);
  void HandleClientConnect(TWSocket& client);
  void HandleClientDisconnect(TWSocket& client);
  void HandleSessionConnected(TWSocket& sender, uint16_t error);
  void HandleSessionClosed(uint16_t error);
  void HandleBgException(const std::exception& e);
  void HandleError(TWSocket& sender);
  void HookPrimary();
  void HookSecondary();
  void SetReconnectTimer(bool on);
  // Switches the command timer; from other threads the change is carried to the worker.
  void SetCommandTimer(bool on);
  bool IsPrimary() const { return Role.load() == 0; }
  std::shared_ptr<const TDataSourceCfg> OwnerSettings() const;
  std::string OwnerText(std::string TTextResources::*text) const;
  void PushItem(std::unique_ptr<TItem> item);

  // ----- peer_protocol.cc -----
  void HandleDataAvailable(TWSocket& socket);
  // Splits bytes into lines and handles them; input is the accepted connection's state
  // (null on the secondary's own connection, which delivers whole lines).
  void HandleBytes(TWSocket& socket, std::string_view bytes, TClientInput* input);
  void HandleLine(TWSocket& socket, const std::string& line, int counter);
  // Branches; each answers the reply to send (empty: none).
  std::string_view HandleConnectLine(TWSocket& socket, const std::string& line);
  std::string_view HandleStateLine(TWSocket& socket, const std::string& line);
  std::string_view HandleCommandLine(TWSocket& socket, const std::string& command);
  void HandleConfirmation(TWSocket& socket);
  // Whether a record other than record reports the active role (under the peer list's read
  // lock). Worker only.
  bool OtherPeerActive(const TSubscriber* record) const;
  std::string DescribePeer(const TWSocket& socket) const;
  uint64_t SerialOf(const TWSocket& socket) const;

  // ----- role_arbitration.cc -----
  // Stores a reported state (when socket and state_text are given) and re-evaluates the
  // roles. Worker only.
  void UpdatePeerState(const TWSocket* socket, const std::string* state_text);
  void HandleCommandTimer();
  // Under the write lock of the peer list: marks record as waiting for command and appends
  // the line for it to items, unless it already waits for the same command.
  void QueueCommandLocked(TSubscriber& record, std::string_view command,
                          const std::string& line,
                          std::vector<std::unique_ptr<TItem>>& items);
  static std::string CommandLine(std::string_view command);
  void PushCommands(std::vector<std::unique_ptr<TItem>>& items);

  // Worker-only state.
  std::string address_;
  std::string port_;
  std::unique_ptr<TWSocketServerEx> socket_;
  int reconnect_tag_ = 0;  // 1 while InitializeLink closes and reopens the socket
  bool was_connected_ = false;
  std::unordered_map<const TWSocket*, TClientInput> clients_;
  uint64_t next_serial_ = 0;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<uint16_t> listening_port_{0};

  // The timers: created and destroyed by the worker; the pointers are guarded so that other
  // threads can switch the command timer.
  mutable std::mutex timers_mu_;
  TqorTimerEx* reconnect_timer_ = nullptr;
  TqorTimerEx* command_timer_ = nullptr;

  // The owner; Log, settings and texts read it under the shared lock, a change of owner takes
  // the exclusive lock.
  mutable std::shared_mutex owner_mu_;
  TPeerClient* owner_ = nullptr;

  std::mutex problem_mu_;  // serialises UpdateProblemState

  mutable TThreadObjectList<TSubscriber> peers_{true};
  mutable TThreadObjectList<TPeerClient> attached_{false};
  TThreadString interface_names_;
};

}  // namespace fo
