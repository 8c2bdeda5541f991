/*
 * Implements CString's operations on its std::u16string member. Int positions and counts from
 * callers go through Clamp into the range 0 to the current length, so out-of-range arguments give
 * shorter or empty results instead of throwing. Searches turn npos into -1, editing operations
 * change text_ in place and return *this or a count, and UTF-8 conversion is handed to the Utf
 * functions.
 */
#include "platform/text/CString.h"

#include <algorithm>

#include "platform/text/Utf.h"

namespace {

// Units 9 to 13 are tab, line feed, vertical tab, form feed and carriage return; no other Unicode
// space is trimmed.
bool IsTrimSpace(char16_t ch) { return ch == u' ' || (ch >= u'\t' && ch <= u'\r'); }

// Negative values become 0 and large ones the bound: Clamp(-2, 12) is 0, Clamp(99, 12) is 12.
size_t Clamp(int value, size_t high) {
  if (value < 0) return 0;
  return std::min(static_cast<size_t>(value), high);
}

}  // namespace

CString::CString(const char16_t* text) {
  if (text) text_ = text;
}

CString::CString(const char16_t* text, int length) {
  if (text && length > 0) text_.assign(text, static_cast<size_t>(length));
}

CString::CString(char16_t ch, int repeat) {
  if (repeat > 0) text_.assign(static_cast<size_t>(repeat), ch);
}

CString CString::FromUtf8(std::string_view utf8) { return CString(Utf8ToUtf16(utf8)); }

std::string CString::ToUtf8() const { return Utf16ToUtf8(text_); }

CString CString::Left(int count) const { return CString(text_.substr(0, Clamp(count, text_.size()))); }

CString CString::Right(int count) const {
  // Clamping n to the size keeps size minus n from wrapping; Right(99) on 12 units gives
  // substr(0), the whole text.
  const size_t n = Clamp(count, text_.size());
  return CString(text_.substr(text_.size() - n));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  // The count is clamped against what remains after start: Mid(50, 3) on 12 units gives start 12
  // and count 0, so an empty result.
  const size_t start = Clamp(first, text_.size());
  return CString(text_.substr(start, Clamp(count, text_.size() - start)));
}

int CString::Find(char16_t ch, int start) const {
  // A start equal to the length is allowed and simply finds nothing; negative or larger starts
  // return -1 before find is called.
  if (start < 0 || static_cast<size_t>(start) > text_.size()) return -1;
  const size_t at = text_.find(ch, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(std::u16string_view sub, int start) const {
  if (start < 0 || static_cast<size_t>(start) > text_.size()) return -1;
  const size_t at = text_.find(sub, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char16_t ch) const {
  const size_t at = text_.rfind(ch);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(std::u16string_view chars) const {
  const size_t at = text_.find_first_of(chars);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeLower() {
  for (char16_t& ch : text_) ch = AsciiToLower(ch);
  return *this;
}

CString& CString::MakeUpper() {
  for (char16_t& ch : text_) ch = AsciiToUpper(ch);
  return *this;
}

CString& CString::TrimLeft() {
  const auto first = std::find_if_not(text_.begin(), text_.end(), IsTrimSpace);
  text_.erase(text_.begin(), first);
  return *this;
}

CString& CString::TrimRight() {
  while (!text_.empty() && IsTrimSpace(text_.back())) text_.pop_back();
  return *this;
}

// Each side is trimmed on its own, so an all-space text ends empty after TrimRight and TrimLeft
// has nothing left to do.
CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimRight(char16_t ch) {
  while (!text_.empty() && text_.back() == ch) text_.pop_back();
  return *this;
}

int CString::Replace(char16_t from, char16_t to) {
  int count = 0;
  for (char16_t& ch : text_) {
    if (ch == from) {
      ch = to;
      ++count;
    }
  }
  return count;
}

int CString::Replace(std::u16string_view from, std::u16string_view to) {
  // An empty pattern would match at the same position on every pass, since pos would never
  // advance.
  if (from.empty()) return 0;
  int count = 0;
  std::u16string out;
  size_t pos = 0;
  // Builds the result in out, copying the gap before each match and then `to`; the search resumes
  // after the match, so inserted text is never rescanned. "aXbXc" with "X" to "--" copies "a",
  // "--", "b", "--", then the tail "c".
  for (size_t at; (at = text_.find(from, pos)) != std::u16string::npos; pos = at + from.size()) {
    out.append(text_, pos, at - pos);
    out.append(to);
    ++count;
  }
  // Without a match text_ is left untouched and nothing is copied.
  if (count == 0) return 0;
  out.append(text_, pos, std::u16string::npos);
  text_ = std::move(out);
  return count;
}

int CString::Remove(char16_t ch) {
  const size_t before = text_.size();
  std::erase(text_, ch);
  // The number removed is the drop in length.
  return static_cast<int>(before - text_.size());
}

int CString::Insert(int index, char16_t ch) { return Insert(index, std::u16string_view(&ch, 1)); }

int CString::Insert(int index, std::u16string_view text) {
  // An index past the end clamps to the length and appends; the new length is returned.
  text_.insert(Clamp(index, text_.size()), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  const size_t start = Clamp(index, text_.size());
  // Uses the same clamping as Mid, so deleting past the end removes only what is there.
  text_.erase(start, Clamp(count, text_.size() - start));
  return GetLength();
}

void CString::Truncate(int length) { text_.resize(Clamp(length, text_.size())); }

int CString::Compare(std::u16string_view other) const {
  const int r = std::u16string_view(text_).compare(other);
  // Normalises the sign from compare to exactly -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(std::u16string_view other) const {
  const size_t n = std::min(text_.size(), other.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = AsciiToLower(text_[i]);
    const char16_t b = AsciiToLower(other[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // With an equal folded prefix the shorter text sorts first: "a" against "AB" gives -1.
  if (text_.size() == other.size()) return 0;
  return text_.size() < other.size() ? -1 : 1;
}
