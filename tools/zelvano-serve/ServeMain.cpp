// zelvano-serve <program directory> [--port N] [--udp-port N] [--first-record-ms N]
//
// Runs one instance with its share service from the given program directory (its config\, task\ and
// log\) on 127.0.0.1, whatever start_service says: documents, the service on server_port and the
// discovery responder on udp_port, and the tick that purges finished serving connections; shuts
// down as the program does on SIGTERM or SIGINT.
//
//   --port N        the TCP port instead of server_port (0: one the system chooses)
//   --udp-port N    the UDP port instead of udp_port (0: one the system chooses)
//   --first-record-ms N   the time a new connection has for its first request record, instead of
//                   5000 (1 to 600000; for tests that cannot count on the usual limit under load)
//
// Prints "port P" (and "udp-port U") with the ports it got, then "ready", once its own accept loop
// listens; exits with status 1 when it cannot listen.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instance/Headless.h"
#include "instance/Instance.h"
#include "transfer/service/PeerRequests.h"

int main(int argc, char** argv) {
  InstanceSettings settings;
  bool usage_ok = argc >= 2;
  for (int i = 2; usage_ok && i < argc; i += 2) {
    if (std::strcmp(argv[i], "--first-record-ms") == 0) {
      char* end = nullptr;
      const long ms = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      usage_ok = end != nullptr && end != argv[i + 1] && *end == '\0' && ms >= 1 && ms <= 600000;
      if (usage_ok) SetFirstRecordTimeout(std::chrono::milliseconds(ms));
      continue;
    }
    const bool tcp = std::strcmp(argv[i], "--port") == 0;
    const bool udp = std::strcmp(argv[i], "--udp-port") == 0;
    const std::optional<uint16_t> port = i + 1 < argc ? ParseServicePort(argv[i + 1]) : std::nullopt;
    usage_ok = (tcp || udp) && port.has_value();
    if (tcp) settings.tcp_port = port;
    if (udp) settings.udp_port = port;
  }
  if (!usage_ok) {
    std::fprintf(stderr, "usage: zelvano-serve <program directory> [--port N] [--udp-port N] [--first-record-ms N]\n");
    return 2;
  }
  // Every thread started from here on inherits this: only the tick loop takes the stop signals.
  const sigset_t stop_signals = BlockStopSignals();
  if (!UseProgramDirectory(argv[1])) {
    std::fprintf(stderr, "zelvano-serve: no such directory: %s\n", argv[1]);
    return 2;
  }
  CInstance instance(settings);
  instance.LoadDocuments();
  const ServicePorts ports = instance.StartService(u"127.0.0.1");
  int result = 0;
  if (ports.tcp == 0) {
    std::fprintf(stderr, "zelvano-serve: not listening on 127.0.0.1\n");
    result = 1;
  } else {
    PrintServicePorts(ports);
    PrintLine("ready");
    RunTicks(instance, stop_signals);
  }
  instance.Shutdown();
  return result;
}
