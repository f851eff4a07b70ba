// pointix: runs the mouse module on a simulated machine without hardware.
//   pointix run [FILE] [--json] [--verbose] [--trace FILE] [--viewer]
//   pointix devices FILE [--json] [--verbose]
//   pointix check FILE... [--models FILE]
//   pointix list kinds|requests|events|steps|...
//   pointix reg get|set|delete|import|export ...
// The exit codes are in exit_codes.h and --help.
#include <host/ModelDatabase.h>

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "exit_codes.h"
#include "list_command.h"
#include "machine.h"
#include "registry_commands.h"
#include "report.h"
#include "runner.h"
#include "scenario.h"
#include "steps.h"

namespace {

namespace fs = std::filesystem;

// Only passes the signal on. The run ends through its normal returns, so destructors still clean
// up, and main asks Interrupted() for the exit code.
extern "C" void OnInterrupt(int) { pointix::Interrupt(); }

// Filled by the option parser and read when the command's callback runs. The run and devices
// commands have one each; devices binds neither trace nor viewer, so these keep their defaults
// there.
struct RunArgs {
    std::string scenario;
    bool json = false;
    bool verbose = false;
    std::string trace;
    bool viewer = false;
};

// Serves both run and devices. Input is read first, then the machine is made, then tracing and the
// viewer start; a failure at any of these stages returns its own exit code before a step is
// played.
int Run(const RunArgs& args, const std::string& prefixOption, bool devicesOnly) {
    pointix::Scenario scenario;
    try {
        scenario = args.scenario.empty() ? pointix::DefaultScenario() : pointix::LoadScenario(args.scenario);
    } catch (const pointix::ScenarioError& e) {
        std::fprintf(stderr, "pointix: %s\n", e.what());
        return pointix::kExitUnusable;
    }
    // A model database that is there is input as much as the scenario: read before the
    // machine is made. One that is missing is the host's to report (the machine did not start).
    pointix::RunOptions options;
    const std::string models = teskpx::host::ModelDatabase::DefaultPath();
    // The error code form answers false for a missing or unreadable path instead of throwing, and
    // options.models then stays unset.
    if (std::error_code ec; fs::is_regular_file(models, ec)) {
        try {
            options.models = teskpx::host::ModelDatabase::Load(models);
        } catch (const teskpx::host::ModelDatabaseError& e) {
            std::fprintf(stderr, "pointix: %s\n", e.what());
            return pointix::kExitUnusable;
        }
    }
    // Declared before trace and viewer because locals are destroyed in reverse: the viewer stops,
    // the trace settings go back into the registry, and then a temporary folder is removed.
    pointix::Machine machine;
    std::string error;
    // The order matters: QuietViewerStart writes to the registry of the machine Open has just
    // chosen. A machine the user named skips it and keeps its own routing.
    if (!machine.Open(pointix::ChosenPrefix(prefixOption), error) ||
        (machine.Temporary() && !pointix::QuietViewerStart(error))) {
        std::fprintf(stderr, "pointix: the machine did not start: %s\n", error.c_str());
        return pointix::kExitNoMachine;
    }
    pointix::TraceFileForRun trace;
    // The path comes from the command line, so a refusal counts as unusable input and not as a
    // machine that did not start.
    if (!args.trace.empty() && !trace.Enable(args.trace, error)) {
        std::fprintf(stderr, "pointix: %s\n", error.c_str());
        return pointix::kExitUnusable;
    }
    pointix::ReportTraceLogFailures();
    pointix::Viewer viewer;
    if (args.viewer && !viewer.Start(error)) {
        std::fprintf(stderr, "pointix: the machine did not start: %s\n", error.c_str());
        return pointix::kExitNoMachine;
    }
    auto printer = args.json ? pointix::JsonPrinter(stdout) : pointix::TextPrinter(stdout, args.verbose);
    // The title is "name (file)" for a scenario with a name and the file alone for one without.
    printer->Begin(scenario.name.empty() ? scenario.file : scenario.name + " (" + scenario.file + ")", machine.Prefix());
    options.devicesOnly = devicesOnly;
    return pointix::RunScenario(scenario, options, *printer);
}

// Reads every file and reports each one's error; runs nothing.
int Check(const std::vector<std::string>& scenarios, const std::vector<std::string>& models) {
    // Exceptions are caught inside the loops, so one bad file does not hide the errors of those
    // after it.
    size_t bad = 0;
    for (const std::string& file : scenarios) {
        try {
            const pointix::Scenario s = pointix::LoadScenario(file);
            // The plural follows the count: "1 device, 0 steps".
            std::printf("%s: ok (%zu device%s, %zu step%s)\n", file.c_str(), s.devices.size(),
                        s.devices.size() == 1 ? "" : "s", s.steps.size(), s.steps.size() == 1 ? "" : "s");
        } catch (const pointix::ScenarioError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ++bad;
        }
    }
    for (const std::string& file : models) {
        try {
            const auto db = teskpx::host::ModelDatabase::Load(file);
            std::printf("%s: ok (%zu model%s)\n", file.c_str(), db.Entries().size(), db.Entries().size() == 1 ? "" : "s");
        } catch (const teskpx::host::ModelDatabaseError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ++bad;
        }
    }
    // The total covers both lists: 3 scenarios and 1 model database with 2 failures give "2 of 4
    // files".
    if (bad) std::fprintf(stderr, "pointix check: %zu of %zu files cannot be used\n", bad, scenarios.size() + models.size());
    return bad ? pointix::kExitUnusable : pointix::kExitHeld;
}

// Where the scenario format is described for this copy of pointix.
std::string ScenarioDocs() {
    // Takes the error code form so that a failed lookup leads to the fallback text and not to an
    // exception while the help is being built.
    std::error_code ec;
    // Starts from the program's own folder, so a moved installation still finds its documents.
    // Normalizing folds ".." away: /opt/bin joined with ../doc reads /opt/doc.
    const fs::path installed =
        (fs::read_symlink("/proc/self/exe", ec).parent_path() / TESKPX_BIN_TO_DOC / "scenarios.md").lexically_normal();
    if (!ec && fs::exists(installed, ec)) return installed.string();
    return "docs/scenarios.md in the sources";
}

// main builds this text at every start, not just for --help. The exit codes are written out by
// hand and must follow exit_codes.h.
std::string Footer() {
    return "Scenario format and examples: " + ScenarioDocs() + "; `pointix list steps` and the other lists show the names.\n"
           "\n"
           "Environment:\n"
           "  TESKPX_PREFIX   the simulated machine's folder when --prefix is not given\n"
           "                  (run and devices: a fresh temporary machine without either)\n"
           "  TESKPX_MODELS   the model database file (default: share/teskpx/models/default.json\n"
           "                  beside the installed program)\n"
           "  TMPDIR          where temporary machines are made\n"
           "\n"
           "Exit codes:\n"
           "  0    every expectation held (other commands: done)\n"
           "  1    an expectation failed; reg: the registry refused the change or has no such value\n"
           "  2    the command line, a scenario or a model database cannot be used\n"
           "  3    the simulated machine could not start\n"
           "  130  interrupted (Ctrl-C) between steps";
}

// The first word that is not an option must be a command: name it when it is not one.
bool UnknownCommand(int argc, char** argv, const CLI::App& app) {
    // Looks at the raw words before the parser does. The first bare word decides, so later ones,
    // such as a scenario's file name, are not tested.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Its value is a word of its own: in "--prefix box run", box must not be taken for the
        // command. "--prefix=box" is a single word and falls under the next test.
        if (arg == "--prefix") {
            ++i;
            continue;
        }
        if (arg.rfind("-", 0) == 0) continue;
        std::vector<std::string> names;
        // An empty filter returns all the subcommands added so far, not just parsed ones, so this
        // check must come after the last one is added.
        for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
        for (const std::string& n : names)
            if (n == arg) return false;
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
        std::fprintf(stderr, "pointix: '%s' is not a command%s (commands: %s; pointix --help)\n", arg.c_str(),
                     pointix::DidYouMean(arg, names).c_str(), list.c_str());
        return true;
    }
    // No bare word at all, as with --help alone or an empty command line: the parser deals with
    // it.
    return false;
}

}  // namespace

