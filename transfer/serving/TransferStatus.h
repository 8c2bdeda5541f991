#pragma once

#include <cstdint>

#include "platform/text/CString.h"

// What the user interface shows of one serving or receiving connection.
struct TransferStatus {
  CString file_name;            // the file's name without its directory
  CString full_path;            // the file's full path on this host
  uint32_t size = 0;            // total size in bytes
  uint32_t bytes_sent = 0;      // served to the peer (downloads)
  uint32_t bytes_received = 0;  // received from the peer (uploads)
  uint32_t start_tick = 0;      // ServingTickNow when the connection was created
  uint32_t page_count = 0;      // size / 4096, rounded down
  CString peer;                 // the peer's dotted address
  CString user;                 // the user name of the request that created the connection
};
