// VantEscp: shows the trace lines that the tracing processes of this machine write
// into the shared ring "Local\VantErrScope".
//   VantEscp MEM:Local\VantErrScope [--errors] [--pid N] [--once] [--output FILE]
#include <os/machine.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <strings.h>

#include "viewer.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows the trace lines written into the debug viewer's shared ring."};
    app.set_version_flag("--version", std::string("VantEscp ") + TESKPX_VERSION);
    app.footer("Exit codes: 0 done, 1 the shared area cannot be used, 2 a bad command line or output file, "
               "3 another viewer runs on the area.");
    std::string area = std::string(ES_VIEWER_AREA_PREFIX) + ES_SHARED_AREA_NAME;
    std::string output;
    std::string color = "auto";
    std::optional<uint32_t> pid;
    vantescp::ViewerOptions options;
    app.add_option("area", area, "the shared area, as MEM:<name>")->capture_default_str();
    app.add_flag("-e,--errors", options.print.errorsOnly, "show only errors and warnings");
    app.add_option("-p,--pid", pid, "show only the lines of this process");
    app.add_flag("--once", options.once, "print what is in the ring and exit");
    app.add_option("-o,--output", output, "write the lines to this file instead of the terminal");
    app.add_option("--color", color, "colour errors and warnings: auto, always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    app.add_option("--grace", options.graceMs,
                   "milliseconds to wait for an unfinished entry before skipping past it")
        ->check(CLI::Range(1u, 600000u))
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end well; any other fault of the command line exits 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    constexpr size_t prefixLength = sizeof(ES_VIEWER_AREA_PREFIX) - 1;
    if (area.size() <= prefixLength || ::strncasecmp(area.c_str(), ES_VIEWER_AREA_PREFIX, prefixLength) != 0) {
        std::fprintf(stderr, "VantEscp: the area must be given as MEM:<name>, not \"%s\"\n", area.c_str());
        return 2;
    }
    options.areaName = area.substr(prefixLength);
    options.print.pid = pid;

    std::FILE* out = stdout;
    if (!output.empty()) {
        out = std::fopen(output.c_str(), "w");
        if (!out) {
            std::perror(("VantEscp: " + output).c_str());
            return 2;
        }
    }
    options.print.color = color == "always" || (color == "auto" && output.empty() && ::isatty(STDOUT_FILENO));

    // Not started from a terminal and no client to serve: do not linger for ever.
    if (!::isatty(STDIN_FILENO)) options.idleExitMs = 10000;

    // The viewer's waits are for people, not for the machine's time-outs: it runs on
    // real time even where its clients run on a test's time scale.
    os::SetTimeScale(1, 1);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    int result = vantescp::RunViewer(options, out, stderr, g_stop);
    if (out != stdout) std::fclose(out);
    return result;
}
