#pragma once

#include <ostream>

#include "platform/text/CString.h"

// Lets test failures show texts as UTF-8.
inline void PrintTo(const CString& text, std::ostream* out) { *out << '"' << text.ToUtf8() << '"'; }
