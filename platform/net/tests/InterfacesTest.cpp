#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/net/Interfaces.h"
#include "tests/support/NetNamespace.h"

namespace {

using zelvano::testing::CanCreateNetNamespace;
using zelvano::testing::RunInNetNamespace;
using zelvano::testing::VethPair;

// One line per listed interface: "index name address netmask".
std::string DescribeInterfaces() {
  std::string text;
  for (const Ipv4Interface& entry : ListIpv4Interfaces()) {
    text += std::to_string(if_nametoindex(entry.name.c_str())) + " " + entry.name + " " + entry.AddressText() + " " +
            entry.NetmaskText() + "\n";
  }
  return text;
}

TEST(InterfacesTest, ListsUpNonLoopbackIpv4InterfacesOnceInSystemOrder) {
  std::string why_not;
  if (!CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;

  const std::vector<VethPair> veths = {
      // Both ends listed; the second address of zv0 is not.
      {"zv0", "zv1", {"10.9.0.1/24", "10.9.0.7/24"}, {"10.8.0.1/16"}, true},
      // Down: not listed, though it has an address.
      {"zv2", "zv3", {"10.9.2.1/24"}, {}, false},
      // Up, but only one end has an IPv4 address.
      {"zv4", "zv5", {}, {"192.168.77.5/30"}, true},
  };
  const auto run = RunInNetNamespace(veths, DescribeInterfaces);
  ASSERT_TRUE(run.ran) << run.error;

  std::istringstream lines(run.output);
  std::multiset<std::string> listed;
  unsigned previous_index = 0;
  unsigned index = 0;
  std::string name, address, netmask;
  while (lines >> index >> name >> address >> netmask) {
    // The system lists interfaces by their index; the list keeps that order.
    EXPECT_GT(index, previous_index) << name;
    previous_index = index;
    listed.insert(name + " " + address + " " + netmask);
  }
  const std::multiset<std::string> expected = {"zv0 10.9.0.1 255.255.255.0", "zv1 10.8.0.1 255.255.0.0",
                                               "zv5 192.168.77.5 255.255.255.252"};
  EXPECT_EQ(listed, expected) << run.output;
}

TEST(InterfacesTest, LoopbackOnlyGivesNothing) {
  std::string why_not;
  if (!CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;
  const auto run = RunInNetNamespace({}, DescribeInterfaces);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.output, "");
}

TEST(InterfacesTest, DottedText) {
  // 192.168.1.20 in network byte order.
  const uint32_t address = htonl(0xC0A80114u);
  EXPECT_EQ(Ipv4ToDottedText(address), "192.168.1.20");
  EXPECT_EQ(Ipv4ToDottedText(0), "0.0.0.0");
}

}  // namespace
