#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Conversions at the edges of the program. Invalid input never gives an empty result: each invalid
// sequence or unpaired surrogate becomes U+FFFD.

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends the UTF-8 form of `utf16` (as Utf16ToUtf8 gives it) to `out`.
void AppendUtf16AsUtf8(std::u16string_view utf16, std::string& out);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view utf8);

// UTF-16LE byte forms used by wire records, log records, archive strings and hashed type names.
void AppendUtf16Le(std::u16string_view text, std::vector<uint8_t>& out);
std::vector<uint8_t> ToUtf16Le(std::u16string_view text);
// Reads `units` code units from `bytes` (which must hold 2 * units bytes).
std::u16string FromUtf16Le(const uint8_t* bytes, size_t units);
