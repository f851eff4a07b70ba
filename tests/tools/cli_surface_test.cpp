// pointix's command-line surface: exit codes, version and help, the compact report and
// --verbose, JSON without sentinel numbers, the device table, the machine and trace
// options, driver-fault scenarios, check, list and the registry commands.
#include <nlohmann/json.hpp>

#include <map>

#include "pointix_cli.h"

namespace {

namespace fs = std::filesystem;
using pointix_cli::PointixCli;
using pointix_cli::Read;
using pointix_cli::Result;

// Two of the three expectations cannot hold: the usb-wheel-mouse is model 101, not 102, and one
// device is plugged in, not 7. The third names no fields and holds, so a run counts 1 held and 2
// failed. The 50 ms timeouts keep the wait for the two failures short.
constexpr const char* kFailing = R"({"devices": [{"name": "m", "kind": "usb-wheel-mouse"}],
    "steps": [{"do": "expect-device", "device": "m", "fields": {"model": 102}, "timeoutMs": 50},
              {"do": "expect-device-count", "count": 7, "timeoutMs": 50},
              {"do": "expect-device", "device": "m"}]})";

// Each search resumes one character after the last match began, so overlapping matches count: "aa"
// is found twice in "aaa". The loop ends when find gives npos, which also makes the result 0 for a
// text without a match.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The rows fix the meaning of the codes: 0 for a run whose expectations held, 1 for one with a
// failed expectation, 2 for a command line or input file that is refused, 3 when the machine or
// its model database is not there to run on. A scenario with an unknown step is therefore 2, not
// 1.
TEST_F(PointixCli, EveryExitCodeMeansOneThing) {
    const std::string failing = Write("failing.json", kFailing).string();
    // The file is valid JSON with a step name that does not exist. Both run and check are given it
    // below and must refuse it with the same code and words.
    const std::string bad = Write("bad.json", R"({"steps": [{"do": "jump"}]})").string();
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
        const char* said;  // in stdout or stderr
    } cases[] = {
        {{"run", Scenario("unknown-model.json")}, {}, 0, "passed: "},
        {{"run", failing}, {}, 1, "FAILED: 1 expectation held, 2 failed"},
        {{"run", bad}, {}, 2, "'jump' is not a step"},
        {{"bogus"}, {}, 2, "'bogus' is not a command"},
        {{"rnu"}, {}, 2, "(did you mean 'run'?)"},
        {{"run", "--colour"}, {}, 2, "--colour"},
        {{"run", "--trace", (dir / "no-such-folder" / "t.txt").string(), Scenario("unknown-model.json")}, {}, 2,
         "cannot be written"},
        {{"list", "colours"}, {}, 2, "'colours' is not a list"},
        {{"check", bad}, {}, 2, "'jump' is not a step"},
        {{"run", Scenario("unknown-model.json")}, {"TESKPX_MODELS=" + (dir / "none.json").string()}, 3,
         "TESKPX_MODELS"},
        {{"--prefix", "/proc/pointix-cannot-be-here", "run", Scenario("unknown-model.json")}, {}, 3,
         "the machine did not start"},
    };
    // The expected words are looked for in both streams joined, so a row does not say which stream
    // carries them. The last check catches an exception that escaped main, for which the C++
    // runtime prints "terminate called".
    for (const auto& c : cases) {
        const Result r = Pointix(c.args, c.env);
        // The second argument is printed just when there is one, because the rows for 'bogus' and
        // 'rnu' hold a single word.
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.said << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    }
}

TEST_F(PointixCli, BothToolsTellTheirVersionAndTheViewerRefusesBadOptionsWithTwo) {
    const Result pointix = Pointix({"--version"});
    EXPECT_EQ(pointix.code, 0);
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // output begins with the program's name.
    EXPECT_EQ(pointix.out.rfind("pointix ", 0), 0u) << pointix.out;
    const Result viewer = Viewer({"--version"});
    EXPECT_EQ(viewer.code, 0);
    EXPECT_EQ(viewer.out.rfind("VantEscp ", 0), 0u) << viewer.out;
    // The name and its space are cut off first, 8 characters for "pointix " and 9 for "VantEscp ",
    // and what is left, line end included, must be the same text in both programs.
    EXPECT_EQ(pointix.out.substr(8), viewer.out.substr(9)) << "one project version";
    EXPECT_EQ(Viewer({"--bogus"}).code, 2);
    EXPECT_EQ(Viewer({"--help"}).code, 0);
}

