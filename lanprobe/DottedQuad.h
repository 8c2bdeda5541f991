#pragma once

#include <array>
#include <cstdint>
#include <string>

using DottedQuad = std::array<uint8_t, 4>;

// Splits the text at every '.' and reads each of the first four parts as a decimal number the way the
// Windows wide-text atoi does (leading white space, optional sign, digits up to the first other unit,
// clamped to the int range), keeping its value modulo 256. Missing parts are 0; a null text has none.
DottedQuad ParseDottedQuad(const char16_t* text);

// "a.b.c.d", each byte in decimal.
std::u16string FormatDottedQuad(const DottedQuad& quad);
