#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "lanprobe/LanProbe.h"
#include "tests/support/NetNamespace.h"

namespace {

struct AddressCase {
  const char16_t* address;
  const char16_t* mask;
  const char16_t* broadcast;
  const char16_t* network;
};

TEST(LanProbeAddressTest, BroadcastAndNetworkTexts) {
  const AddressCase cases[] = {
      {u"192.168.1.23", u"255.255.255.0", u"192.168.1.255", u"192.168.1.0"},
      {u"10.1.2.3", u"255.0.0.0", u"10.255.255.255", u"10.0.0.0"},
      {u"172.16.5.4", u"255.255.240.0", u"172.16.15.255", u"172.16.0.0"},
      {u"0.0.0.0", u"0.0.0.0", u"255.255.255.255", u"0.0.0.0"},
      // Parts read like the wide-text atoi, then taken modulo 256.
      {u"300.1.1.1", u"255.255.255.255", u"44.1.1.1", u"44.1.1.1"},
      {u" -1.+2.x3.4", u"255.255.255.255", u"255.2.0.4", u"255.2.0.4"},
      {u"99999999999.7.8.9", u"255.255.255.255", u"255.7.8.9", u"255.7.8.9"},
      // Missing parts are 0; parts past the fourth are ignored.
      {u"10.1", u"255.255", u"10.1.255.255", u"10.1.0.0"},
      {u"1.2.3.4.5", u"255.255.255.0.255", u"1.2.3.255", u"1.2.3.0"},
      {u"", u"", u"255.255.255.255", u"0.0.0.0"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(CString(c.address).ToUtf8() + " / " + CString(c.mask).ToUtf8());
    // 16 units are enough for any result; the unit after them must stay untouched.
    char16_t out[17];
    std::fill(std::begin(out), std::end(out), u'#');
    EXPECT_EQ(1, GetNetworkBoradCastAddress(c.address, c.mask, out));
    EXPECT_EQ(CString(c.broadcast), CString(out));
    EXPECT_EQ(u'#', out[16]);
    EXPECT_EQ(CString(c.network), GetNetworkAddress(c.address, c.mask));
  }
}

// Defined symbols of the dynamic symbol table and the DT_NEEDED names of a 64-bit ELF file.
struct DynamicInfo {
  std::set<std::string> exports;
  std::set<std::string> needed;
};

DynamicInfo ReadDynamicInfo(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  DynamicInfo info;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return info;
  const char* base = bytes.data();
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return info;
  if (header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > bytes.size()) return info;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    const Elf64_Shdr& section = sections[i];
    if (section.sh_type != SHT_DYNSYM && section.sh_type != SHT_DYNAMIC) continue;
    const char* strings = base + sections[section.sh_link].sh_offset;
    if (section.sh_type == SHT_DYNSYM) {
      const auto* symbols = reinterpret_cast<const Elf64_Sym*>(base + section.sh_offset);
      for (size_t s = 0; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
        const int binding = ELF64_ST_BIND(symbols[s].st_info);
        if (symbols[s].st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
        info.exports.insert(strings + symbols[s].st_name);
      }
    } else {
      const auto* entries = reinterpret_cast<const Elf64_Dyn*>(base + section.sh_offset);
      for (size_t e = 0; e < section.sh_size / sizeof(Elf64_Dyn) && entries[e].d_tag != DT_NULL; ++e) {
        if (entries[e].d_tag == DT_NEEDED) info.needed.insert(strings + entries[e].d_un.d_val);
      }
    }
  }
  return info;
}

TEST(LanProbeLibraryTest, ExportsExactlyTheSixFunctionsAndNeedsNoLibraryOfOurs) {
  const DynamicInfo info = ReadDynamicInfo(LANPROBE_FILE);
  const std::set<std::string> expected = {
      "_Z15GetAdapterCountv",                      // GetAdapterCount()
      "_Z14GetAdapterInfojPcS_S_S_",               // GetAdapterInfo(unsigned, char*, char*, char*, char*)
      "_Z17GetNetworkAddressPKDsS0_",              // GetNetworkAddress(const char16_t*, const char16_t*)
      "_Z26GetNetworkBoradCastAddressPKDsS0_PDs",  // GetNetworkBoradCastAddress(..., char16_t*)
      "_Z13BroadCastDataic",                       // BroadCastData(int, char)
      "_Z16GetAdapterDetailiic",                   // GetAdapterDetail(int, int, char)
  };
  EXPECT_EQ(expected, info.exports);
  std::set<std::string> system = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"};
  // A sanitizer build links its runtimes into every library.
#if defined(__SANITIZE_ADDRESS__)
  system.insert({"libasan.so.8", "libubsan.so.1"});
#elif defined(__SANITIZE_THREAD__)
  system.insert("libtsan.so.2");
#endif
  ASSERT_FALSE(info.needed.empty());
  for (const std::string& name : info.needed) EXPECT_TRUE(system.count(name)) << name;
}

// "count;address/mask;..." for every adapter, then whether the index past the end left the buffers alone.
std::string DescribeAdapters() {
  const int count = GetAdapterCount();
  std::string text = std::to_string(count);
  for (int i = 0; i <= count; ++i) {
    char address[100];
    char mask[100];
    std::memset(address, 'x', sizeof address);
    std::memset(mask, 'x', sizeof mask);
    const int found = GetAdapterInfo(static_cast<unsigned>(i), nullptr, nullptr, address, mask);
    if (i < count) {
      text += found == 1 ? ";" + std::string(address) + "/" + mask : ";missing";
    } else {
      const bool untouched = address[0] == 'x' && address[99] == 'x' && mask[0] == 'x' && mask[99] == 'x';
      text += found == 0 && untouched ? ";end" : ";end-written";
    }
  }
  return text;
}

TEST(LanProbeAdapterTest, CountsUpNonLoopbackIpv4InterfacesInSystemOrder) {
  std::string why_not;
  if (!zelvano::testing::CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;

  const auto bare = zelvano::testing::RunInNetNamespace({}, DescribeAdapters);
  ASSERT_TRUE(bare.ran) << bare.error;
  EXPECT_EQ("0;end", bare.output);  // loopback alone does not count

  // Pairs are created in order, so their interfaces follow each other in the system's list. Each pair
  // has IPv4 on one end only: the other end is up with IPv6 only and must not count.
  using zelvano::testing::VethPair;
  const std::vector<VethPair> veths = {
      {"lpa0", "lpb0", {"10.1.0.1/24", "10.1.0.2/24"}, {}, true},  // first address counts
      {"lpa1", "lpb1", {}, {"172.16.9.9/20"}, true},
      {"lpa2", "lpb2", {"192.168.7.1/24"}, {}, false},  // down
      {"lpa3", "lpb3", {"10.200.3.4/8"}, {}, true},
  };
  const auto run = zelvano::testing::RunInNetNamespace(veths, DescribeAdapters);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ("3;10.1.0.1/255.255.255.0;172.16.9.9/255.255.240.0;10.200.3.4/255.0.0.0;end", run.output);
}

}  // namespace
