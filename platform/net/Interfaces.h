#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One IPv4 network interface of the host. Address and mask are in network byte order.
struct Ipv4Interface {
  std::string name;
  uint32_t address = 0;
  uint32_t netmask = 0;

  std::string AddressText() const;
  std::string NetmaskText() const;
};

// Dotted text ("192.168.1.10") of an IPv4 address in network byte order.
std::string Ipv4ToDottedText(uint32_t address);

// One entry per interface that is up, is not a loopback interface and has an IPv4 address, in the
// order the system lists them. An interface with several IPv4 addresses gives its first. Empty when
// the system cannot be asked.
std::vector<Ipv4Interface> ListIpv4Interfaces();
