// Non-blocking TCP sockets whose readiness is delivered as messages to the thread that
// created them.
//
// A socket object belongs to the thread that constructs it: that thread calls its
// operations, and every notification (callback) runs in that thread, either while it pumps
// its message queue (fo_peek_message/fo_dispatch_message, fo::ProcessThreadMessages) or
// synchronously inside an operation that thread called (Close raises the change to "Closed"
// before it returns). Nothing is ever raised during destruction.
//
// An exception that escapes a notification callback never reaches the socket layer's caller:
// it is reported through OnBgException (see there) instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "failover/platform.h"

namespace fo {

// Socket states. The numbers are part of the contract (log lines and peers use the names).
enum class TSocketState : uint8_t {
  Invalid = 0,
  Opened = 1,
  Bound = 2,
  Connecting = 3,
  SocksConnected = 4,  // never entered: there is no proxy negotiation
  Connected = 5,
  Accepting = 6,       // never entered: accepted connections start as Connected
  Listening = 7,
  Closed = 8,
};

// The name of a state: "Invalid", "Opened", "Bound", "Connecting", "SocksConnected",
// "Connected", "Accepting", "Listening", "Closed"; "Unknown" for any other value.
const char* SocketStateName(TSocketState state);

// Raised by socket operations that fail. ErrorCode() is the errno value behind the failure
// (0 when there is none); what() is a complete message for a log line.
class ESocketException : public std::runtime_error {
 public:
  ESocketException(const std::string& message, int error_code)
      : std::runtime_error(message), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

// Keep-alive values that ApplyKeepAlive gives a connection. Times are milliseconds and are
// applied in whole seconds (at least 1).
struct TKeepAliveValues {
  bool on = true;
  uint32_t idle_ms = 60000;
  uint32_t interval_ms = 1000;
  uint32_t probe_count = 10;
};

class TWSocketServerEx;

// One TCP connection: an outgoing connection made with Connect, or a connection accepted by
// a TWSocketServerEx (which creates and owns those).
//
// Line mode: incoming bytes are collected into lines ending with LineEnd ("\r\n" by default)
// and OnDataAvailable is raised once per complete line; Receive then returns that line with
// its terminator. A line holds at most LineLimit bytes before its terminator (10240 by
// default; 0: no limit): of a longer run, the first LineLimit bytes are delivered as a line
// without terminator as soon as the following bytes show that no terminator ends them (a
// terminator is never split), and the rest starts the next line. With line editing on, a
// received backspace removes the byte before it in the current line and a tab becomes spaces
// up to the next column that is a multiple of 8. When the peer ends the connection, an
// unterminated tail is delivered as a last line before the close is reported. A line that the
// handler did not Receive during its notification is dropped.
// Without line mode, OnDataAvailable is raised while data is waiting and Receive reads what is
// there; when the handler does not call Receive at all the waiting data is read and dropped,
// so that it does not wake the thread again and again.
//
// The connection ends when the peer ends its sending (an orderly end, OnSessionClosed with 0)
// or resets it (OnSessionClosed with the errno value, ECONNRESET); data that arrived before
// is delivered first.
//
// Sending never blocks: what the system does not take at once is kept in an output buffer
// and sent as the connection can take it. Closing resets the connection (linger on with time-
// out 0): output still buffered is dropped and the peer sees a reset.
class TWSocket {
 public:
  using TChangeStateEvent =
      std::function<void(TWSocket& sender, TSocketState old_state, TSocketState new_state)>;
  // error: 0, or the errno value of the failure (it always fits 16 bits).
  using TSessionEvent = std::function<void(TWSocket& sender, uint16_t error)>;
  using TErrorEvent = std::function<void(TWSocket& sender)>;
  // close starts true; when it is still true after the call, the sender's connection is
  // aborted (closed with notifications).
  using TBgExceptionEvent =
      std::function<void(TWSocket& sender, const std::exception& e, bool& close)>;

  // Creates the socket's message window in the calling thread, which becomes the owner.
  // Throws ESocketException when the window cannot be created.
  TWSocket();
  // Closes the connection without raising notifications and destroys the window. Call it in
  // the owner thread, never from inside one of this socket's own notifications.
  virtual ~TWSocket();
  TWSocket(const TWSocket&) = delete;
  TWSocket& operator=(const TWSocket&) = delete;

