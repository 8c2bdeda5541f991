#pragma once

#include <string>

#include "platform/text/CString.h"

// The directory tree and the accounts that the request fuzzer's share service serves. The tree lies at
// a fixed place, so that the seeds and the dictionary can name its paths: $ZELVANO_FUZZ_ROOT, else
// /tmp/zelvano-fuzz-requests. One fuzzer at a time may use a root.
//
//   share/a.txt, share/sub/b.txt, share/out-link -> outside, share/in-link -> share/sub
//   outside/secret.txt
//   upload/file.txt, upload/out-link -> outside, upload/dangling -> nowhere

std::string RequestFuzzRoot();

// The shared directory as the share page stores it (two backslashes after the drive, one at the end),
// and its sub-directory as a second share in the plain form.
CString RequestFuzzShare();
CString RequestFuzzSubShare();
CString RequestFuzzUploadDir();

struct RequestFuzzUser {
  const char16_t* name;
  const char16_t* password;
  int browse, download, recurse, upload, disable;
};

// Every right; no sub-folders; disabled; a name that fills its field.
inline constexpr RequestFuzzUser kRequestFuzzUsers[] = {
    {u"fuzz", u"pw", 1, 1, 1, 1, 0},
    {u"flat", u"pw", 1, 1, 0, 1, 0},
    {u"off", u"pw", 1, 1, 1, 1, 1},
    {u"twenty-units-of-name", u"twenty-units-password", 1, 1, 1, 1, 0},
};
