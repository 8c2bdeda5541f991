#pragma once

#include <cstdint>
#include <string>

#include "platform/text/CString.h"
#include "platform/time/CTime.h"

// "%d".
CString IntToText(int value);
// Reads a decimal number as "%d" does: leading white space, an optional sign, digits; anything after
// the digits is ignored. A text that does not begin with a number, or whose number does not fit an
// int, leaves *value unchanged and gives false.
bool TextToInt(const CString& text, int* value);

// Two upper-case hex digits, "00" to "FF".
CString FormatHexByte(uint8_t value);

// "%0.2f %s" with the size divided by 1024 while it is above 1024, and the unit BYTE, KB, MB, GB
// or TB: 1024 -> "1024.00 BYTE", 1025 -> "1.00 KB". Always with a decimal point.
CString FormatSizeText(uint32_t bytes);
// "hh:mm:ss" of a number of milliseconds; hours are not limited to two digits.
CString FormatDurationText(uint32_t ms);
// Local time as "%Y-%m-%d %H:%M:%S" and "%Y-%m-%d".
CString FormatDateTimeText(const CTime& time);
CString FormatDateText(const CTime& time);
// Reads "year-month-day" (three "%d" numbers separated by '-') and stores local midnight of that day
// in *out. A text without three numbers, or with a month or day that does not exist, or a year
// outside 1970-3000, stores nothing and gives false.
bool ParseDateText(const CString& text, CTime* out);

// UTF-8 form of `length` UTF-16 units, cut at the first zero unit; empty for a null text or a length
// below 1.
std::string WideToNarrow(const char16_t* text, int length);
