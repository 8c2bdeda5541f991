/*
 * Compares version texts case-insensitively as plain text, not number by number.
 */
#include "app/update/ProgramVersion.h"

bool IsNewerVersion(const CString& offered, const CString& own) { return offered.CompareNoCase(own.view()) > 0; }
