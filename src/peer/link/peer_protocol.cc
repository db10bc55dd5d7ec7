// The receive routine of the peer link and the handling of each protocol line.
#include <exception>
#include <string>

#include "peer/link/failover_connection.h"
#include "support/containers/lock_guards.h"

namespace fo {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

void TFailoverConnection::HandleDataAvailable(TWSocket& socket) {
  char buffer[kReadLimit];
  const int count = socket.Receive(buffer, kReadLimit);
  if (count <= 0 || socket.State() != TSocketState::Connected) return;
  auto input = clients_.find(&socket);
  HandleBytes(socket, std::string_view(buffer, static_cast<size_t>(count)),
              input == clients_.end() ? nullptr : &input->second);
}

// Lines end at CR or at LF. The secondary's own connection delivers whole lines, so the last
// byte of its read ends a line too. An accepted connection delivers what arrived: there an
// unterminated last line waits in the connection's tail for the rest (up to kLineLimit
// bytes), and an LF that starts a read right after a read ending in CR is the second half of
// that CR LF, not an empty line of its own.
void TFailoverConnection::HandleBytes(TWSocket& socket, std::string_view bytes,
                                      TClientInput* input) {
  std::string line;
  size_t pos = 0;
  if (input != nullptr) {
    line = std::move(input->tail);
    input->tail.clear();
    if (input->ended_with_cr && line.empty() && bytes.front() == '\n') pos = 1;
    input->ended_with_cr = bytes.back() == '\r';
  }
  const uint64_t serial = input != nullptr ? input->serial : 0;
  int counter = 0;
  for (; pos < bytes.size(); ++pos) {
    const char c = bytes[pos];
    const bool last = pos + 1 == bytes.size();
    if (!IsLineEnd(c)) {
      line += c;
      const bool full = line.size() >= kLineLimit;
      if (!full && !(last && input == nullptr)) continue;
    }
    ++counter;
    HandleLine(socket, line, counter);
    line.clear();
    // A line's handling may end the connection; what follows then has no one to answer.
    if (socket.State() != TSocketState::Connected) return;
    if (input != nullptr && SerialOf(socket) != serial) return;
  }
  if (input != nullptr && !line.empty()) {
    auto again = clients_.find(&socket);
    if (again != clients_.end() && again->second.serial == serial) {
      again->second.tail = std::move(line);
    }
  }
}

void TFailoverConnection::HandleLine(TWSocket& socket, const std::string& line, int counter) {
  const std::string command = ExtractField(line, '|', 1);
  std::string_view reply = kReplyError;
  try {
    if (command.empty()) {
      if (counter > 1) reply = {};
    } else if (command == kCmdConnect) {
      reply = HandleConnectLine(socket, line);
    } else if (command == kCmdState) {
      reply = HandleStateLine(socket, line);
    } else if (command == kCmdEnable || command == kCmdDisable) {
      reply = HandleCommandLine(socket, command);
    } else if (command == kReplyOk) {
      reply = {};
      Log(kLogInfo, "Response [" + DescribePeer(socket) + "] [" + command + "]");
      if (IsPrimary()) HandleConfirmation(socket);
    } else if (command == kReplyError) {
      reply = {};
      Log(kLogWarning, "Error response [" + DescribePeer(socket) + "] [" + command + "]");
    } else {
      Log(kLogError, "Unknown data [" + DescribePeer(socket) + "] [" + command + "]");
    }
  } catch (...) {
    // The reply still goes out; the exception then reaches the socket's exception
    // notification.
    if (!reply.empty()) socket.SendLine(reply);
    throw;
  }
  if (!reply.empty()) socket.SendLine(reply);
}

std::string_view TFailoverConnection::HandleConnectLine(TWSocket& socket,
                                                        const std::string& line) {
  const std::string state = ExtractField(line, '|', 2);
  if (state.empty()) return kReplyError;
  auto record = std::make_unique<TSubscriber>();
  record->State = StateByteOf(state);
  record->PeerAddress = socket.GetPeerAddr();
  record->InterfaceNames = ExtractField(line, '|', 4);
  record->Socket = &socket;
  record->SocketSerial = SerialOf(socket);
  TSubscriber* added = record.get();
  peers_.Add(record.get());
  record.release();
  // Only this thread changes a record's state, so reading it here needs no lock.
  const bool peer_active = added->HasActiveBit();
  Log(kLogInfo, "Connected [" + DescribePeer(socket) + "] [" + StateText(state) + "]");
  if (IsPrimary()) {
    if (HasProblems && IsActive) {
      SwitchToSecondary(true, false);
    } else if (peer_active && (IsActive || OtherPeerActive(added))) {
      // At most one installation holds the role: a secondary that comes back still active
      // (it lost its link without losing the role, and another was enabled meanwhile) stands
      // down, and the one the primary chose keeps the role.
      SendCommand(added, kCmdDisable);
    }
  }
  return kReplyOk;
}

bool TFailoverConnection::OtherPeerActive(const TSubscriber* record) const {
  ReadGuard<TThreadObjectList<TSubscriber>> peers(peers_);
  for (const TSubscriber* other : *peers) {
    if (other != record && other->HasActiveBit()) return true;
  }
  return false;
}

std::string_view TFailoverConnection::HandleStateLine(TWSocket& socket, const std::string& line) {
  const std::string state = ExtractField(line, '|', 2);
  if (state.empty()) return kReplyError;
  Log(kLogInfo,
      "Secondary state report [" + DescribePeer(socket) + "] [" + StateText(state) + "]");
  UpdatePeerState(&socket, &state);
  return kReplyOk;
}

std::string_view TFailoverConnection::HandleCommandLine(TWSocket& socket,
                                                        const std::string& command) {
  try {
    Log(kLogInfo, "Command [" + DescribePeer(socket) + "] [" + command + "]");
    if (command == kCmdEnable) {
      NotifyPlugins(1, 0);
      IsActive = true;
    } else {
      NotifyPlugins(0, FailoverCount > 2 ? 0 : 2);
      IsActive = false;
    }
    SendStateToPrimary();
    return kReplyOk;
  } catch (...) {
    return kReplyError;
  }
}

void TFailoverConnection::HandleConfirmation(TWSocket& socket) {
  std::string command;
  {
    WriteGuard<TThreadObjectList<TSubscriber>> peers(peers_);
    bool others_wait = false;
    bool cleared = false;
    bool found = false;
    for (TSubscriber* record : *peers) {
      if (!found && record->Socket == &socket) {
        found = true;
        command = std::move(record->PendingCommand);
        record->PendingCommand.clear();
        if (!record->CommandTimeout.IsEmpty()) {
          record->CommandTimeout.Clear();
          cleared = true;
        }
        if (command == kCmdDisable) record->SetActive(false);
      } else if (!record->CommandTimeout.IsEmpty()) {
        others_wait = true;
      }
    }
    // The timer stops only when no other secondary still waits for a confirmation.
    if (cleared && !others_wait) SetCommandTimer(false);
  }
  if (command.empty()) return;
  Log(kLogInfo, "Confirmation received [" + DescribePeer(socket) + "] [" + command + "]");
  if (command == kCmdEnable) {
    NotifyPlugins(0, 0);
    IsActive = false;
  } else if (command == kCmdDisable) {
    UpdatePeerState(nullptr, nullptr);
  }
}

std::string TFailoverConnection::DescribePeer(const TWSocket& socket) const {
  if (!IsPrimary()) {
    return "Primary (" + socket.GetPeerAddr() + ":" + socket.GetPeerPort() + ")";
  }
  const std::string address = socket.GetPeerAddr();
  ReadGuard<TThreadObjectList<TSubscriber>> peers(peers_);
  for (const TSubscriber* record : *peers) {
    if (record->Socket == &socket) return record->InterfaceNames + " (" + address + ")";
  }
  return address;
}

uint64_t TFailoverConnection::SerialOf(const TWSocket& socket) const {
  auto it = clients_.find(&socket);
  return it == clients_.end() ? 0 : it->second.serial;
}

void TFailoverConnection::SendStateToPrimary() {
  Log(kLogInfo, "Sending data to the primary server: state");
  TServerData data;
  data.Command = kCmdState;
  data.Time = TServerData::Clock::now();
  data.State = MakeStateByte(Priority, HasProblems, IsActive);
  auto item = std::make_unique<TItem>(TItem::qkSend);
  item->Data = FormatServerData(data);
  PushItem(std::move(item));
}

}  // namespace fo
