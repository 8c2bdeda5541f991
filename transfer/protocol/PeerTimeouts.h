#pragma once

#include <chrono>

// The limit on every send and every receive of the serving side, the browse client and the
// make-directory client. A transfer that does not complete within it fails like a broken connection.
inline constexpr std::chrono::milliseconds kPeerIoTimeoutDefault{60000};

std::chrono::milliseconds PeerIoTimeout();
// Tests shorten the limit; the program never changes it.
void SetPeerIoTimeout(std::chrono::milliseconds timeout);
