#pragma once

#include "platform/archive/Archive.h"
#include "platform/text/CString.h"
#include "platform/time/SystemTime.h"

// A text is stored as its length in UTF-16 units (signed 32-bit) followed by that many UTF-16LE
// units, no terminator.
void WriteStringToArchive(CArchive& ar, const CString& text);
// Reads a text stored as above into *text. A length of 0 or less leaves *text unchanged. A length
// that asks for more units than the bytes left fails the archive without allocating anything.
// False when the archive failed.
bool ReadStringFromArchive(CArchive& ar, CString* text);

// The 16 bytes of a SYSTEMTIME: its eight fields in order, each little-endian.
void WriteSystemTimeToArchive(CArchive& ar, const SYSTEMTIME& time);
bool ReadSystemTimeFromArchive(CArchive& ar, SYSTEMTIME* time);
