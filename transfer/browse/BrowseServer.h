#pragma once

#include <ace/SOCK_Stream.h>

#include "platform/text/CString.h"

// Answers a browse on an accepted stream and closes the stream. An empty path lists the shared
// directories by their full paths; otherwise the directory's visible entries are listed, leaving out
// hidden and system entries and names that cannot travel as a path component. An empty listing, or a
// directory that cannot be read, is answered by closing without sending anything.
void SendBrowseListing(ACE_SOCK_Stream& stream, const CString& path);

// The share service's answer to a browse request whose login and path were accepted.
void AnswerBrowse(ACE_SOCK_Stream& stream, const CString& path);