  // Configuration. The remote (or listening) address and port as text; the local address and
  // port of an outgoing connection ("0.0.0.0" and "0": any). Used by the next Connect/Listen.
  const std::string& Addr() const { return addr_; }
  void SetAddr(std::string addr) { addr_ = std::move(addr); }
  const std::string& Port() const { return port_; }
  void SetPort(std::string port) { port_ = std::move(port); }
  const std::string& LocalAddr() const { return local_addr_; }
  void SetLocalAddr(std::string addr) { local_addr_ = std::move(addr); }
  const std::string& LocalPort() const { return local_port_; }
  void SetLocalPort(std::string port) { local_port_ = std::move(port); }

  // Line handling (see the class comment). Change it before the connection receives data.
  bool LineMode() const { return line_mode_; }
  void SetLineMode(bool on) { line_mode_ = on; }
  const std::string& LineEnd() const { return line_end_; }
  // Throws ESocketException for an empty terminator.
  void SetLineEnd(std::string line_end);
  size_t LineLimit() const { return line_limit_; }
  void SetLineLimit(size_t limit) { line_limit_ = limit; }
  bool LineEdit() const { return line_edit_; }
  void SetLineEdit(bool on) { line_edit_ = on; }

  const TKeepAliveValues& KeepAlive() const { return keep_alive_; }
  void SetKeepAlive(const TKeepAliveValues& values) { keep_alive_ = values; }

  // Starts an outgoing connection to Addr:Port (IPv4; the address may be a host name, which
  // is resolved before this returns). Raises "Opened" and "Connecting"; OnSessionConnected
  // follows with 0 once connected, or with the errno value when the attempt failed (a refused
  // connection too), after the socket has gone to "Closed". Throws ESocketException when the
  // attempt cannot start: socket already open, no address, invalid address or port, no
  // socket, local address cannot be bound. Owner thread only.
  virtual void Connect();

  // Closes the connection (or stops listening) at once, resetting it. Raises the change to
  // "Closed" and, for an established connection, OnSessionClosed with 0 before it returns;
  // an attempt still connecting ends without OnSessionConnected. Does nothing when the socket
  // is not open. Owner thread only.
  virtual void Close();

  // Returns once a close has completed. Closing completes inside Close, so this returns at
  // once; it exists so that a caller can state that it waits. Owner thread only.
  void WaitForClose() {}

  // Sends data (SendStr) or data followed by LineEnd (SendLine) without blocking; what the
  // system does not take at once is buffered. Answers the number of bytes accepted (all of
  // them, the terminator included; the line and its terminator go out as one piece, so
  // there is no separate failure of the terminator and the count is never negative). Throws
  // ESocketException when the socket is not connected or the system reports a failure (the
  // message names it). A failure while sending buffered output later raises OnError and
  // closes the connection with that error. Owner thread only.
  int SendStr(std::string_view data);
  int SendLine(std::string_view line);

  // Copies at most max_bytes received bytes to buffer. In line mode: the part of the current
  // line (the one whose OnDataAvailable is running) not taken yet, terminator included. Else:
  // what the system has. Answers the count, 0 when nothing is there, -1 when the socket is
  // not connected or the system reports an error (LastError tells it). Owner thread only.
  int Receive(void* buffer, int max_bytes);

  // The peer's address and port as text while connected; "error" otherwise. A connection
  // accepted by a server keeps the texts it had at accept time.
  virtual std::string GetPeerAddr() const;
  virtual std::string GetPeerPort() const;

  // The local port the socket is bound to (useful after listening on port "0"); 0 when the
  // socket is not open.
  uint16_t BoundPort() const;

  // Applies KeepAlive() to the open socket. Throws ESocketException when the socket is not
  // open or the system refuses a value. Owner thread only.
  void ApplyKeepAlive();

  TSocketState State() const { return state_; }
  // The errno value of the last failure (0 when none yet).
  int LastError() const { return last_error_; }
  // True while the object is being destroyed.
  bool IsDestroying() const { return destroying_; }
  // The system descriptor, -1 when the socket is not open. Stays owned by the socket.
  int Handle() const { return fd_; }
  // Bytes waiting in the output buffer.
  size_t BufferedBytes() const { return out_.size() - out_pos_; }
  uint32_t OwnerThreadId() const { return owner_tid_; }

