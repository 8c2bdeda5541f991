/*
 * Tests the address helpers on made-up interface lists and then on the real host inside fresh
 * network namespaces. It also checks the version code and word tables against known versions.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/host/HostHelpers.h"
#include "tests/support/NetNamespace.h"

namespace {

Ipv4Interface Interface(const char* name, const char* address) {
  Ipv4Interface entry;
  entry.name = name;
  entry.address = inet_addr(address);
  entry.netmask = inet_addr("255.255.255.0");
  return entry;
}

TEST(HostAddressTest, BufferEndsWithTheLastAddress) {
  const struct {
    std::vector<Ipv4Interface> interfaces;
    int count;
    const char* last;
  } cases[] = {
      {{}, 0, ""},
      {{Interface("eth0", "192.168.1.20")}, 1, "192.168.1.20"},
      // The longer address first: the shorter one must end with its own terminator.
      {{Interface("eth0", "192.168.100.200"), Interface("eth1", "10.0.0.1")}, 2, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    char buffer[200];
    // Zeroed, so an empty list, which writes nothing, still reads as the empty text.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(GetLocalHostAddresses(c.interfaces, buffer, sizeof buffer), c.count);
    EXPECT_STREQ(buffer, c.last);
    EXPECT_EQ(GetLocalHostAddress(c.interfaces), CString::FromUtf8(c.last));
  }
}

TEST(HostAddressTest, AnAddressThatDoesNotFitLeavesAnEmptyText) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetLocalHostAddresses({Interface("eth0", "192.168.1.20")}, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "");
}

TEST(HostAddressTest, TheHostsOwnAddressComesFromItsInterfaces) {
  std::string why_not;
  // Skipped where the process may not create network namespaces.
  if (!zelvano::testing::CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;
  // The ';' makes an empty address show as output rather than as nothing at all.
  const auto text = [] { return GetLocalHostAddress().ToUtf8() + ";"; };

  const auto loopback_only = zelvano::testing::RunInNetNamespace({}, text);
  ASSERT_TRUE(loopback_only.ran) << loopback_only.error;
  // A namespace with only loopback has no address to report, since loopback interfaces are
  // excluded.
  EXPECT_EQ(loopback_only.output, ";");

  const auto one = zelvano::testing::RunInNetNamespace({{"zh0", "zh1", {"10.20.0.5/24"}, {}, true}}, text);
  ASSERT_TRUE(one.ran) << one.error;
  EXPECT_EQ(one.output, "10.20.0.5;");
}

TEST(WindowsVersionTest, CodesAndWords) {
  const struct {
    uint32_t major, minor, platform;
    int code;
    uint16_t word;
  } cases[] = {
      {4, 0, VER_PLATFORM_WIN32_WINDOWS, 0, 0x0004},
      {4, 10, VER_PLATFORM_WIN32_WINDOWS, 1, 0x0A04},
      {4, 90, VER_PLATFORM_WIN32_WINDOWS, 2, 0x5A04},
      {3, 51, VER_PLATFORM_WIN32_NT, 3, 0},
      {4, 0, VER_PLATFORM_WIN32_NT, 4, 0x0004},
      {5, 0, VER_PLATFORM_WIN32_NT, 5, 0x0005},
      {5, 1, VER_PLATFORM_WIN32_NT, 6, 0x0105},
      {5, 2, VER_PLATFORM_WIN32_NT, 7, 0x0005},
      {6, 0, VER_PLATFORM_WIN32_NT, 9, 0},
      {10, 0, VER_PLATFORM_WIN32_NT, 9, 0},
      {3, 10, VER_PLATFORM_WIN32_NT, 9, 0},
  };
  // Each version is mapped to a code and that code to a word, so both tables are checked together.
  for (const auto& c : cases) {
    const int code = WindowsVersionCodeFor(c.major, c.minor, c.platform);
    EXPECT_EQ(code, c.code) << c.major << "." << c.minor << " platform " << c.platform;
    EXPECT_EQ(WindowsVersionWordFor(code), c.word) << "code " << code;
  }
  // This host is not Windows, so it reports the fixed code 9 and word 0.
  EXPECT_EQ(GetWindowsVersionCode(), 9);
  EXPECT_EQ(GetWindowsVersionWord(), 0);
}

}  // namespace
