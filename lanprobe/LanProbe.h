#pragma once

#include "platform/text/CString.h"

// The adapter-query library. Exports are plain C++ functions; the library exports nothing else.
#define LANPROBE_API __attribute__((visibility("default")))

// Number of interfaces that are up, are not loopback and have an IPv4 address; 0 when none.
LANPROBE_API int GetAdapterCount();

// Adapter `index` in system order: copies its first IPv4 address and its mask as dotted text (at most
// 16 bytes each, with the terminator) and gives 1. Gives 0 with the buffers untouched when there is no
// such adapter. `name` and `description` are not used.
LANPROBE_API int GetAdapterInfo(unsigned int index, char* name, char* description, char* address, char* mask);

// Dotted text of address AND mask.
LANPROBE_API CString GetNetworkAddress(const char16_t* address, const char16_t* mask);

// Writes the dotted text of address OR NOT mask to `out` (at most 16 units with the terminator).
// Always gives 1.
LANPROBE_API int GetNetworkBoradCastAddress(const char16_t* address, const char16_t* mask, char16_t* out);

// Do nothing; give 0.
LANPROBE_API int BroadCastData(int value, char ch);
LANPROBE_API int GetAdapterDetail(int first, int second, char ch);