TEST_F(PointixCli, HelpNamesFilesVariablesExitCodesAndTheScenarioGuide) {
    const Result top = Pointix({"--help"});
    EXPECT_EQ(top.code, 0);
    // The exit code row is matched with its column spacing, so a change to the layout of that help
    // table fails here as well as a change to its words.
    for (const char* shown : {"TESKPX_PREFIX", "TESKPX_MODELS", "Exit codes", "  3    the simulated machine could not start",
                              "scenarios.md", "check", "list"})
        EXPECT_NE(top.out.find(shown), std::string::npos) << shown << "\n" << top.out;
    const Result run = Pointix({"run", "--help"});
    EXPECT_NE(run.out.find("run [OPTIONS] [FILE]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--trace FILE"), std::string::npos) << run.out;
}

TEST_F(PointixCli, TheReportNamesCapabilityListsAndVerboseShowsTheirCodes) {
    // No file is named, so run plays its default scenario, whose devices usb and rx the checks
    // below look for.
    const Result compact = Pointix({"run"});
    ASSERT_EQ(compact.code, 0) << compact.err;
    EXPECT_EQ(compact.out.find("VD_SET_MOUSE_IN_USE_EVENT"), std::string::npos) << "no code lists";
    // The compact form gives a list's name and its size, 43 requests and 6 events, in place of the
    // codes. These totals have to change here when the mouse list does.
    EXPECT_NE(compact.out.find("requests: mouse list (43); events: mouse list (6)"), std::string::npos) << compact.out;
    // A record added takes three lines: what, where, what it serves.
    const size_t added = compact.out.find("device added [usb]");
    ASSERT_NE(added, std::string::npos);
    // The block runs from the record of usb to the next step heading. If no heading follows, find
    // gives npos and substr stops at the end of the text.
    const std::string block = compact.out.substr(added, compact.out.find("\nstep ", added) - added);
    // The block is cut again where the record of rx begins, so that just the lines of usb are
    // counted. Three line ends are the most one record may use.
    EXPECT_LE(Count(block.substr(0, block.find("device added [rx]")), "\n"), 3u) << block;

    const Result verbose = Pointix({"run", "--verbose", Scenario("unknown-model.json")});
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    // The same code name that had to be absent from the compact report must be present here, which
    // shows that --verbose is what brings it in.
    EXPECT_NE(verbose.out.find("VD_SET_MOUSE_IN_USE_EVENT"), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("VD_EVENT_READ_COMPLETE"), std::string::npos) << verbose.out;
}

TEST_F(PointixCli, FailedExpectationsAreSummarisedAtTheEnd) {
    const Result r = Pointix({"run", Write("failing.json", kFailing).string()});
    ASSERT_EQ(r.code, 1);
    // The line end is part of the search, so the match is a line that stops after the totals.
    // Everything from there on is taken as the summary, which keeps the reports made during the
    // run out of the checks below.
    const size_t end = r.out.find("FAILED: 1 expectation held, 2 failed\n");
    ASSERT_NE(end, std::string::npos) << r.out;
    const std::string summary = r.out.substr(end);
    EXPECT_NE(summary.find("  step 1: expect-device m: model is 101, expected 102"), std::string::npos) << summary;
    EXPECT_NE(summary.find("  step 2: expect-device-count 7: the host has 1 device records"), std::string::npos) << summary;
    // Step 3 held, so its number must not turn up after the totals.
    EXPECT_EQ(summary.find("step 3"), std::string::npos) << "only the failures";

    const Result json = Pointix({"run", "--json", Write("failing.json", kFailing).string()});
    // The output ends with a line end, so the search for the one before it starts at size - 2. For
    // "a\nb\n" the size is 4, the search from 2 finds position 1, and the last line starts at 2.
    // With a single line rfind gives npos, and adding 1 makes that 0.
    const std::string last = json.out.substr(json.out.rfind('\n', json.out.size() - 2) + 1);
    const nlohmann::json end_line = nlohmann::json::parse(last);
    ASSERT_EQ(end_line["failures"].size(), 2u) << last;
    // The array counts from 0 and the steps from 1: entry 1 is the second failure, which came from
    // step 2.
    EXPECT_EQ(end_line["failures"][1]["step"], 2);
}