// Sets the signal handling first, then binds options to locals and gives each command a callback.
// The callbacks run inside app.parse, so the locals they capture by reference must live until it
// returns.
int main(int argc, char** argv) {
    // A closed pipe (pointix run | head) must not skip the clean-up of the machine.
    std::signal(SIGPIPE, SIG_IGN);
    // Ctrl-C stops a run between steps, so that the host stops and the machine goes.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    CLI::App app{"Runs the TESKPX mouse module on a simulated machine: plays a scenario of devices, "
                 "input and requests and reports what the module made of it."};
    app.set_version_flag("--version", std::string("pointix ") + TESKPX_VERSION);
    app.footer(Footer());
    // Exactly one command is needed; none at all is a parse error, which ends as kExitUnusable.
    app.require_subcommand(1);
    app.fallthrough();  // --prefix may follow the command too
    std::string prefix;
    app.add_option("--prefix", prefix, "the simulated machine's FOLDER (default: TESKPX_PREFIX)")->type_name("FOLDER");
    // Callbacks return nothing, so they leave their result here. It stays 0 for a command that has
    // nothing to report.
    int exitCode = 0;

    RunArgs runArgs;
    CLI::App* run = app.add_subcommand("run", "Play a scenario FILE (the built-in default without one) and report");
    run->add_option("FILE", runArgs.scenario, "the scenario (JSON); none: the built-in default")->type_name("");
    run->add_flag("--json", runArgs.json, "print the report as JSON lines");
    run->add_flag("-v,--verbose", runArgs.verbose, "show every code of the records' capability lists");
    run->add_option("--trace", runArgs.trace, "write the module's log to FILE for this run")->type_name("FILE");
    run->add_flag("--viewer", runArgs.viewer, "start VantEscp on the trace ring during the run");
    // Captures by reference: runArgs and prefix are still empty here and are filled by the time
    // the parser calls this.
    run->callback([&] { exitCode = Run(runArgs, prefix, false); });

    RunArgs devicesArgs;
    CLI::App* devices = app.add_subcommand(
        "devices", "List the device records (and unknown models) after the plugging steps of a scenario FILE");
    devices->add_option("FILE", devicesArgs.scenario, "the scenario (JSON)")->type_name("")->required();
    devices->add_flag("--json", devicesArgs.json, "print the table as JSON lines");
    devices->add_flag("-v,--verbose", devicesArgs.verbose, "show every code of the records' capability lists");
    devices->callback([&] { exitCode = Run(devicesArgs, prefix, true); });

    std::vector<std::string> checkFiles, checkModels;
    CLI::App* check = app.add_subcommand("check", "Read scenario FILEs (and model databases) and report every error; run nothing");
    check->add_option("FILE", checkFiles, "scenarios (JSON)")->type_name("");
    check->add_option("--models", checkModels, "a model database FILE to check (may be repeated)")->type_name("FILE");
    check->callback([&] {
        // FILE cannot be marked as required, because --models alone is a valid use. The error
        // thrown here passes through app.parse into the ParseError handler below, like a mistake
        // the parser finds itself.
        if (checkFiles.empty() && checkModels.empty()) throw CLI::ValidationError("check", "name at least one FILE");
        exitCode = Check(checkFiles, checkModels);
    });

    std::string topic;
    CLI::App* list = app.add_subcommand("list", "Show the names a scenario may use: kinds, requests, events, steps, "
                                                "driver-requests, driver-statuses or errors");
    list->add_option("WHAT", topic, "kinds, requests, events, steps, driver-requests, driver-statuses or errors")
        ->required();
    list->callback([&] {
        // An unknown topic is refused here and not by the parser, so that the message can suggest
        // a near match and name the valid ones.
        if (pointix::PrintList(topic, stdout)) return;
        std::string topics;
        for (const std::string& t : pointix::ListTopics()) topics += (topics.empty() ? "" : ", ") + t;
        std::fprintf(stderr, "pointix list: '%s' is not a list%s (%s)\n", topic.c_str(),
                     pointix::DidYouMean(topic, pointix::ListTopics()).c_str(), topics.c_str());
        exitCode = pointix::kExitUnusable;
    });

    // Gets prefix and exitCode for its own commands, and must run before UnknownCommand, which
    // would otherwise refuse them.
    pointix::AddRegistryCommands(app, prefix, exitCode);

    if (UnknownCommand(argc, argv, app)) return pointix::kExitUnusable;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive here too, with code 0 after printing. The parser's other
        // codes are all turned into 2: its own numbers mean nothing in this program's list.
        const int code = app.exit(e);
        return code == 0 ? pointix::kExitHeld : pointix::kExitUnusable;
    } catch (const std::exception& e) {
        // Must follow the ParseError handler, since ParseError is a std::exception too. Catching
        // here also unwinds the stack, so the machine's destructor has run by now.
        std::fprintf(stderr, "pointix: %s\n", e.what());
        return pointix::kExitFailed;
    } catch (...) {
        std::fprintf(stderr, "pointix: an unexpected error stopped the run\n");
        return pointix::kExitFailed;
    }
    // An interruption outranks the command's own result: a run that was stopped gives 130 even if
    // exitCode holds 0 or 1.
    return pointix::Interrupted() ? pointix::kExitInterrupted : exitCode;
}
