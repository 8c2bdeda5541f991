#pragma once

#include "platform/text/CString.h"

// The Windows-form path of the running program; empty when it cannot be had.
CString GetModuleFileNameW();

// Tests only: the module file name becomes `<dir>\zelvano` from now on.
void SetModuleDirectoryForTesting(const CString& dir);
