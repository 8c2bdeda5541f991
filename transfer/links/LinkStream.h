#pragma once

#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <chrono>
#include <cstddef>

#include "platform/text/CString.h"

// What the two client links share: connecting and moving whole buffers under an ACE time limit.

// The limit of one call; a null time value means no limit.
std::chrono::milliseconds LinkTimeLimit(const ACE_Time_Value* timeout);

// Connects `stream` to address:port over IPv4 with the time limit, from any local address without
// address reuse. An address that gives no host text, or a port outside 1..65535, fails without
// connecting. Sets TCP_NODELAY: every page is one small request.
bool ConnectLinkStream(ACE_SOCK_Connector& connector, ACE_SOCK_Stream& stream, const CString& address, int port,
                       const ACE_Time_Value* timeout);

// Receives exactly `length` bytes: `length` when all arrived, 0 when the peer closed the stream first,
// -1 on an error or when the time ran out.
int ReceiveLinkBuffer(ACE_SOCK_Stream& stream, void* buffer, size_t length, const ACE_Time_Value* timeout);
