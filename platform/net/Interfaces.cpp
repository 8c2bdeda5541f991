/*
 * Turns the system's interface list from getifaddrs into one IPv4 entry per interface name,
 * keeping addresses in network byte order as the system gives them, and formats such addresses as
 * dotted text.
 */
#include "platform/net/Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

std::string Ipv4Interface::AddressText() const { return Ipv4ToDottedText(address); }

std::string Ipv4Interface::NetmaskText() const { return Ipv4ToDottedText(netmask); }

std::string Ipv4ToDottedText(uint32_t address) {
  in_addr addr{};
  addr.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return std::string();
  return text;
}

std::vector<Ipv4Interface> ListIpv4Interfaces() {
  std::vector<Ipv4Interface> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const std::string name = it->ifa_name;
    // The first address seen for a name wins; a later one, such as a second address on the same
    // interface, is skipped.
    const bool seen =
        std::any_of(result.begin(), result.end(), [&name](const Ipv4Interface& entry) { return entry.name == name; });
    if (seen) continue;
    Ipv4Interface entry;
    entry.name = name;
    entry.address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
    // Without an IPv4 mask the entry keeps netmask 0.
    if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
      entry.netmask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
    }
    result.push_back(entry);
  }
  freeifaddrs(list);
  return result;
}
