#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text/CString.h"

// Field helpers for the fixed-size records that peers exchange. Integers are little-endian; a text
// field is a fixed array of UTF-16LE units, zero-filled, holding the text from its start.

void PutWireU32(uint8_t* at, uint32_t value);
uint32_t GetWireU32(const uint8_t* at);

// Copies at most `units` units of `text` into a field that the caller has zero-filled. A text that
// fills the field has no terminating zero.
void PutWireText(uint8_t* at, int units, std::u16string_view text);
// The text of a field: up to its first zero unit or to its end, never beyond.
CString GetWireText(const uint8_t* at, int units);
