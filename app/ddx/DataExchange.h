#pragma once

#include <cstdint>
#include <optional>

#include "platform/text/CString.h"

// The rules of a dialog's data exchange, without any window: how the text of a numeric field reads
// back into a number, which message a field that fails shows, and how a check-box value shows.
// DialogDataExchange.h puts them between a dialog's controls and its members.

// The messages of a field that fails.
inline constexpr char16_t kNotUnsignedText[] = u"\u201C请填入一个正整数。\u201D";
inline constexpr char16_t kNotSignedText[] = u"请键入一个整数。";
// "“请填入一个在<low>和<high>之间的整数。”"
CString RangeText(long long low, long long high);

// The text of an unsigned field: blanks and tabs, an optional '+', decimal digits, blanks and tabs.
// Nothing for any other text (empty, a '-', other characters) or a number above 4294967295.
std::optional<uint32_t> ParseUnsignedText(const CString& text);
// The same for a signed field, with an optional '-', and a number that fits an int.
std::optional<int32_t> ParseSignedText(const CString& text);

// What a numeric field's text gives: its value, or the message to show (then `value` is 0).
template <typename T>
struct FieldValue {
  T value{};
  CString message;
  bool ok() const { return message.IsEmpty(); }
};

FieldValue<uint32_t> ReadUnsignedField(const CString& text);
FieldValue<uint32_t> ReadUnsignedField(const CString& text, uint32_t low, uint32_t high);
FieldValue<int32_t> ReadSignedField(const CString& text);
FieldValue<int32_t> ReadSignedField(const CString& text, int32_t low, int32_t high);

// The text a numeric field shows for its member.
CString UnsignedFieldText(uint32_t value);
CString SignedFieldText(int32_t value);

// Check-box states: 0 unticked, 1 ticked, 2 undetermined. A member value outside 0-2 shows unticked.
int CheckStateForValue(int value);