TEST_F(PointixCli, JsonHasNoSentinelNumbersAndEventsCarryTheirTime) {
    const Result r = Pointix({"run", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The number is 2 to the power 64 minus 1, an unsigned 64-bit value with every bit set. It
    // must not appear anywhere in the output, whatever the field.
    EXPECT_EQ(r.out.find("18446744073709551615"), std::string::npos) << "a missing value is null";
    std::istringstream lines(r.out);
    // The last time seen for each subscription. A new name starts at 0.0, so its first event
    // passes the order check, and events of different subscriptions are not compared with each
    // other.
    std::map<std::string, double> lastTime;
    size_t events = 0;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line);
        // The type is tested first because name and change are looked up in a const object, where
        // nlohmann's operator[] needs the key to exist. Lines of other types stop at the first
        // test.
        if (j["type"] == "device" && j["name"] == "usb" && j["change"] == "added") {
            EXPECT_TRUE(j["receiverDuid"].is_null()) << line;
            EXPECT_TRUE(j["parentDuid"].is_null()) << line;
            EXPECT_EQ(j["requestList"], "mouse list");
        }
        // The display is a device of its own that names its parent by the scenario's name, ps2,
        // and not by a number.
        if (j["type"] == "device" && j["name"] == "ps2:display") {
            EXPECT_EQ(j["parent"], "ps2") << line;
        }
        // The lines below read keys that belong to events, so every other type has to leave the
        // loop here.
        if (j["type"] != "event") continue;
        ++events;
        ASSERT_TRUE(j["timeMs"].is_number()) << line;
        const double t = j["timeMs"];
        EXPECT_GT(t, 0.0);
        // Equal times are accepted, since two events can fall on the same reading of the clock; a
        // step backwards is not.
        EXPECT_GE(t, lastTime[j["subscription"]]) << line;
        lastTime[j["subscription"]] = t;
    }
    // Without a lower bound the checks in the loop would pass on an output that holds no events at
    // all.
    EXPECT_GT(events, 3u);
    const Result text = Pointix({"run", Scenario("corded-buttons.json")});
    EXPECT_NE(text.out.find(" ms)\n"), std::string::npos) << "the text form shows the time too\n" << text.out;
}

TEST_F(PointixCli, DevicesListsUnknownModelsMarked) {
    const Result r = Pointix({"devices", Scenario("unknown-model.json")});
    // A model missing from the database is reported but is no error: the command still exits 0 and
    // lists the device that is known.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("device present [known]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown model 250 [odd]: not in the model database, no record"), std::string::npos) << r.out;
    const Result json = Pointix({"devices", "--json", Scenario("unknown-model.json")});
    EXPECT_NE(json.out.find(R"("devices":["odd"])"), std::string::npos) << json.out;
}

TEST_F(PointixCli, RunUsesTheMachineOfTeskpxPrefixAndTraceLastsOneRun) {
    const fs::path machine = dir / "machine";
    // The machine is named by the variable alone here. The runs further down name the same folder
    // with --prefix, so both ways are tried on one machine.
    const Result named = Pointix({"run", Scenario("unknown-model.json")}, {"TESKPX_PREFIX=" + machine.string()});
    EXPECT_EQ(named.code, 0) << named.out << named.err;
    EXPECT_NE(named.out.find("machine: " + machine.string() + "\n"), std::string::npos) << named.out;
    EXPECT_TRUE(fs::exists(machine / "registry.db")) << "a named machine stays";

    const fs::path trace = dir / "trace.txt";
    ASSERT_EQ(Pointix({"--prefix", machine.string(), "run", "--trace", trace.string(), Scenario("unknown-model.json")}).code, 0);
    // The size after the traced run is the reference. The next run uses the same machine without
    // --trace, and a single line added to the file would change it.
    const auto size = fs::file_size(trace);
    EXPECT_GT(size, 0u);
    ASSERT_EQ(Pointix({"--prefix", machine.string(), "run", Scenario("unknown-model.json")}).code, 0);
    EXPECT_EQ(fs::file_size(trace), size) << "a later run does not write the file";
    // reg get exits with 1 when the value does not exist. The answer shows that --trace left no
    // DebugLogFile value behind in the machine's registry.
    const Result setting = Pointix({"--prefix", machine.string(), "reg", "get", "HKLM\\SOFTWARE\\Vantrel\\TESK", "DebugLogFile"});
    EXPECT_EQ(setting.code, 1) << "the machine's settings are as before: " << setting.out;
}

