#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/fs/File.h"
#include "platform/sync/CriticalSection.h"
#include "platform/text/CString.h"
#include "platform/time/SystemTime.h"

// Kinds of log entry.
enum : uint8_t {
  LOG_KIND_INFO = 0,
  LOG_KIND_ERROR = 1,
  LOG_KIND_PROBLEM = 2,
};

// The text the log view shows for a kind: "信息", "错误", "问题"; empty for any other value.
const char16_t* LogKindText(int kind);

// One log entry, as held in memory and stored in the log file (424 bytes, little-endian): kind at 0,
// a reserved byte, the local time at 2, 200 UTF-16 units of zero-terminated text at 18, two reserved
// bytes, and at 420 the unsaved flag (1 while the entry exists only in memory, 0 in the file).
struct OperationLogRecord {
  static constexpr size_t kSize = 424;
  static constexpr int kTextUnits = 200;

  uint8_t kind = LOG_KIND_INFO;
  uint8_t reserved1 = 0;
  SYSTEMTIME time = {};
  char16_t text[kTextUnits] = {};
  uint16_t reserved2 = 0;
  uint32_t unsaved = 0;

  // Writes the kSize bytes of the stored form.
  void Store(uint8_t* out) const;
  // Reads the kSize bytes of the stored form as they are.
  static OperationLogRecord Load(const uint8_t* in);
};
static_assert(sizeof(OperationLogRecord) == OperationLogRecord::kSize);

// The recent entries in memory, newest first, appended to the log file in batches: when more than
// 800 are held, the unsaved ones are written and the oldest dropped down to 500; the rest are
// written when the store is destroyed. The log file is a plain sequence of records, oldest first.
// When a batch leaves the file larger than the rotation size, the file becomes the older file (its
// name with ".1" appended, replacing one from before) and a new file starts.
// Takes no lock: see CLockedOperationLog.
class COperationLog {
 public:
  static constexpr size_t kMaxHeld = 800;
  static constexpr size_t kKeptAfterBatch = 500;
  static constexpr uint64_t kRotateBytes = uint64_t{64} << 20;

  // Opens or creates the file and loads the last 500 whole records of it and, when it holds fewer,
  // of the older file before them. When the file cannot be opened the store works in memory only,
  // for good, as it does when a rotation cannot start a new file.
  explicit COperationLog(const CString& path, uint64_t rotate_bytes = kRotateBytes);
  // Writes the unsaved entries.
  virtual ~COperationLog();
  COperationLog(const COperationLog&) = delete;
  COperationLog& operator=(const COperationLog&) = delete;

  // Records the text (up to its first 199 units) with the kind and the current local time; a null
  // text records nothing.
  void Write(const char16_t* text, uint8_t kind);
  // Holds a copy of the record as a new unsaved entry, then writes and trims as described above.
  virtual void Add(const OperationLogRecord& record);
  // Drops every entry, unsaved ones unwritten, empties the file and deletes the older file.
  void Clear();

  // Newest first.
  const std::deque<OperationLogRecord>& records() const { return records_; }
  // True while the file is open and written to.
  bool file_ok() const { return file_ok_; }
  const CString& path() const { return path_; }

 private:
  // Appends the unsaved entries, oldest first, after the last whole record of the file. When that
  // fails the file is cut back and the entries stay unsaved.
  void WriteUnsaved();
  // Loads up to `wanted` of the last whole records of `file` (`length` bytes) as entries older than
  // those held; gives the end of its whole records.
  uint64_t LoadTail(CFile& file, uint64_t length, size_t wanted);
  // Moves the file to the older file's name and starts a new one.
  void Rotate();
  CString OlderPath() const { return path_ + u".1"; }

  bool file_ok_ = false;
  CString path_;
  uint64_t rotate_bytes_;
  CFile file_;
  uint64_t end_ = 0;
  std::deque<OperationLogRecord> records_;
};

// The store of the process, with its lock. Every writer that may run beside another, and every
// reader of the records, holds Lock() around each entry or walk.
class CLockedOperationLog : public COperationLog {
 public:
  // On GetOperationLogPath().
  CLockedOperationLog();
  explicit CLockedOperationLog(const CString& path);
  ~CLockedOperationLog() override = default;

  // Created on first use, destroyed at process exit; a use after that throws std::logic_error
  // "Dead Reference Detected".
  static CLockedOperationLog& Instance();

  // Returns 1.
  int Lock() { return lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }

 private:
  CCriticalSection lock_;
};

// The program directory's "log\Corvane.Log".
CString GetOperationLogPath();

// Writes one entry to the store of the process under its lock.
void WriteOperationLog(const CString& text, uint8_t kind = LOG_KIND_INFO);
