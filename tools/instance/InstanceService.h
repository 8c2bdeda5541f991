#pragma once

#include <signal.h>

#include "platform/text/CString.h"

// Ignores SIGPIPE and blocks SIGTERM and SIGINT in this thread and every thread started after it, so
// that only sigwait or sigtimedwait on the returned set takes them.
sigset_t BlockStopSignals();

// Makes the host directory `dir` the program directory of this process; false when it does not exist.
bool UseProgramDirectory(const char* dir);

// Starts the share service on address:server_port, and the discovery responder when use_udp is on, as
// start-up does, creates the connection registry and waits until the TCP port listens. False (with the
// reason on stderr) when server_port is not a port or nothing listens; StopShareService still applies.
bool StartShareService(const CString& address, const char* program_name);

// Stops the share service and destroys the connection registry.
void StopShareService();
