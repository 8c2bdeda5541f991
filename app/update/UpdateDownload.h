#pragma once

#include <cstdint>

#include "platform/text/CString.h"

// The largest update description taken.
inline constexpr uint32_t kMaxUpdateDescriptionBytes = 256 * 1024;

// Fetches the update description at `url` into the file at `path` (Windows form) with fetchling's
// DownloadFileA. Only "https://host[:port]/path" is taken (no user information): anything else fails
// without contacting the network; fetchling checks certificates and host names, keeps redirects on
// https and applies the connection and stall limits of the internet layer. Like a browser, any HTTP
// status counts: an error page is written as the description. False when the URL is refused, DownloadFileA
// is not imported or gives 0, or the file is longer than `limit`; the file may be left then.
bool DownloadUpdateDescription(const CString& url, const CString& path, uint32_t limit = kMaxUpdateDescriptionBytes);
