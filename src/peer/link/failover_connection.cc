/*
 * Runs a line-based TCP link between failover peers on its own worker thread. IsPrimary() decides
 * whether the link listens and accepts clients or connects to a configured primary address. Start,
 * stop, reinitialize and send commands are queued and run in order by ProcessQueueItem on the
 * worker, so the socket and timers are created, used and freed there. The reconnect timer calls
 * InitializeLink again after a failed or closed connection, and stopping_ turns all re-arming off.
 * The attached TPeerClient list supplies the owner used for logging and settings, the problem
 * flags combined into HasProblems, and the interface names sent with "connect"; timers_mu_,
 * owner_mu_ and the list guards protect this shared state.
 */
#include "peer/link/failover_connection.h"

#include <sys/socket.h>

#include <exception>
#include <string>
#include <utility>

#include "support/containers/lock_guards.h"

namespace fo {

namespace {

// Takes its argument by value, so fo_mb_lower changes a copy in place over exactly text.size()
// bytes and the caller's string is untouched.
std::string LowerCase(std::string text) {
  fo_mb_lower(text.data(), text.size());
  return text;
}

// The length test short-circuits before any copy is made; it is valid because lowercasing here
// never changes the size.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Life cycle

TFailoverConnection::TFailoverConnection(TPeerClient& owner, uint8_t role)
    : TProcessDataThread(/*create_suspended=*/true, /*serves_messages=*/true) {
  SetPriority(TThreadPriority::Normal);
  // Only role 0 starts active; role 1 can become active later in HandleSessionClosed.
  IsActive = role == 0;
  Role = role;
  owner_ = &owner;
  // The owner is attached before the worker starts, so that the first "connect" line already
  // carries its name.
  AttachClient(owner);
  RebuildInterfaceNames();
  // Runs on the worker thread for each queued item; the thread was created suspended so this
  // handler and the owner are in place before anything is processed.
  OnProcessItem = [this](TProcessDataThread&, std::unique_ptr<TQueueItem>& item) {
    ProcessQueueItem(item);
  };
  // qkStart is queued before Resume, so the worker builds its timers and socket before handling
  // any other command.
  PushItem(std::make_unique<TItem>(TItem::qkStart));
  Resume();
}

TFailoverConnection::~TFailoverConnection() {
  // Cleared so the wait below ends only when this stop command has run StopLink, or the thread has
  // already finished.
  stopped_ = false;
  try {
    PushItem(std::make_unique<TItem>(TItem::qkStop));
  } catch (...) {
    // Without the stop command the worker is ended below all the same.
  }
  while (!stopped_ && !Finished()) WaitForThreadOrWake(10);
  // Polls in 10 ms steps until then; after that the thread is asked to stop and WaitFor blocks
  // until it has ended.
  RequestStop(true);
  WaitForThreadOrWake(100);
  WaitFor();
  // The worker has ended. When it never ran the stop command its objects go here; their
  // windows died with the thread, so nothing can reach them any more.
  FreeTimerEx(reconnect_timer_);
  FreeTimerEx(command_timer_);
  socket_.reset();
  // Cleared only after the worker has ended.
  peers_.Clear();
}

void TFailoverConnection::PushItem(std::unique_ptr<TItem> item) { Queue().Push(std::move(item)); }

void TFailoverConnection::ProcessQueueItem(std::unique_ptr<TQueueItem>& item) {
  // Items that are not TItem, and unknown kinds, are dropped without effect.
  const auto* command = dynamic_cast<const TItem*>(item.get());
  if (command == nullptr) return;
  switch (command->Kind) {
    case TItem::qkStart:
      StartLink();
      break;
    case TItem::qkStop:
      StopLink();
      break;
    case TItem::qkReinitialize:
      InitializeLink();
      break;
    case TItem::qkSend:
      SendQueuedLine(*command);
      break;
    default:
      break;
  }
}

void TFailoverConnection::StartLink() {
  {
    // The pointers are set under timers_mu_ because SetReconnectTimer, SetCommandTimer and
    // StopLink read them under the same lock. Both timers start disabled and are armed only
    // through those setters.
    std::lock_guard<std::mutex> lock(timers_mu_);
    reconnect_timer_ = new TqorTimerEx();
    reconnect_timer_->SetEnabled(false);
    reconnect_timer_->SetInterval(kReconnectIntervalMs);
    reconnect_timer_->SetOnTimer([this](TqorTimerEx&) { HandleReconnectTimer(); });
    command_timer_ = new TqorTimerEx();
    command_timer_->SetEnabled(false);
    command_timer_->SetInterval(kCommandIntervalMs);
    command_timer_->SetOnTimer([this](TqorTimerEx&) { HandleCommandTimer(); });
  }
  socket_ = std::make_unique<TWSocketServerEx>();
  socket_->SetLocalAddr("0.0.0.0");
  // Port "0" is only the starting value; InitializeLink sets the real address and port before any
  // Listen or Connect.
  socket_->SetLocalPort("0");
  // Line mode with CRLF endings and the kLineLimit cap means each notification is one text line.
  socket_->SetLineMode(true);
  socket_->SetLineEnd("\r\n");
  socket_->SetLineLimit(kLineLimit);
  socket_->SetLineEdit(true);
  // Every secondary reconnects within the same 3-second window after a primary restarts.
  // A queue of 5 pending connections overflows with more than a handful of them, and on
  // Linux an overflowed handshake is only retried with growing pauses: secondaries then
  // stayed unregistered for a minute or more. The system's limit takes a whole group.
  socket_->SetBacklog(SOMAXCONN);
  socket_->SetKeepAlive(TKeepAliveValues{true, 60000, 1000, 10});
  socket_->OnChangeState = [this](TWSocket& sender, TSocketState, TSocketState new_state) {
    HandleChangeState(sender, new_state);
  };
  socket_->OnBgException = [this](TWSocket&, const std::exception& e, bool&) {
    HandleBgException(e);
  };
  socket_->OnError = [this](TWSocket& sender) { HandleError(sender); };
  // Runs last, so every socket handler is already attached when the first Listen or Connect
  // happens.
  InitializeLink();
}

void TFailoverConnection::StopLink() {
  // Set first, so the Close below makes neither HandleChangeState nor HandleSessionClosed re-arm
  // the reconnect timer.
  stopping_ = true;
  TqorTimerEx* reconnect;
  TqorTimerEx* command;
  {
    std::lock_guard<std::mutex> lock(timers_mu_);
    // The pointers are swapped out under the lock and freed outside it; a later SetReconnectTimer
    // or SetCommandTimer finds null and does nothing.
    reconnect = std::exchange(reconnect_timer_, nullptr);
    command = std::exchange(command_timer_, nullptr);
  }
  FreeTimerEx(reconnect);
  FreeTimerEx(command);
  if (socket_) {
    // Close and WaitForClose errors are swallowed so that the cleanup still runs and stopped_ is
    // still set, which the destructor waits for.
    try {
      socket_->Close();
    } catch (...) {
    }
    try {
      socket_->WaitForClose();
    } catch (...) {
    }
    socket_.reset();
  }
  clients_.clear();
  listening_port_ = 0;
  stopped_ = true;
}

// ---------------------------------------------------------------------------------------
// Opening the link

void TFailoverConnection::HookPrimary() {
  // Each accepted client gets its own OnDataAvailable in HandleClientConnect; the session
  // callbacks are cleared because they apply only to the outgoing connection of a secondary.
  socket_->OnClientDisconnect = [this](TWSocketServerEx&, TWSocket& client, uint16_t) {
    HandleClientDisconnect(client);
  };
  socket_->OnClientConnect = [this](TWSocketServerEx&, TWSocket& client, uint16_t) {
    HandleClientConnect(client);
  };
  socket_->OnSessionConnected = nullptr;
  socket_->OnSessionClosed = nullptr;
}

void TFailoverConnection::HookSecondary() {
  // A secondary reads data from its own socket and has no client callbacks.
  socket_->OnClientConnect = nullptr;
  socket_->OnClientDisconnect = nullptr;
  socket_->OnDataAvailable = [this](TWSocket& sender, uint16_t) { HandleDataAvailable(sender); };
  socket_->OnSessionConnected = [this](TWSocket& sender, uint16_t error) {
    HandleSessionConnected(sender, error);
  };
  socket_->OnSessionClosed = [this](TWSocket&, uint16_t error) { HandleSessionClosed(error); };
}

void TFailoverConnection::InitializeLink() {
  // Settings are read anew on each call, so Reinitialize picks up changes. Without settings
  // Priority is 0, and an empty port falls back to kDefaultPeerPort.
  const auto settings = OwnerSettings();
  const bool primary = IsPrimary();
  Priority = settings ? static_cast<uint8_t>(settings->Priority()) : uint8_t{0};
  address_ = primary ? "0.0.0.0" : (settings ? settings->PrimaryIP() : std::string());
  port_ = settings ? settings->Port() : std::string(kDefaultPeerPort);
  if (port_.empty()) port_ = kDefaultPeerPort;
  Log(kLogInfo, "Initializing connection with " + address_ + ":" + port_);

  socket_->SetServerMode(primary);
  if (primary) {
    HookPrimary();
  } else {
    HookSecondary();
  }
  // A connection already open to the same address (ignoring case) and port is kept. A listening
  // primary is in the Listening state rather than Connected, so it is always closed and opened
  // again.
  if (socket_->State() == TSocketState::Connected && EqualIgnoringCase(socket_->Addr(), address_) &&
      socket_->Port() == port_) {
    reconnect_tag_ = 0;
    return;
  }
  try {
    // While the tag is 1, HandleSessionClosed treats the close as this method's own and neither
    // re-arms the timer nor switches to active.
    reconnect_tag_ = 1;
    socket_->Close();
    reconnect_tag_ = 1;
    // A pending reconnect is cancelled before the socket is reopened.
    SetReconnectTimer(false);
    socket_->SetAddr(address_);
    socket_->SetPort(port_);
  } catch (const std::exception& e) {
    Log(kLogError, std::string("Unable to configure connection: ") + e.what());
    reconnect_tag_ = 0;
    return;
  }
  // An empty address, such as a secondary with no PrimaryIP, attempts nothing and arms no timer,
  // so the link stays idle until the next Reinitialize.
  if (!socket_->Addr().empty()) {
    try {
      if (primary) {
        Log(kLogInfo, "Start listening");
        socket_->Listen();
      } else {
        Log(kLogInfo, "Connecting to server: " + socket_->Addr());
        socket_->Connect();
      }
    } catch (const std::exception& e) {
      Log(kLogError, std::string("Unable to connect: ") + e.what());
      // A failed Listen or Connect is retried by the reconnect timer unless the link is stopping.
      if (!stopping_) SetReconnectTimer(true);
    }
  }
  // Every path that leaves this method resets the tag to 0.
  reconnect_tag_ = 0;
}

void TFailoverConnection::Reinitialize() {
  // Queued rather than called directly, so reconfiguration runs on the worker like all other
  // socket work.
  PushItem(std::make_unique<TItem>(TItem::qkReinitialize));
}

void TFailoverConnection::HandleReconnectTimer() {
  // Disabled first, so each arming fires once; InitializeLink arms the timer again if it fails.
  SetReconnectTimer(false);
  if (stopping_) return;
  Log(kLogInfo, "Reconnecting");
  InitializeLink();
}

void TFailoverConnection::SetReconnectTimer(bool on) {
  std::lock_guard<std::mutex> lock(timers_mu_);
  if (reconnect_timer_) reconnect_timer_->SetEnabled(on);
}

void TFailoverConnection::SetCommandTimer(bool on) {
  std::lock_guard<std::mutex> lock(timers_mu_);
  if (command_timer_) command_timer_->SetEnabled(on);
}

// ---------------------------------------------------------------------------------------
// Socket notifications

void TFailoverConnection::HandleChangeState(TWSocket& sender, TSocketState new_state) {
  Log(kLogInfo, std::string("New state: ") + SocketStateName(new_state));
  if (new_state == TSocketState::Listening) {
    // Records the port actually bound while the socket listens; the Closed branch resets it to 0.
    listening_port_ = sender.BoundPort();
    try {
      sender.ApplyKeepAlive();
    } catch (const std::exception& e) {
      Log(kLogError, std::string("Uanble to set keep alive: ") + e.what());
    }
  } else if (new_state == TSocketState::Closed) {
    listening_port_ = 0;
    // No restart while the socket is being destroyed or the link is stopping.
    if (!sender.IsDestroying() && !stopping_) {
      Log(kLogWarning, "Connection closed. Restarting timer.");
      SetReconnectTimer(true);
    }
  }
}

void TFailoverConnection::HandleClientConnect(TWSocket& client) {
  client.ApplyKeepAlive();
  // The pre-increment makes the first serial 1. SendQueuedLine matches the socket address and this
  // serial together, so a later client on a reused socket object, which gets a new serial, does
  // not receive lines meant for an earlier one.
  clients_[&client] = TClientInput{++next_serial_, std::string(), false};
  client.OnDataAvailable = [this](TWSocket& sender, uint16_t) { HandleDataAvailable(sender); };
}

void TFailoverConnection::HandleClientDisconnect(TWSocket& client) {
  Log(kLogInfo, "Client disconnecting " + client.GetPeerAddr() + ":" + client.GetPeerPort());
  int deleted = 0;
  {
    WriteGuard<TThreadObjectList<TSubscriber>> peers(peers_);
    // Walks backwards so Delete does not shift entries that have not been visited yet; every
    // record bound to this socket is removed.
    for (size_t i = peers->Count(); i-- > 0;) {
      if ((*peers)[i]->Socket == &client) {
        peers->Delete(i);
        ++deleted;
      }
    }
  }
  clients_.erase(&client);
  Log(kLogInfo, "  Deleted connections " + std::to_string(deleted));
  UpdatePeerState(nullptr, nullptr);
}

void TFailoverConnection::HandleSessionConnected(TWSocket& sender, uint16_t error) {
  // Keep-alive applies only to an established connection; a failed attempt has none. The timer is
  // disabled on both outcomes and armed again only on error.
  if (stopping_) return;
  // Keep-alive applies to an established connection only; a failed attempt has none.
  if (error == 0) {
    try {
      sender.ApplyKeepAlive();
    } catch (const std::exception& e) {
      Log(kLogError, std::string("Unable to set keep alive: ") + e.what());
    }
  }
  SetReconnectTimer(false);
  if (error != 0) {
    Log(kLogError, "Unable to connect. Error code: " + std::to_string(error));
    SetReconnectTimer(true);
    return;
  }
  // Marks a successful connect; HandleSessionClosed requires it before a role-1 link may take over
  // as active.
  was_connected_ = true;
  Log(kLogInfo, "Connected");
  Log(kLogInfo, "Sending \"connect\"");
  try {
    TServerData data;
    data.Command = kCmdConnect;
    // The connect line carries this side's priority, problem and active flags, plus the
    // deduplicated interface names.
    data.State = MakeStateByte(Priority, HasProblems, IsActive);
    data.Time = TServerData::Clock::now();
    data.Extra = interface_names_.Value();
    sender.SendLine(FormatServerData(data));
  } catch (const std::exception& e) {
    Log(kLogError, std::string("Unable to send \"connect\": ") + e.what());
  }
}

void TFailoverConnection::HandleSessionClosed(uint16_t error) {
  if (stopping_) return;
  // A close caused by InitializeLink's own Close only logs; InitializeLink then handles
  // reconnection itself.
  if (reconnect_tag_ == 1) {
    Log(kLogWarning, "Disconnected.");
    return;
  }
  Log(kLogWarning, "Disconnected. Error code: " + std::to_string(error));
  const auto settings = OwnerSettings();
  // A role-1 link with no problems, not yet active, that has connected before, and whose settings
  // allow SwitchToSecConn becomes active and notifies the plugins with active=1.
  if (Role == 1 && !HasProblems && !IsActive && was_connected_ && settings &&
      settings->SwitchToSecConn()) {
    NotifyPlugins(1, 0);
    IsActive = true;
  }
  Log(kLogInfo, "Restarting timer");
  SetReconnectTimer(true);
}

void TFailoverConnection::HandleBgException(const std::exception& e) {
  Log(kLogWarning, std::string("Exception: ") + e.what());
}

void TFailoverConnection::HandleError(TWSocket& sender) {
  Log(kLogWarning, "Error code: " + std::to_string(sender.LastError()));
}

// ---------------------------------------------------------------------------------------
// Sending queued lines

void TFailoverConnection::SendQueuedLine(const TItem& item) {
  try {
    // Only the command field and, for a state command, its decoded state are logged; the full Data
    // is what gets sent.
    std::string command = ExtractField(item.Data, '|', 1);
    if (command == kCmdState) command += ": " + StateText(ExtractField(item.Data, '|', 2));
    Log(kLogInfo, "Sending data: " + command);
    // After StopLink has reset the socket, queued lines are dropped.
    if (!socket_) return;
    if (!IsPrimary()) {
      try {
        socket_->SendLine(item.Data);
      } catch (const std::exception& e) {
        Log(kLogError, std::string("Uanble to send data to client 2: ") + e.what());
      }
      return;
    }
    // A primary sends only to the client whose socket object and serial both match the item.
    for (size_t i = socket_->ClientCount(); i-- > 0;) {
      TWSocket& client = socket_->Client(i);
      if (&client != item.Target || SerialOf(client) != item.TargetSerial) continue;
      try {
        client.SendLine(item.Data);
      } catch (const std::exception& e) {
        Log(kLogError, std::string("Uanble to send data to client 1: ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    Log(kLogError, std::string("Uanble to send data to client 3: ") + e.what());
  }
}

// ---------------------------------------------------------------------------------------
// Attached instances and the owner

bool TFailoverConnection::AttachClient(TPeerClient& client) {
  // A client already in the list is not added twice and the call returns false. Interface names
  // are not rebuilt here; the constructor calls RebuildInterfaceNames afterwards.
  WriteGuard<TThreadObjectList<TPeerClient>> list(attached_);
  for (TPeerClient* attached : *list) {
    if (attached == &client) return false;
  }
  list->Add(&client);
  return true;
}

bool TFailoverConnection::DetachClient(TPeerClient& client) {
  WriteGuard<TThreadObjectList<TPeerClient>> list(attached_);
  return list->Remove(&client);
}

size_t TFailoverConnection::AttachedCount() const { return attached_.Count(); }

bool TFailoverConnection::IsOwner(const TPeerClient& client) const {
  std::shared_lock<std::shared_mutex> lock(owner_mu_);
  return owner_ == &client;
}

void TFailoverConnection::PassOwnershipFrom(TPeerClient& old) {
  // The first attached client other than old becomes the new owner; when there is none, ownership
  // stays with old.
  TPeerClient* next = nullptr;
  {
    ReadGuard<TThreadObjectList<TPeerClient>> list(attached_);
    for (TPeerClient* attached : *list) {
      if (attached != &old) {
        next = attached;
        break;
      }
    }
  }
  if (next == nullptr) return;
  {
    std::unique_lock<std::shared_mutex> lock(owner_mu_);
    // Checked again under the exclusive lock because the list lock was released; if ownership has
    // already moved away from old, nothing changes.
    if (owner_ != &old) return;
    owner_ = next;
  }
  std::string old_name;
  try {
    // A failure reading the old name only leaves the log line without it.
    old_name = old.InterfaceName();
  } catch (...) {
  }
  Log(kLogInfo, "Taking over the notification server from " + old_name);
}

void TFailoverConnection::RebuildInterfaceNames() {
  std::vector<std::string> names;
  std::vector<std::string> seen;
  {
    ReadGuard<TThreadObjectList<TPeerClient>> list(attached_);
    for (TPeerClient* client : *list) {
      std::string name = client->InterfaceName();
      // Duplicates are found ignoring case, and the first spelling wins in list order: "Ab", "ab",
      // "Cd" gives "Ab,Cd".
      std::string key = LowerCase(name);
      bool duplicate = false;
      for (const auto& s : seen) duplicate = duplicate || s == key;
      if (duplicate) continue;
      seen.push_back(std::move(key));
      names.push_back(std::move(name));
    }
  }
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  interface_names_.SetValue(std::move(joined));
}

void TFailoverConnection::SetPluginProblem(TPeerClient& client, bool problem) {
  {
    ReadGuard<TThreadObjectList<TPeerClient>> list(attached_);
    for (TPeerClient* attached : *list) {
      // Only a client that is still attached gets its flag set; the state is recomputed in either
      // case.
      if (attached == &client) client.ReportedProblem = problem;
    }
  }
  UpdateProblemState();
}

void TFailoverConnection::UpdateProblemState() {
  // problem_mu_ serializes recomputation so each change is counted and reported once.
  std::lock_guard<std::mutex> serial(problem_mu_);
  int count = 0;
  {
    ReadGuard<TThreadObjectList<TPeerClient>> list(attached_);
    for (TPeerClient* client : *list) count += client->ReportedProblem ? 1 : 0;
  }
  const bool combined = count > 0;
  if (combined == HasProblems) return;
  // FailoverCount grows only on a change from no problem to problem. With flags {false, true} and
  // HasProblems false, count is 1, FailoverCount rises by 1 and OnProblemChanged(true) fires; a
  // repeat call with the same flags returns early.
  if (combined) ++FailoverCount;
  HasProblems = combined;
  OnProblemChanged(combined);
}

void TFailoverConnection::NotifyPlugins(int active, int hint) {
  ReadGuard<TThreadObjectList<TPeerClient>> list(attached_);
  // Posts WM_PEER_STATE with the given active and hint values to each attached client's message
  // window while the read guard is held.
  for (TPeerClient* client : *list) {
    fo_post_message(client->MessageWindow(), WM_PEER_STATE, static_cast<fo_wparam>(active),
                    static_cast<fo_lparam>(hint));
  }
}

void TFailoverConnection::Log(int level, std::string_view text) noexcept {
  try {
    // The shared lock keeps owner_ from being replaced during the write.
    std::shared_lock<std::shared_mutex> lock(owner_mu_);
    if (owner_) owner_->WriteLog(level, text);
  } catch (...) {
    // Logging never fails the caller.
  }
}

std::shared_ptr<const TDataSourceCfg> TFailoverConnection::OwnerSettings() const {
  try {
    std::shared_lock<std::shared_mutex> lock(owner_mu_);
    // Null means no owner, or that Settings threw; callers then fall back to their defaults.
    return owner_ ? owner_->Settings() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

std::string TFailoverConnection::OwnerText(std::string TTextResources::*text) const {
  // Without an owner the built-in text is taken from a table made for this call (a rare
  // path): a table kept in a static would outlive the library when the host unloads it.
  try {
    std::shared_lock<std::shared_mutex> lock(owner_mu_);
    if (owner_) return owner_->Texts().*text;
  } catch (...) {
    // The owner's table could not be read: fall back to the built-in text.
  }
  return TTextResources().*text;
}

std::string TFailoverConnection::ActivePeerAddress() const {
  ReadGuard<TThreadObjectList<TSubscriber>> peers(peers_);
  // Returns the address of the first peer record with the active bit set, or empty text when none
  // has it.
  for (const TSubscriber* record : *peers) {
    if (record->HasActiveBit()) return record->PeerAddress;
  }
  return std::string();
}

}  // namespace fo
