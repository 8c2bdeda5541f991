#pragma once

// What the headless programs (zelvano-node, zelvano-serve) add around the instance core: the stop
// signals, the program directory from the command line, the service ports on the command line and in
// the output, and the tick loop.

#include <signal.h>

#include <functional>
#include <initializer_list>
#include <optional>

#include "instance/Instance.h"

// Ignores SIGPIPE and blocks SIGTERM and SIGINT, and the `command_signals` the program takes as
// commands, in this thread and every thread started after it, so that only the tick loop's wait on the
// returned set takes them.
sigset_t BlockStopSignals(std::initializer_list<int> command_signals = {});

// Makes the host directory `dir` the program directory of this process; false when it does not exist.
bool UseProgramDirectory(const char* dir);

// Reads a port of the command line, 0 to 65535 ("0": one the system chooses); nothing when the text is
// not one.
std::optional<uint16_t> ParseServicePort(const char* text);

// Prints "port <tcp>" and "udp-port <udp>" lines (the latter only when the responder runs), so that
// whoever started the program learns the ports the system chose.
void PrintServicePorts(const ServicePorts& ports);
// Prints `line` (such as "ready") on a line of its own, at once.
void PrintLine(const char* line);

// Runs the instance's tick (with a task list of mode 0, which no manager fills) every tick_ms until
// SIGTERM or SIGINT arrives or `after_tick` returns false. Whenever a task's worker thread ends, the
// ended tasks are settled at once (CInstance::SettleEndedTasks) and `after_tick` is asked too. Any other
// signal of `signals` goes to `on_command` in the loop's thread, and `after_tick` is asked after it.
void RunTicks(CInstance& instance, const sigset_t& signals, const std::function<bool()>& after_tick = nullptr,
              const std::function<void(int)>& on_command = nullptr);
