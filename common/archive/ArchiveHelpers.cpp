/*
 * Stores texts and SYSTEMTIME values in a CArchive in a fixed little-endian layout, so the bytes
 * do not depend on the host. A text is its signed 32-bit unit count followed by its UTF-16LE
 * units. A SYSTEMTIME is its eight 16-bit fields, low byte first. Each reader returns false as
 * soon as the archive fails.
 */
#include "common/archive/ArchiveHelpers.h"

#include <bit>
#include <vector>

#include "platform/text/Utf.h"

void WriteStringToArchive(CArchive& ar, const CString& text) {
  // The length is written even for an empty text, so an empty text is four zero bytes.
  ar.WriteInt32(text.GetLength());
  if (text.IsEmpty()) return;
  // On a little-endian host the units in memory are their stored bytes.
  if constexpr (std::endian::native == std::endian::little) {
    ar.WriteBytes(text.GetString(), static_cast<size_t>(text.GetLength()) * sizeof(char16_t));
  } else {
    // On other hosts each unit is converted to its little-endian bytes first.
    const std::vector<uint8_t> bytes = ToUtf16Le(text.view());
    ar.WriteBytes(bytes.data(), bytes.size());
  }
}

bool ReadStringFromArchive(CArchive& ar, CString* text) {
  int32_t length = 0;
  if (!ar.ReadInt32(&length)) return false;
  // A zero or negative length reads nothing more and keeps the old *text.
  if (length <= 0) return true;
  const size_t byte_count = static_cast<size_t>(length) * 2;
  // The check comes before the buffer exists. For example, length 3 asks for 6 bytes when only 4
  // are left, so it fails without allocating.
  if (byte_count > ar.BytesLeft()) {
    ar.SetFailed();
    return false;
  }
  std::vector<uint8_t> bytes(byte_count);
  if (!ar.ReadBytes(bytes.data(), byte_count)) return false;
  *text = CString(FromUtf16Le(bytes.data(), static_cast<size_t>(length)));
  return true;
}

void WriteSystemTimeToArchive(CArchive& ar, const SYSTEMTIME& time) {
  const uint16_t fields[8] = {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                              time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
  uint8_t bytes[16];
  for (int i = 0; i < 8; ++i) {
    // The low byte comes first: 2024, which is 0x07E8, is stored as E8 07.
    bytes[2 * i] = static_cast<uint8_t>(fields[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(fields[i] >> 8);
  }
  ar.WriteBytes(bytes, sizeof bytes);
}

bool ReadSystemTimeFromArchive(CArchive& ar, SYSTEMTIME* time) {
  uint8_t bytes[16];
  // A short archive fails here, before any field of *time is written.
  if (!ar.ReadBytes(bytes, sizeof bytes)) return false;
  const auto field = [&bytes](int i) { return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); };
  time->wYear = field(0);
  time->wMonth = field(1);
  time->wDayOfWeek = field(2);
  time->wDay = field(3);
  time->wHour = field(4);
  time->wMinute = field(5);
  time->wSecond = field(6);
  time->wMilliseconds = field(7);
  return true;
}
