#pragma once

#include "platform/text/CString.h"

// The update check, on the UI thread (it blocks for the download and while the question is open):
//   if (CUpdateChecker().CheckForUpdate(url)) { StartUpdater(); /* and end the program */ }
class CUpdateChecker {
 public:
  // Downloads the update description at `url` (https only, see UpdateDownload.h; an empty URL, meaning
  // that no update source is set, ends at once without any network contact) to
  // "update_config.xml" in the program directory. When it holds exactly one UpdateNode whose version
  // is newer than kProgramVersion, asks the user (Yes/No) whether to update. 1 when the user said Yes:
  // the file stays for the updater. 0 in every other case, silently, with the file deleted.
  int CheckForUpdate(const CString& url);
};

// Starts the updater "autoupdate" of the program directory by its absolute path, in that directory,
// without arguments and without a shell. Whether it started is not examined (it may not exist).
void StartUpdater();
