#pragma once

#include <ace/SOCK_Stream.h>

#include <functional>

#include "platform/text/CString.h"

// Whether an entry that is a symbolic link may be listed, given the entry's full path (the listed
// directory joined with its name).
using BrowseLinkRule = std::function<bool(const CString& entry_path)>;

// Answers a browse on an accepted stream and closes the stream. An empty path lists the shared
// directories by their full paths; otherwise the directory's visible entries are listed, leaving out
// hidden and system entries, names that cannot travel as a path component, and symbolic links that
// `link_listed` refuses. An empty listing, or a directory that cannot be read, is answered by closing
// without sending anything.
void SendBrowseListing(ACE_SOCK_Stream& stream, const CString& path, const BrowseLinkRule& link_listed);
