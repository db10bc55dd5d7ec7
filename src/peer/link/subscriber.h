// The primary's record of one secondary that announced itself with "connect".
#pragma once

#include <cstdint>
#include <string>

#include "peer/link/server_data.h"
#include "peer/socket/wsocket.h"
#include "support/timing/timeout.h"

namespace fo {

// One record per "connect" line received on an accepted connection; owned by the link's peer
// list and destroyed when that connection ends. The link's worker creates and removes
// records; other threads read them under the list's read lock. State, PendingCommand and
// CommandTimeout change only under the list's write lock; the other fields are fixed once the
// record is in the list.
struct TSubscriber {
  uint8_t State = 0;             // last state byte received (kStateNotANumber: not a number)
  TWSocket* Socket = nullptr;    // the accepted connection; not owned, compared only
  uint64_t SocketSerial = 0;     // the link's number for that connection (never reused)
  std::string PendingCommand;    // command sent and not yet confirmed; empty when none
  TqorTimeout CommandTimeout{};  // started while PendingCommand waits for its confirmation
  std::string PeerAddress;       // the secondary's address as the socket reports it
  std::string InterfaceNames;    // field 4 of the "connect" line

  // Bit 0 (error) and bit 1 (active) of State; both false for kStateNotANumber.
  bool HasErrorBit() const { return State != kStateNotANumber && (State & kStateErrorBit); }
  bool HasActiveBit() const { return State != kStateNotANumber && (State & kStateActiveBit); }
  // Bits 4-7 of State; 15 for kStateNotANumber.
  uint8_t PriorityOf() const { return static_cast<uint8_t>(State >> 4); }
  // Set or clear bit 0 or bit 1; nothing changes for kStateNotANumber.
  void SetError(bool on) { SetBit(kStateErrorBit, on); }
  void SetActive(bool on) { SetBit(kStateActiveBit, on); }

 private:
  void SetBit(uint8_t bit, bool on) {
    if (State == kStateNotANumber) return;
    State = on ? static_cast<uint8_t>(State | bit) : static_cast<uint8_t>(State & ~bit);
  }
};

}  // namespace fo