TEST_F(PointixCli, DriverFaultStepsShowInTheReport) {
    const Result r = Pointix({"run", Scenario("driver-faults.json")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // Each string stands for one kind of fault and its outcome in the report. The run exits 0
    // because the scenario expects these refusals, so a fault that no longer showed would be
    // missed by the exit code alone.
    for (const char* shown : {"driver-status VIOCTL_GETSPEED (1 time) answers VSTATUS_NOT_CAPABLE",
                              "[refused] to usb: VD_DEVICE_NOT_CAPABLE", "[once-only] to usb: VD_SUCCESS",
                              "[battery-gone] to cordless: VD_DEVICE_REMOVAL", "[call-failed] to usb: VD_IOCONTROL_ERROR",
                              "ok: expect-held VIOCTL_GETSPEED", "ok: expect-request held", "driver appears, announced",
                              "ok: expect-device later"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    // The held request ends only after its release.
    EXPECT_LT(r.out.find("step 18: driver-release"), r.out.find("[held] to usb: VD_SUCCESS")) << r.out;

    // A driver that comes back unannounced starts no pass by itself.
    const Result silent = Pointix({"run", Write("silent.json", R"({"devices": [{"name": "m", "kind": "usb-wheel-mouse", "plugged": false}],
        "steps": [{"do": "driver", "present": false}, {"do": "plug", "device": "m"}, {"do": "driver", "present": true},
                  {"do": "wait-enumeration", "timeoutMs": 300}, {"do": "enumerate"}, {"do": "expect-device", "device": "m"}]})")
                                                .string()});
    // The mouse is plugged in while the driver is away, and the driver then returns without
    // notice. Step 4 waits 300 ms for a pass that does not come and fails, which gives exit code
    // 1.
    EXPECT_EQ(silent.code, 1);
    EXPECT_NE(silent.out.find("FAILED: step 4: wait-enumeration"), std::string::npos) << silent.out;
    // The run goes on after the failed step: step 5 asks for a pass, and step 6 finds the mouse.
    EXPECT_NE(silent.out.find("ok: expect-device m"), std::string::npos) << "an enumerate step finds it\n" << silent.out;
}

TEST_F(PointixCli, CheckReportsEveryFileWithoutRunning) {
    const std::string good = Scenario("default.json");
    // One file is wrong in its content, the next in its syntax, and the third is a model database
    // with a class that is not known. Each must be refused with a message of its own.
    const std::string bad1 = Write("one.json", R"({"steps": [{"do": "clik"}]})").string();
    const std::string bad2 = Write("two.json", "{").string();
    const std::string models = Write("models.json", R"({"models": [{"class": "toaster", "number": 1}]})").string();
    const Result ok = Pointix({"check", good, Scenario("driver-faults.json"), "--models", Scenario("../models/default.json")});
    EXPECT_EQ(ok.code, 0) << ok.err;
    // Two scenarios and one model database were given, and each gets its own ok line.
    EXPECT_EQ(Count(ok.out, ": ok ("), 3u) << ok.out;
    EXPECT_EQ(ok.out.find("machine:"), std::string::npos) << "nothing ran";

    // The good file stands between two bad ones. It must still be reported as ok, so a refused
    // file does not end the check of those after it.
    const Result r = Pointix({"check", bad1, good, bad2, "--models", models});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(bad1 + ": step 1 (clik): field 'do': 'clik' is not a step (did you mean 'click'?)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(bad2 + ": not valid JSON"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(models + ": model 0"), std::string::npos) << r.err;
    // Three of the four files are unusable: bad1, bad2 and the model database, which is counted
    // like a scenario.
    EXPECT_NE(r.err.find("3 of 4 files cannot be used"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(good + ": ok"), std::string::npos) << r.out;
    EXPECT_EQ(Pointix({"check"}).code, 2) << "a file is needed";
}

TEST_F(PointixCli, ListShowsTheNamesAScenarioMayUse) {
    const struct {
        const char* topic;
        const char* shown;
    } cases[] = {
        {"kinds", "usb-wheel-mouse"},           {"kinds", "cordless mouse (paired with a receiver)"},
        {"requests", "VD_GET_MOUSE_SPEED"},     {"requests", "fields: speed1, speed2"},
        {"events", "receiver-status"},          {"events", "VD_EVENT_MOUSE_BUTTON"},
        {"steps", "driver-hold"},               {"steps", "[background]"},
        {"driver-requests", "VIOCTL_GETSPEED"}, {"driver-statuses", "VSTATUS_DEVICE_REMOVED"},
        {"errors", "ERROR_GEN_FAILURE"},
    };
    // A topic may have several rows, one for each thing its list must show, such as a name and its
    // fields. The command runs afresh for every row.
    for (const auto& c : cases) {
        const Result r = Pointix({"list", c.topic});
        EXPECT_EQ(r.code, 0) << c.topic << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.topic << ": " << c.shown << "\n" << r.out;
    }
    // A near miss gets a suggestion on the error stream, as a mistyped command does.
    EXPECT_NE(Pointix({"list", "step"}).err.find("(did you mean 'steps'?)"), std::string::npos);
}

TEST_F(PointixCli, RegistryCommandsTakeTypesAtTheirWordAndReadsMakeNoMachine) {
    const std::string machine = (dir / "machine").string();
    const std::string key = "HKCU\\SOFTWARE\\Test";
    // A bare 5 could be a number or a text, so it is refused, and the message offers both ways to
    // write it.
    Result r = Pointix({"--prefix", machine, "reg", "set", key, "Count", "5"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("dword:00000005"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("string:5"), std::string::npos) << r.err;
    // The digits after dword: are hexadecimal, so 1f is stored as 31. The read below shows both
    // forms.
    EXPECT_EQ(Pointix({"--prefix", machine, "reg", "set", key, "Count", "dword:1f"}).code, 0);
    EXPECT_EQ(Pointix({"--prefix", machine, "reg", "set", key, "Code", "string:5"}).code, 0);
    // A word that cannot be taken for a number needs no type and is stored as a string.
    EXPECT_EQ(Pointix({"--prefix", machine, "reg", "set", key, "Name", "mouse"}).code, 0);
    EXPECT_EQ(Pointix({"--prefix", machine, "reg", "get", key, "Count"}).out, "dword:0000001f (31)\n");

    // A key's values, as a .reg file shows them.
    r = Pointix({"--prefix", machine, "reg", "get", key});
    EXPECT_EQ(r.code, 0) << r.err;
    // The values come in the order they were set; sorted by name, Code would stand before Count.
    // The 5 is in quotes because it was stored as a string.
    EXPECT_EQ(r.out, "\"Count\"=dword:0000001f\n\"Code\"=\"5\"\n\"Name\"=\"mouse\"\n");

    // "-" is standard output (and input).
    r = Pointix({"--prefix", machine, "reg", "export", "-", key});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("[HKEY_CURRENT_USER\\SOFTWARE\\Test]"), std::string::npos) << r.out;
    const fs::path exported = Write("exported.reg", r.out);
    const std::string other = (dir / "other").string();
    // A shell is used so that the exported file can be fed to standard input. The inherited
    // TESKPX_PREFIX is removed, which leaves --prefix as the one source of the machine's folder.
    EXPECT_EQ(std::system(("env -u TESKPX_PREFIX " + pointix_cli::Quote(POINTIX_PROGRAM) + " --prefix " + other +
                           " reg import - < " + exported.string())
                              .c_str()),
              0);
    EXPECT_EQ(Pointix({"--prefix", other, "reg", "get", key, "Name"}).out, "\"mouse\"\n");

    // Reading a machine that is not there makes none.
    const fs::path absent = dir / "absent";
    // The first element spells out its type so that the compiler can deduce the element type of
    // the list; the bare braces after it are then converted.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"reg", "get", key, "Count"},
                                                 {"reg", "get", key}, {"reg", "export", "-"}}) {
        std::vector<std::string> full{"--prefix", absent.string()};
        full.insert(full.end(), args.begin(), args.end());
        r = Pointix(full);
        // The code is 2 here, while a value missing from a machine that exists gives 1, so a
        // script can tell the two apart.
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_NE(r.err.find("there is no simulated machine"), std::string::npos) << r.err;
        // The folder is tested after each command, so the one that made it is named in the
        // failure.
        EXPECT_FALSE(fs::exists(absent)) << args[1];
    }
}

}  // namespace
