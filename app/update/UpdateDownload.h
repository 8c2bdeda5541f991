#pragma once

#include <cstdint>

#include "platform/text/CString.h"

// The largest update description taken.
inline constexpr uint32_t kMaxUpdateDescriptionBytes = 256 * 1024;

// Fetches the update description at `url` into the file at `path` (Windows form), created only once
// the server has answered. Only "https://host[:port]/path" is taken (no user information): anything
// else fails without contacting the network. Certificates and host names are checked, redirects stay
// on https, and the connection and stall limits of the internet layer apply. Like a browser, any HTTP
// status counts: an error page is written as the description. False when the URL is refused, the
// request fails, the body breaks off, the file cannot be written, or the body is longer than `limit`;
// a partly written file may be left then.
bool DownloadUpdateDescription(const CString& url, const CString& path,
                               uint32_t limit = kMaxUpdateDescriptionBytes);
