/*
 * Collects each adapter's address through lanprobe's counted, index-based queries.
 */
#include "app/dialogs/AdapterAddresses.h"

#include "lanprobe/LanProbe.h"

namespace {

constexpr int kBufferBytes = 100;
constexpr int kMaxAddressUnits = 1000;

}  // namespace

std::vector<CString> ReadAdapterAddresses() {
  std::vector<CString> addresses;
  const int count = GetAdapterCount();
  for (int i = 0; i < count; ++i) {
    char name[kBufferBytes] = {};
    char description[kBufferBytes] = {};
    char address[kBufferBytes] = {};
    char mask[kBufferBytes] = {};
    // Only a result of 1 keeps the adapter; any other result skips it.
    if (GetAdapterInfo(static_cast<unsigned>(i), name, description, address, mask) != 1) continue;
    CString text = CString::FromUtf8(address);
    text.Truncate(kMaxAddressUnits);
    addresses.push_back(text);
  }
  return addresses;
}
