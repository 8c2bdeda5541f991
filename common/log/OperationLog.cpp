/*
 * Keeps recent log entries in a deque, newest first, and appends them in batches to a file of
 * fixed 424-byte records, oldest first; end_ marks the end of the file's whole records. The
 * constructor loads the tail of the file, then of the older file, and marks the loaded entries
 * saved. Add marks each new entry unsaved and, once more than 800 are held, calls WriteUnsaved and
 * trims to 500. WriteUnsaved advances end_ only after a full write and calls Rotate past the size
 * limit. When the file is unusable, file_ok_ stays false and entries live in memory only.
 */
#include "common/log/OperationLog.h"

#include <algorithm>
#include <vector>

#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/FileAttributes.h"
#include "platform/sync/LokiThreading.h"

namespace {

// Low byte first, so the stored layout does not depend on the host's byte order.
void PutU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

// Kind and reserved byte fill 0-1, eight 2-byte time fields 2-17, 200 text units 18-417, reserved2
// 418-419 and unsaved 420-423, which makes 424 bytes.
constexpr size_t kTimeOffset = 2;
constexpr size_t kTextOffset = 18;
constexpr size_t kReserved2Offset = 418;
constexpr size_t kUnsavedOffset = 420;

}  // namespace

const char16_t* LogKindText(int kind) {
  switch (kind) {
    case LOG_KIND_INFO: return u"信息";
    case LOG_KIND_ERROR: return u"错误";
    case LOG_KIND_PROBLEM: return u"问题";
    default: return u"";
  }
}

