/*
 * Implements the adapter-query exports on top of the platform interface list and the dotted-quad
 * helpers. The adapter calls list the interfaces afresh on each call and copy texts into 16-byte
 * caller buffers. The address calls parse both texts, combine them byte by byte and format the
 * result.
 */
#include "lanprobe/LanProbe.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lanprobe/DottedQuad.h"
#include "platform/net/Interfaces.h"

namespace {

// Room of each caller buffer, terminator included.
constexpr size_t kTextRoom = 16;

void CopyNarrow(const std::string& text, char* out) {
  const size_t n = std::min(text.size(), kTextRoom - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

int GetAdapterCount() { return static_cast<int>(ListIpv4Interfaces().size()); }

int GetAdapterInfo(unsigned int index, char* /*name*/, char* /*description*/, char* address, char* mask) {
  // The list is read again here, so an index taken from GetAdapterCount holds only while the
  // system's interfaces stay the same.
  const std::vector<Ipv4Interface> adapters = ListIpv4Interfaces();
  // Every check comes before any copy, which is what leaves both buffers untouched when 0 is
  // given.
  if (index >= adapters.size() || address == nullptr || mask == nullptr) return 0;
  CopyNarrow(adapters[index].AddressText(), address);
  CopyNarrow(adapters[index].NetmaskText(), mask);
  return 1;
}

CString GetNetworkAddress(const char16_t* address, const char16_t* mask) {
  const DottedQuad a = ParseDottedQuad(address);
  const DottedQuad m = ParseDottedQuad(mask);
  DottedQuad network{};
  for (size_t i = 0; i < network.size(); ++i) network[i] = static_cast<uint8_t>(a[i] & m[i]);
  return CString(FormatDottedQuad(network));
}

int GetNetworkBoradCastAddress(const char16_t* address, const char16_t* mask, char16_t* out) {
  const DottedQuad a = ParseDottedQuad(address);
  const DottedQuad m = ParseDottedQuad(mask);
  DottedQuad broadcast{};
  // ~m[i] acts on the promoted int, so its high bits are set, and the cast keeps only the low
  // byte: 5 | ~240 has low byte 15, giving 172.16.15.255.
  for (size_t i = 0; i < broadcast.size(); ++i) broadcast[i] = static_cast<uint8_t>(a[i] | ~m[i]);
  if (out != nullptr) {
    const std::u16string text = FormatDottedQuad(broadcast);  // at most 15 units
    // The copy includes the terminator, so `out` must have room for 16 units.
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  return 1;
}

int BroadCastData(int /*value*/, char /*ch*/) { return 0; }

int GetAdapterDetail(int /*first*/, int /*second*/, char /*ch*/) { return 0; }