  // Notifications, raised in the owner thread. Set them from the owner thread.
  TChangeStateEvent OnChangeState;
  TSessionEvent OnSessionConnected;  // an outgoing connection attempt ended
  TSessionEvent OnSessionClosed;     // an established connection ended
  TSessionEvent OnDataAvailable;     // data (or, in line mode, one line) can be received
  TErrorEvent OnError;               // a background operation failed; see LastError
  TBgExceptionEvent OnBgException;   // a notification callback threw

 protected:
  friend class TWSocketServerEx;

  // What the descriptor is used for.
  enum class Kind { None, Outgoing, Accepted, Listener };

  // Handles one readiness event of the open descriptor; a listening server overrides it.
  virtual void DispatchFdEvent(uint32_t event, int error);
  // Handles a message of the socket's window that is not a readiness event.
  virtual void HandleOwnMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam);
  // Reports the end of an established connection (OnSessionClosed).
  virtual void ReportClosed(uint16_t error);
  // Hands an exception from a notification to OnBgException (or the debugger output).
  virtual void ReportBgException(const std::exception& e, bool& close);
  // Raises OnError (LastError tells the failure).
  virtual void ReportError();

  // Throws ESocketException naming operation when called outside the owner thread.
  void CheckThread(const char* operation) const;
  // Takes an open descriptor (state Connected) for an accepted connection.
  void AdoptAccepted(int fd);
  // Takes an open descriptor for a listening socket; raises nothing.
  void AdoptListener(int fd);
  // Changes the state and raises OnChangeState when it differs.
  void ChangeState(TSocketState state);
  // Closes the descriptor and raises the change to "Closed" and, for an established
  // connection, ReportClosed(error). Does nothing when the socket is not open.
  void InternalClose(uint16_t error);
  // Runs fn; an exception that escapes it is reported as a background exception.
  void Guard(const std::function<void()>& fn);
  // Registers the descriptor with the window for events.
  void Select(uint32_t events);

  fo_hwnd hwnd_ = 0;
  int fd_ = -1;
  Kind kind_ = Kind::None;
  // Counts opens and closes, so that code resumed after a callback can tell whether the
  // callback closed or reopened the socket.
  uint64_t session_ = 0;
  int last_error_ = 0;

 private:
  static fo_lresult WindowProc(fo_hwnd hwnd, uint32_t message, fo_wparam wparam,
                               fo_lparam lparam, void* user);

  void HandleMessage(uint32_t message, fo_wparam wparam, fo_lparam lparam);
  void ReportSafely(const std::exception& e, bool& close);
  void ConnectDone(int error);
  void Readable();
  void PeerClosed(int error);
  // Reads what the system has into the line collector; true when it stopped at its bound
  // with more data possibly waiting.
  bool ReadIntoLines();
  void CollectByte(char c);
  void DeliverLines();
  // Non-line mode: one OnDataAvailable; drops the data when the handler did not read.
  void DeliverRaw();
  void DiscardInput();
  // Sends buffered output; background failures close the connection, others throw.
  void Flush(bool background);
  void WatchWrite(bool on);
  void ReleaseDescriptor();

  const uint32_t owner_tid_;
  std::string addr_;
  std::string port_;
  std::string local_addr_ = "0.0.0.0";
  std::string local_port_ = "0";
  bool line_mode_ = false;
  std::string line_end_ = "\r\n";
  size_t line_limit_ = 10240;
  bool line_edit_ = false;
  TKeepAliveValues keep_alive_;

  TSocketState state_ = TSocketState::Invalid;
  bool destroying_ = false;
  std::string peer_addr_;
  std::string peer_port_;
  // A receive error seen before the close event, which then reports it.
  int pending_close_error_ = 0;

  std::string partial_;            // line mode: the line being collected
  std::deque<std::string> lines_;  // line mode: complete lines not yet delivered
  std::string current_;            // line mode: the line whose notification runs
  size_t current_pos_ = 0;
  bool receive_called_ = false;

  std::string out_;
  size_t out_pos_ = 0;
  bool write_watched_ = false;
};

}  // namespace fo
