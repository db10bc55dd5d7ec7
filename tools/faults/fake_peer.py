#!/usr/bin/env python3
"""Small network peers for tools/faults/faults.sh. Each ends by itself after LIFETIME seconds.

  fake_peer.py freeport
      prints a TCP port on which nobody listens at the moment (the kernel's choice for port 0)
  fake_peer.py silent ADDRESS PORT PRIORITY NAME LIFETIME
      connects to a primary, announces itself with "connect" as a healthy, inactive secondary
      of the given priority, and then never reads nor answers: commands sent to it stay
      unconfirmed
  fake_peer.py reach ADDRESS PORT
      exits 0 when ADDRESS answers a TCP connection attempt to PORT within 1 s (accepted or
      refused), 1 otherwise: the route to ADDRESS carries traffic
  fake_peer.py squat PORT LIFETIME
      listens on 0.0.0.0:PORT, accepts every connection and never answers (the port is
      taken for a primary started afterwards, and a secondary connecting there gets no reply)

silent and squat print "ready" on standard output once connected or listening; exits 1 when that fails.
"""
import socket
import sys
import time


def freeport():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("0.0.0.0", 0))
        print(s.getsockname()[1])


def silent(address, port, priority, name, lifetime):
    s = socket.create_connection((address, int(port)), timeout=5)
    state = (int(priority) & 15) << 4  # healthy and inactive
    s.sendall(("connect|%d|2000-01-01 00:00:00.000|%s\r\n" % (state, name)).encode())
    print("ready", flush=True)
    time.sleep(float(lifetime))
    s.close()


def reach(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(1)
    try:
        s.connect((address, int(port)))
    except ConnectionRefusedError:
        pass
    finally:
        s.close()


def squat(port, lifetime):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("0.0.0.0", int(port)))
    s.listen(16)
    s.settimeout(0.2)
    print("ready", flush=True)
    held = []
    end = time.monotonic() + float(lifetime)
    while time.monotonic() < end:
        try:
            conn, _ = s.accept()
            held.append(conn)
        except socket.timeout:
            pass
    for c in held:
        c.close()
    s.close()


def main(argv):
    try:
        if argv[1:2] == ["freeport"]:
            freeport()
        elif argv[1:2] == ["silent"] and len(argv) == 7:
            silent(*argv[2:7])
        elif argv[1:2] == ["reach"] and len(argv) == 4:
            reach(*argv[2:4])
        elif argv[1:2] == ["squat"] and len(argv) == 4:
            squat(*argv[2:4])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except OSError as e:
        print("fake_peer: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
