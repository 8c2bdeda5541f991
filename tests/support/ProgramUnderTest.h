#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelvano::testing {

// Copies the program and its libraries into `dir`.
void InstallProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& libraries);

// In a child of a network namespace run: makes `home` this process's home directory (a private mount),
// for it and the programs it starts. Empty when done, else why not.
std::string UsePrivateHome(const std::string& home);

// Starts `dir`/zelvano, its output appended to `log`.
pid_t StartProgram(const std::string& dir, const std::string& log);

// The wait status, or -1 when the process did not end within `limit` (it is then killed).
int WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// True while the process runs (it is not reaped).
bool IsRunning(pid_t pid);

}  // namespace zelvano::testing
