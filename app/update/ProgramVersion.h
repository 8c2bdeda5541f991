#pragma once

#include "platform/text/CString.h"

// The program's version, as the About box shows it and the update check compares against it.
inline constexpr char16_t kProgramVersion[] = u"1.0.0.50";

// True when `offered` compares greater than `own` as text: UTF-16 units one by one with the ASCII
// letters folded to lower case, the first difference deciding, and a text that is a prefix of the
// other being the smaller. So "1.0.0.6" and "1.0.1" are newer than "1.0.0.50"; "1.0.0.100" is not.
bool IsNewerVersion(const CString& offered, const CString& own);
