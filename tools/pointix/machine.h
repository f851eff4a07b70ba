// The simulated machine a command works on: a fresh temporary prefix (removed at the
// end) or the one the user named, the trace settings of a run, and the viewer.
#pragma once

#include <sys/types.h>

#include <os/registry.h>

#include <optional>
#include <string>
#include <vector>

namespace pointix {

class Machine {
public:
    // An empty `prefix` makes a fresh temporary one. False with a message on failure.
    bool Open(const std::string& prefix, std::string& error);
    // A machine that must exist already: reading a registry never makes one.
    bool OpenExisting(const std::string& prefix, std::string& error);
    ~Machine();
    const std::string& Prefix() const { return m_prefix; }
    bool Temporary() const { return m_temporary; }

private:
    std::string m_prefix;
    bool m_temporary = false;
};

// The machine a command names: --prefix, else TESKPX_PREFIX, else empty.
std::string ChosenPrefix(const std::string& prefixOption);

// Turns the module's log file on (DebugFlags bit 0x2) and points DebugLogFile at `file`
// (a path of this computer) for one run: the machine's own settings come back when it
// ends. A file that cannot be written is refused before anything runs.
class TraceFileForRun {
public:
    bool Enable(const std::string& file, std::string& error);
    ~TraceFileForRun();

private:
    struct Saved {
        const char* name;
        std::optional<os::RegistryValue> value;
    };
    std::vector<Saved> m_saved;
};

// A module whose trace log cannot be opened or written says so once on the debugger's
// output; this shows that note on standard error (each note once) during the run.
void ReportTraceLogFailures();

// A fresh machine routes trace lines to the viewer's ring without the module starting a
// viewer of its own on an error line: the report would drown in it (--viewer shows them).
bool QuietViewerStart(std::string& error);

// Starts VantEscp from this program's folder on the machine's ring; stops it again.
class Viewer {
public:
    bool Start(std::string& error);
    ~Viewer();

private:
    pid_t m_pid = -1;
};

}  // namespace pointix
