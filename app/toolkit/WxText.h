#pragma once

#include <wx/string.h>

#include "platform/text/CString.h"

// Text crosses between the engine's UTF-16 strings and wx through UTF-8.
inline wxString ToWx(const CString& text) { return wxString::FromUTF8(text.ToUtf8()); }
inline CString FromWx(const wxString& text) { return CString::FromUtf8(text.utf8_string()); }
