#pragma once

#include <string>
#include <string_view>

#include "platform/text/CString.h"

// Appends `text` to `out` in UTF-8, escaped for an XML attribute value (`forAttribute`: the double
// quote too) or element text: & < > as entities, TAB, LF and CR as character references, and every
// unit that XML cannot hold (other control characters, U+FFFE, U+FFFF, unpaired surrogates) as U+FFFD,
// so that any text can be written and the file read back.
void AppendEscapedXml(std::u16string_view text, bool forAttribute, std::string& out);

// Case-insensitive comparison of names and keys: ASCII A-Z fold onto a-z, every other unit must match.
inline bool SameNoCase(const CString& a, const CString& b) { return a.CompareNoCase(b.view()) == 0; }

// Comparison of paths and file names as the host file system tells files apart: a drive letter (a
// letter and a colon at the start, followed by a separator or nothing) folds ASCII case, every other
// unit must match exactly.
bool SamePathText(const CString& a, const CString& b);
// The text that SamePathText compares: equal for two paths exactly when SamePathText is true.
std::u16string PathKeyText(const CString& path);
// `text` with ASCII A-Z folded onto a-z: equal for two texts exactly when SameNoCase is true.
std::u16string NoCaseKeyText(const CString& text);
