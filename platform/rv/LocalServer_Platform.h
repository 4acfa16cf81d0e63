// What starting this machine's bus server needs of the system, one file per
// platform (LocalServer_Posix.cpp, LocalServer_Windows.cpp); LocalServer.cpp
// holds the rules both follow (docs/bus.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rv::detail {

// Between a folder and a name in the paths made here.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The nats-server program to start; "" when none is to be used.
std::string FindServerProgram();
// Where FindServerProgram looks, as the failure names them.
extern const char* const kServerPlaces;
// The user's own folder for the server's pid, log and ports files; "" when
// none can be made.
std::string RunFolder();
// Whether the process runs (not ended, not a zombie).
bool Alive(long pid);
// Asks the process to end.
void Terminate(long pid);
// Removes the logs the server cut off (LOGNAME.<time stamp>) in `folder`,
// but the newest two.
void PruneOldLogs(const std::string& folder, const std::string& logName);
// Starts `args` (the program first) detached from the caller: in `folder`
// (else the system's root), with none of the caller's handles, outliving it.
// False when it could not be started.
bool Spawn(const std::vector<std::string>& args, const std::string& folder);

} // namespace rv::detail
