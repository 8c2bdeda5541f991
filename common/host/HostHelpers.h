#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/Interfaces.h"
#include "platform/text/CString.h"

// The host's IPv4 addresses are those of its interfaces that are up and not loopback (never a name
// look-up, which gives a loopback address on many Linux hosts).

// Copies the dotted text of each address in turn into `buffer` (zero-terminated), each over the
// previous one, so the buffer ends holding the LAST address; gives the number of addresses. An
// address that does not fit `size` bytes leaves an empty text.
int GetLocalHostAddresses(char* buffer, size_t size);
int GetLocalHostAddresses(const std::vector<Ipv4Interface>& interfaces, char* buffer, size_t size);

// The address GetLocalHostAddresses leaves in its buffer; empty when the host has none.
CString GetLocalHostAddress();
CString GetLocalHostAddress(const std::vector<Ipv4Interface>& interfaces);

// Windows version codes and the platform ids they are told apart by.
inline constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// 0 Windows 95, 1 Windows 98, 2 Windows Me, 3 NT 3.51, 4 NT 4.0, 5 Windows 2000, 6 XP,
// 7 Server 2003, 9 anything else. 8 is never given.
int WindowsVersionCodeFor(uint32_t major, uint32_t minor, uint32_t platform);
// The version in the form of GetVersion's low word (low byte major, high byte minor) for a code.
uint16_t WindowsVersionWordFor(int code);

// This host is not Windows: code 9, as for an unknown system, and word 0.
int GetWindowsVersionCode();
uint16_t GetWindowsVersionWord();
