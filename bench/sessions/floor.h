#pragma once
// The floor: the least any service that keeps the PING rule over loopback does for idle
// connections. It holds the connections, answers each login line with OK, writes PING to
// every connection every PingInterval (due PINGs gathered for 25 ms, as the service does),
// and reads the PONGs; nothing else. Its socket calls are made the service's way: the
// readable sockets' reads and a round's PINGs each in one batch (io_uring) where the system
// allows it, one call each otherwise. Its CPU beside the service's tells the kernel's cost of
// the PING rule on this machine from the service's own.

namespace bench {

// Whether the floor's calls go in batches (io_uring) on this system, and how it makes them.
// QAV_BENCH_FLOOR=multishot: it reads with multishot receives into a provided-buffer ring
// instead, the cheapest reads io_uring has, which the service's hand-over of a socket to its
// session thread does not allow.
bool floorBatched();
const char* floorCalls();

// The floor's process: listens on 127.0.0.1, writes its port to portPipe, serves until the
// controlling pipe closes.
[[noreturn]] void runFloor(int pingIntervalMs, int portPipe, int controlPipe);

} // namespace bench