void OperationLogRecord::Store(uint8_t* out) const {
  out[0] = kind;
  out[1] = reserved1;
  const uint16_t fields[8] = {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                              time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
  for (int i = 0; i < 8; ++i) PutU16(out + kTimeOffset + 2 * i, fields[i]);
  for (int i = 0; i < kTextUnits; ++i) PutU16(out + kTextOffset + 2 * i, text[i]);
  PutU16(out + kReserved2Offset, reserved2);
  for (int i = 0; i < 4; ++i) out[kUnsavedOffset + i] = static_cast<uint8_t>(unsaved >> (8 * i));
}

OperationLogRecord OperationLogRecord::Load(const uint8_t* in) {
  OperationLogRecord record;
  record.kind = in[0];
  record.reserved1 = in[1];
  uint16_t fields[8];
  for (int i = 0; i < 8; ++i) fields[i] = GetU16(in + kTimeOffset + 2 * i);
  record.time = SYSTEMTIME{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
  for (int i = 0; i < kTextUnits; ++i) record.text[i] = GetU16(in + kTextOffset + 2 * i);
  record.reserved2 = GetU16(in + kReserved2Offset);
  record.unsaved = 0;
  for (int i = 0; i < 4; ++i) record.unsaved |= static_cast<uint32_t>(in[kUnsavedOffset + i]) << (8 * i);
  return record;
}

COperationLog::COperationLog(const CString& path, uint64_t rotate_bytes) : path_(path), rotate_bytes_(rotate_bytes) {
  file_ok_ =
      file_.Open(path_, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite | CFile::shareDenyWrite);
  if (!file_ok_) return;
  const std::optional<uint64_t> length = file_.GetLength();
  // Without a length there is no record grid to append to, so the store falls back to memory only.
  if (!length) {
    file_.Close();
    file_ok_ = false;
    return;
  }
  // Only whole records count: a torn tail is ignored and overwritten by the next batch.
  end_ = LoadTail(file_, *length, kKeptAfterBatch);
  // With 500 entries loaded, the older file is not needed.
  if (records_.size() >= kKeptAfterBatch) return;
  CFile older;
  if (!older.Open(OlderPath(), CFile::modeRead)) return;
  if (const std::optional<uint64_t> older_length = older.GetLength()) {
    LoadTail(older, *older_length, kKeptAfterBatch - records_.size());
  }
}

uint64_t COperationLog::LoadTail(CFile& file, uint64_t length, size_t wanted) {
  const uint64_t whole = length / OperationLogRecord::kSize;
  const uint64_t count = std::min<uint64_t>(whole, wanted);
  std::vector<uint8_t> bytes(count * OperationLogRecord::kSize);
  // Reads only the last count whole records; with whole 2 and wanted 500, count is 2 and the read
  // starts at offset 0.
  const int64_t got = file.ReadAt((whole - count) * OperationLogRecord::kSize, bytes.data(), bytes.size());
  // A short read keeps only its whole records; an error or empty read loads none.
  const size_t loaded = got > 0 ? static_cast<size_t>(got) / OperationLogRecord::kSize : 0;
  // Newest last in the file, so the loaded ones go behind those held, newest of them first.
  for (size_t i = loaded; i-- > 0;) {
    OperationLogRecord record = OperationLogRecord::Load(bytes.data() + i * OperationLogRecord::kSize);
    // The stored text may lack a terminator, so the last unit is forced to zero.
    record.text[OperationLogRecord::kTextUnits - 1] = 0;
    // These entries are already in the file and must not be written again.
    record.unsaved = 0;
    records_.push_back(record);
  }
  return whole * OperationLogRecord::kSize;
}

COperationLog::~COperationLog() {
  if (!file_ok_) return;
  WriteUnsaved();
  file_.Close();
}

void COperationLog::Write(const char16_t* text, uint8_t kind) {
  if (text == nullptr) return;
  OperationLogRecord record;
  record.kind = kind;
  GetLocalTime(&record.time);
  // At most 199 units are copied; the rest of text keeps its zero initialisation, so the entry
  // always ends with a terminator.
  for (int i = 0; i < OperationLogRecord::kTextUnits - 1 && text[i] != 0; ++i) record.text[i] = text[i];
  Add(record);
}

void COperationLog::Add(const OperationLogRecord& record) {
  records_.push_front(record);
  // Marked unsaved whatever the copy said, so that WriteUnsaved picks it up.
  records_.front().unsaved = 1;
  if (records_.size() <= kMaxHeld) return;
  // For example, the 801st entry triggers a write of all unsaved entries and a trim to 500;
  // without a file, the trim drops entries unwritten.
  if (file_ok_) WriteUnsaved();
  while (records_.size() > kKeptAfterBatch) records_.pop_back();
}

void COperationLog::Clear() {
  records_.clear();
  if (!file_ok_) return;
  DeleteFileW(OlderPath());
  file_.Close();
  // Opening without modeNoTruncate empties the file.
  file_ok_ = file_.Open(path_, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite);
  end_ = 0;
}

void COperationLog::WriteUnsaved() {
  std::vector<OperationLogRecord*> unsaved;
  // Walking from the back collects the entries oldest first, the order the file keeps.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->unsaved != 0) unsaved.push_back(&*it);
  }
  if (unsaved.empty()) return;
  std::vector<uint8_t> bytes(unsaved.size() * OperationLogRecord::kSize);
  for (size_t i = 0; i < unsaved.size(); ++i) {
    OperationLogRecord stored = *unsaved[i];
    // The stored flag is 0, as the file format requires.
    stored.unsaved = 0;
    stored.Store(bytes.data() + i * OperationLogRecord::kSize);
  }
  // Written at end_, over any torn tail.
  if (!file_.WriteAt(end_, bytes.data(), bytes.size())) {
    // Keep the file on the record grid; the entries are tried again with the next batch.
    file_.SetLength(end_);
    return;
  }
  end_ += bytes.size();
  // Marked saved only after a full write, so a failure leaves them for the next batch.
  for (OperationLogRecord* record : unsaved) record->unsaved = 0;
  // Strictly greater: a file exactly at the limit keeps growing.
  if (end_ > rotate_bytes_) Rotate();
}

void COperationLog::Rotate() {
  // The full file stays open, and so held, until the new one is.
  if (!MoveFileW(path_, OlderPath())) return;
  CFile fresh;
  if (!fresh.Open(path_, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite)) {
    // With no new file, the store stays memory only for good.
    file_.Close();
    file_ok_ = false;
    return;
  }
  file_ = std::move(fresh);
  end_ = 0;
}

// Delegates to the path constructor with the default log location.
CLockedOperationLog::CLockedOperationLog() : CLockedOperationLog(GetOperationLogPath()) {}

CLockedOperationLog::CLockedOperationLog(const CString& path) : COperationLog(path) {}

CLockedOperationLog& CLockedOperationLog::Instance() { return Loki::SingletonHolder<CLockedOperationLog>::Instance(); }

CString GetOperationLogPath() { return AddTrailingBackslash(GetModuleDirectory()) + u"log\\Corvane.Log"; }

void WriteOperationLog(const CString& text, uint8_t kind) {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  // Lock and Unlock bracket only this entry; readers of records() must take the same lock.
  log.Lock();
  log.Write(text.GetString(), kind);
  log.Unlock();
}
