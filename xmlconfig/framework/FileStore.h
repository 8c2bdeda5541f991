#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/File.h"
#include "platform/text/CString.h"

// Whole-file writes of the stored documents (reads: ReadWholeFile of the file layer). Paths are in
// Windows form.

// Replaces the file at `path` with `bytes`: written to a temporary file in the same directory, flushed
// and renamed over the target, so that the old contents stay whole until the new ones are complete.
// A failure is logged and leaves the old file as it was. An empty path writes nothing and logs nothing.
// Temporary files of the same target that a save cut short left behind are removed first.
bool ReplaceFileContents(const CString& path, std::string_view bytes);

// Removes the temporary files that saves of the file at `path` left behind when their process ended
// before the save was complete (a crash); those of running processes stay. Documents call it when they
// load their file at start-up.
void RemoveInterruptedSaves(const CString& path);

// Keeps a document from being written over a file that exists but could not be loaded.
class CDocumentFileGuard {
 public:
  // After a failed load of `path`: a file that exists is moved aside under "<name>.bad" (or
  // ".bad2", ".bad3", ... never over another file) and the move is logged; when it cannot be moved,
  // the path is remembered and refused by MaySave. `recovered`: how many whole records the document
  // read from the damaged file, said in the same log line. True when the file existed, so that the
  // document starts as on a first start, or with what it recovered.
  bool HandleFailedLoad(const CString& path, std::optional<int> recovered = std::nullopt);
  // False (and logged) for the path of a file that failed to load and is still in place.
  bool MaySave(const CString& path) const;

 private:
  CString m_keptPath;
};
