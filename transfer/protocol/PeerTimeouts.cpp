/*
 * Keeps the peer I/O limit as an atomic millisecond count, starting at the default, readable and
 * settable from any thread.
 */
#include "transfer/protocol/PeerTimeouts.h"

#include <atomic>

namespace {

std::atomic<long long> g_peer_io_timeout_ms{kPeerIoTimeoutDefault.count()};

}  // namespace

std::chrono::milliseconds PeerIoTimeout() { return std::chrono::milliseconds(g_peer_io_timeout_ms.load()); }

void SetPeerIoTimeout(std::chrono::milliseconds timeout) { g_peer_io_timeout_ms.store(timeout.count()); }
