#pragma once

#include <string_view>

// True when `name` can travel as one component of a Windows-form path: not empty, not "." or "..", and
// holding no '\', '/', ':' or control character.
bool IsTransferableName(std::u16string_view name);
