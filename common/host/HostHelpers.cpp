/*
 * Reports the host's IPv4 addresses by writing each one into a caller's buffer in turn, and maps
 * Windows version numbers to codes and codes to words in GetVersion's form. On this host the
 * version code is fixed at 9.
 */
#include "common/host/HostHelpers.h"

#include <cstring>
#include <string>

int GetLocalHostAddresses(const std::vector<Ipv4Interface>& interfaces, char* buffer, size_t size) {
  int count = 0;
  for (const Ipv4Interface& entry : interfaces) {
    const std::string text = entry.AddressText();
    if (size > 0) {
      // Strictly less leaves room for the terminator: 12 characters need at least 13 bytes.
      if (text.size() < size) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
      } else {
        buffer[0] = '\0';
      }
    }
    // Counted even when the text did not fit or when size 0 meant nothing was written.
    ++count;
  }
  return count;
}

int GetLocalHostAddresses(char* buffer, size_t size) {
  return GetLocalHostAddresses(ListIpv4Interfaces(), buffer, size);
}

CString GetLocalHostAddress(const std::vector<Ipv4Interface>& interfaces) {
  // Zeroed, so an empty interface list gives an empty text.
  char buffer[200] = {};
  GetLocalHostAddresses(interfaces, buffer, sizeof buffer);
  return CString::FromUtf8(buffer);
}

CString GetLocalHostAddress() { return GetLocalHostAddress(ListIpv4Interfaces()); }

int WindowsVersionCodeFor(uint32_t major, uint32_t minor, uint32_t platform) {
  // 4.0 is both Windows 95 and NT 4.0, told apart only by the platform id.
  if (major == 4 && minor == 0) return platform == VER_PLATFORM_WIN32_WINDOWS ? 0 : 4;
  if (major == 4 && minor == 10) return 1;
  if (major == 4 && minor == 90) return 2;
  if (major == 3 && minor == 51) return 3;
  if (major == 5 && minor == 0) return 5;
  if (major == 5 && minor == 1) return 6;
  if (major == 5 && minor == 2) return 7;
  return 9;
}

uint16_t WindowsVersionWordFor(int code) {
  switch (code) {
    case 0:
    case 4: return 0x0004;
    // Low byte major, high byte minor: 0x0A04 is 4.10 (0x0A = 10).
    case 1: return 0x0A04;
    case 2: return 0x5A04;
    case 5:
    case 7: return 0x0005;
    case 6: return 0x0105;
    default: return 0;
  }
}

int GetWindowsVersionCode() { return 9; }

uint16_t GetWindowsVersionWord() { return WindowsVersionWordFor(GetWindowsVersionCode()); }
