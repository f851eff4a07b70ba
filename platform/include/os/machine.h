// The control face of the simulated machine: everything Windows would do on its own.
// Used by the host, the driver, the tools and the tests, never by the module.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace os {

// The prefix folder that holds one simulated machine: its registry database, drive C
// and named-object namespace. Chosen by TESKPX_PREFIX; defaults under the user's data
// folder ($XDG_DATA_HOME/teskpx/default, or ~/.local/share/teskpx/default). The folder
// and its drive_c are created on first use, and the process is then recorded as one of
// the machine's (so OpenProcess finds it). SetPrefix also sets TESKPX_PREFIX, so child
// processes run on the same machine; set it before the first platform call of the process.
std::string Prefix();
void SetPrefix(const std::string& folder);

// Maps a Windows path of this machine to a POSIX path ("C:\x" onto <prefix>/drive_c/x,
// "Z:\x" onto "/x", relative paths onto the current folder) and back. "." and ".."
// never climb above a drive's root; names that exist in another case are found (Windows
// names are not case sensitive); a path starting with "/" is taken as a POSIX path.
// Other drives, UNC and device paths give "" with the last error set
// (ERROR_PATH_NOT_FOUND, ERROR_BAD_PATHNAME). ToWindowsPath gives "C:\..." inside
// drive C and "Z:\..." for any other POSIX path.
std::string ToPosixPath(const std::string& windowsPath);
std::string ToWindowsPath(const std::string& posixPath);

// Time scale for tests: every timed wait and sleep of the platform lasts
// nominal * numerator / denominator of real time, while callers see nominal values
// (GetTickCount and the performance counter run scaled). 1/1 by default; the
// environment setting TESKPX_TIME_SCALE ("1/1000") sets it for child processes.
void SetTimeScale(uint32_t numerator, uint32_t denominator);

// The debugger-output sink: what OutputDebugStringA writes reaches the capture
// function when one is set; TESKPX_DEBUG_OUTPUT=stderr sends it to standard error.
using DebugSink = std::function<void(const char* text)>;
void SetDebugSink(DebugSink sink);

}  // namespace os
