// pointix: runs the mouse module on a simulated machine without hardware.
//   pointix run [SCENARIO] [--json] [--trace FILE] [--viewer] [--prefix FOLDER]
//   pointix devices SCENARIO
//   pointix reg get|set|delete|import|export ... --prefix FOLDER
// Exit codes: 0 all expectations held, 1 one did not (or the machine failed),
// 2 the command line or the scenario could not be read.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "machine.h"
#include "registry_commands.h"
#include "report.h"
#include "runner.h"
#include "scenario.h"

namespace {

extern "C" void OnInterrupt(int) { pointix::Interrupt(); }

struct RunArgs {
    std::string scenario;
    bool json = false;
    std::string trace;
    bool viewer = false;
};

int Run(const RunArgs& args, const std::string& prefix, bool devicesOnly) {
    pointix::Scenario scenario;
    try {
        scenario = args.scenario.empty() ? pointix::DefaultScenario() : pointix::LoadScenario(args.scenario);
    } catch (const pointix::ScenarioError& e) {
        std::fprintf(stderr, "pointix: %s\n", e.what());
        return 2;
    }
    // The model database is input as much as the scenario: read before the machine is made.
    pointix::RunOptions options;
    try {
        options.models = teskpx::host::ModelDatabase::Load(teskpx::host::ModelDatabase::DefaultPath());
    } catch (const teskpx::host::ModelDatabaseError& e) {
        std::fprintf(stderr, "pointix: %s\n", e.what());
        return 2;
    }
    pointix::Machine machine;
    std::string error;
    if (!machine.Open(prefix, error) || (machine.Temporary() && !pointix::QuietViewerStart(error)) ||
        (!args.trace.empty() && !pointix::EnableTraceFile(args.trace, error))) {
        std::fprintf(stderr, "pointix: %s\n", error.c_str());
        return 1;
    }
    pointix::ReportTraceLogFailures();
    pointix::Viewer viewer;
    if (args.viewer && !viewer.Start(error)) {
        std::fprintf(stderr, "pointix: %s\n", error.c_str());
        return 1;
    }
    auto printer = args.json ? pointix::JsonPrinter(stdout) : pointix::TextPrinter(stdout);
    printer->Begin(scenario.name.empty() ? scenario.file : scenario.name + " (" + scenario.file + ")", machine.Prefix());
    options.devicesOnly = devicesOnly;
    return pointix::RunScenario(scenario, options, *printer);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe (pointix run | head) must not skip the clean-up of the machine.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl-C stops a run between steps, so that the host stops and the machine goes.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    CLI::App app{"Runs the TESKPX mouse module on a simulated machine: plays a scenario of devices, "
                 "input and requests and reports what the module made of it."};
    app.require_subcommand(1);
    app.fallthrough();  // --prefix may follow the command too
    std::string prefix;
    app.add_option("--prefix", prefix, "the simulated machine's folder (run: a fresh temporary one by default)");
    int exitCode = 0;

    RunArgs runArgs;
    CLI::App* run = app.add_subcommand("run", "Play a scenario (the built-in default without one) and report");
    run->add_option("scenario", runArgs.scenario, "scenario file (JSON, see docs/scenarios.md)");
    run->add_flag("--json", runArgs.json, "print the report as JSON lines");
    run->add_option("--trace", runArgs.trace, "turn the module's log file on and write it to FILE");
    run->add_flag("--viewer", runArgs.viewer, "start VantEscp on the trace ring during the run");
    run->callback([&] { exitCode = Run(runArgs, prefix, false); });

    RunArgs devicesArgs;
    CLI::App* devices = app.add_subcommand("devices", "List the devices the module makes after a scenario's plugging steps");
    devices->add_option("scenario", devicesArgs.scenario, "scenario file")->required();
    devices->add_flag("--json", devicesArgs.json, "print the table as JSON lines");
    devices->callback([&] { exitCode = Run(devicesArgs, prefix, true); });

    pointix::AddRegistryCommands(app, prefix, exitCode);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pointix: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "pointix: an unexpected error stopped the run\n");
        return 1;
    }
    return pointix::Interrupted() ? 130 : exitCode;
}
