// The decisions about which installation holds the active role, and the time-outs of the
// commands that carry them out.
#include <string>
#include <vector>

#include "peer/link/failover_connection.h"
#include "support/containers/lock_guards.h"

namespace fo {

namespace {
using PeersWrite = WriteGuard<TThreadObjectList<TSubscriber>>;
}  // namespace

void TFailoverConnection::OnProblemChanged(bool has_problems) {
  if (!IsPrimary()) {
    SendStateToPrimary();
    return;
  }
  SwitchToSecondary(has_problems, false);
}

std::string TFailoverConnection::CommandLine(std::string_view command) {
  TServerData data;
  data.Command = std::string(command);
  data.Time = TServerData::Clock::now();
  data.State = 0;
  return FormatServerData(data);
}

void TFailoverConnection::QueueCommandLocked(TSubscriber& record, std::string_view command,
                                             const std::string& line,
                                             std::vector<std::unique_ptr<TItem>>& items) {
  if (record.PendingCommand == command && !record.CommandTimeout.IsEmpty()) return;
  auto item = std::make_unique<TItem>(TItem::qkSend);
  item->Data = line;
  item->Target = record.Socket;
  item->TargetSerial = record.SocketSerial;
  record.PendingCommand = std::string(command);
  record.CommandTimeout.Start(kCommandTimeoutMs);
  items.push_back(std::move(item));
}

// Every command waits for its confirmation against its time-out, so the command timer runs
// whenever a command was queued.
void TFailoverConnection::PushCommands(std::vector<std::unique_ptr<TItem>>& items) {
  if (items.empty()) return;
  for (auto& item : items) PushItem(std::move(item));
  items.clear();
  SetCommandTimer(true);
}

void TFailoverConnection::SendCommand(const TSubscriber* record, std::string_view command) {
  if (command.empty()) return;
  const std::string line = CommandLine(command);
  std::vector<std::unique_ptr<TItem>> items;
  {
    PeersWrite peers(peers_);
    for (TSubscriber* candidate : *peers) {
      if (record == nullptr || candidate == record) {
        QueueCommandLocked(*candidate, command, line, items);
      }
    }
  }
  PushCommands(items);
}

bool TFailoverConnection::SwitchToSecondary(bool want, bool quiet) {
  if (!want) {
    ReturnToPrimary(false, quiet);
    return false;
  }
  std::string address;
  bool found = false;
  std::vector<std::unique_ptr<TItem>> items;
  {
    // Choosing and marking the chosen record happen under one write lock, so the record
    // cannot go away in between.
    PeersWrite peers(peers_);
    TSubscriber* best = nullptr;
    uint8_t best_priority = kNoPriority;
    for (TSubscriber* record : *peers) {
      if (record->HasErrorBit() || record->HasActiveBit()) continue;
      if (record->PriorityOf() < best_priority) {
        best = record;
        best_priority = record->PriorityOf();
      }
    }
    if (best != nullptr) {
      found = true;
      address = best->PeerAddress;
      QueueCommandLocked(*best, kCmdEnable, CommandLine(kCmdEnable), items);
    }
  }
  if (found) {
    Log(kLogInfo, FormatText(OwnerText(&TTextResources::SwitchingTo),
                             {OwnerText(&TTextResources::Secondary), address}));
    PushCommands(items);
    SetCommandTimer(true);
    return true;
  }
  if (!quiet) Log(kLogError, OwnerText(&TTextResources::NoSecondary));
  ReturnToPrimary(true, quiet);
  return false;
}

void TFailoverConnection::ReturnToPrimary(bool want, bool quiet) {
  if (!quiet) {
    Log(kLogInfo, FormatText(OwnerText(&TTextResources::SwitchingTo),
                             {OwnerText(&TTextResources::Primary), "0.0.0.0"}));
  }
  int active = 0;
  std::vector<std::unique_ptr<TItem>> items;
  {
    PeersWrite peers(peers_);
    const std::string line = CommandLine(kCmdDisable);
    for (TSubscriber* record : *peers) {
      if (!record->HasActiveBit()) continue;
      ++active;
      if (record->HasErrorBit()) QueueCommandLocked(*record, kCmdDisable, line, items);
    }
  }
  PushCommands(items);
  // A healthy active secondary keeps the role even after the primary's problem has cleared.
  if (active != 0) return;
  IsActive = true;
  if (!want) {
    NotifyPlugins(1, 0);
  } else if (FailoverCount > 2) {
    NotifyPlugins(0, 0);  // the link still counts itself active; its modules stop
  } else {
    NotifyPlugins(1, 2);
  }
}

void TFailoverConnection::UpdatePeerState(const TWSocket* socket, const std::string* state_text) {
  bool disable_sent = false;
  int active = 0;
  std::vector<std::unique_ptr<TItem>> items;
  {
    PeersWrite peers(peers_);
    const std::string line = CommandLine(kCmdDisable);
    for (TSubscriber* record : *peers) {
      if (socket != nullptr && state_text != nullptr && record->Socket == socket) {
        record->State = StateByteOf(*state_text);
        if (record->State != kStateNotANumber && record->HasActiveBit() &&
            record->HasErrorBit()) {
          disable_sent = true;
          QueueCommandLocked(*record, kCmdDisable, line, items);
        }
      }
      if (record->HasActiveBit()) ++active;
    }
  }
  PushCommands(items);
  IsActive = active == 0;
  if (disable_sent || !IsActive) return;
  if (!HasProblems) {
    NotifyPlugins(1, 0);
    return;
  }
  // Found after a state report, the outcome is not logged again; without a secondary the
  // modules then hear the same pair twice, ReturnToPrimary having posted it already.
  const bool found = SwitchToSecondary(true, socket != nullptr);
  if (found) return;
  if (FailoverCount <= 2) {
    NotifyPlugins(1, 2);
  } else {
    NotifyPlugins(0, 0);
  }
}

void TFailoverConnection::HandleCommandTimer() {
  SetCommandTimer(false);
  if (stopping_) return;
  bool expired = false;
  bool waiting = false;
  std::vector<std::string> timed_out;
  {
    PeersWrite peers(peers_);
    for (TSubscriber* record : *peers) {
      if (record->CommandTimeout.IsEmpty()) continue;
      if (record->CommandTimeout.IsExpired()) {
        record->CommandTimeout.Clear();
        record->SetError(true);
        timed_out.push_back(record->PendingCommand);
        expired = true;
      } else {
        waiting = true;
      }
    }
  }
  for (const auto& command : timed_out) Log(kLogInfo, "Command timeout: " + command);
  SetCommandTimer(waiting);
  if (expired && HasProblems && IsActive) SwitchToSecondary(true, false);
}

}  // namespace fo
