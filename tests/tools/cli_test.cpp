// The built pointix, run as a user runs it: exit codes, reports, the registry commands.
#include <nlohmann/json.hpp>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "pointix_cli.h"

namespace {

using pointix_cli::PointixCli;
using pointix_cli::Result;
using pointix_cli::Read;
namespace fs = std::filesystem;

TEST_F(PointixCli, TheDefaultScenarioRunsGreen) {
    // No scenario and no machine are named, so the default scenario runs on a temporary machine.
    const Result r = Pointix({"run"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // One string is picked for each kind of line: a device, a button, a movement, the battery, a
    // request's answer, an unknown model and the closing result.
    for (const char* shown : {"device added", "[usb] 0x00000100: mouse", "button 3 down", "move +1 -1", "battery 0x85",
                              "VD_SET_MOUSE_SPEED [set-speed] to usb: VD_SUCCESS", "unknown model 250", "passed:"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    // The temporary machine is gone afterwards.
    const size_t at = r.out.find("machine: ");
    // The position must be valid before it is used in the arithmetic below, so a missing line ends
    // the test here.
    ASSERT_NE(at, std::string::npos);
    // "machine: " is 9 characters long, and the path runs from there to the line end. For
    // "machine: /tmp/x" at position 0 the line end is at 15, and 15 - 0 - 9 leaves the 6
    // characters of the path.
    const std::string prefix = r.out.substr(at + 9, r.out.find('\n', at) - at - 9);
    EXPECT_FALSE(fs::exists(prefix)) << prefix;
}

TEST_F(PointixCli, EveryExampleRunsGreen) {
    // The folder is read when the test runs, so a scenario added to it is covered without a change
    // here, and it has to exit with 0. Subfolders are not entered.
    for (const auto& entry : fs::directory_iterator(POINTIX_SCENARIOS)) {
        if (entry.path().extension() != ".json") continue;
        const Result r = Pointix({"run", entry.path().string()});
        EXPECT_EQ(r.code, 0) << entry.path() << "\n" << r.out << r.err;
    }
}

TEST_F(PointixCli, AFailingExpectationExitsOneAndNamesItself) {
    // Of the seven steps, 1, 3, 6 and 7 fail, each for a different reason. Steps 2, 4 and 5 just
    // prepare what the later ones look at.
    const fs::path file = Write("fail.json", R"({"devices": [{"name": "m", "kind": "usb-wheel-mouse"}],
        "steps": [{"do": "expect-device", "device": "m", "fields": {"model": 102, "bus": "ps2"}, "timeoutMs": 100},
                  {"do": "request", "device": "m", "request": "VD_GET_MOUSE_SPEED", "as": "speed"},
                  {"do": "expect-request", "request": "speed", "status": "VD_INVALID_PARAMETER"},
                  {"do": "subscribe", "device": "m", "event": "button", "param": 1, "as": "b1"},
                  {"do": "click", "device": "m", "button": 2},
                  {"do": "expect-event", "subscription": "b1", "value": "button 2 down", "timeoutMs": 100},
                  {"do": "request", "device": "m", "request": "VD_SET_MOUSE_ORIENTATION", "fields": {"orientation": 1}, "quiet": true}]})");
    const Result r = Pointix({"run", file.string()});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The subscription is for button 1 and the click is on button 2, so nothing arrives in the 100
    // ms and the report says so.
    EXPECT_NE(r.out.find("FAILED: step 6: expect-event b1 button 2 down: not received within 100 ms (received: nothing)"),
              std::string::npos) << r.out;
    // A request marked quiet must be answered without asking the driver. Setting the orientation
    // does send one request, and that alone makes the step fail.
    EXPECT_NE(r.out.find("FAILED: step 7: request VD_SET_MOUSE_ORIENTATION sends nothing to the driver: 1 driver request was sent"),
              std::string::npos) << r.out;
    // Both wrong fields are told in one line, bus before model, although the scenario lists model
    // first.
    EXPECT_NE(r.out.find("FAILED: step 1: expect-device m: bus is usb, expected ps2; model is 101, expected 102"),
              std::string::npos) << r.out;
    // The request itself succeeds. What fails is the expected status, so the message gives both
    // the real and the expected one.
    EXPECT_NE(r.out.find("FAILED: step 3: expect-request speed: status VD_SUCCESS, expected VD_INVALID_PARAMETER"),
              std::string::npos) << r.out;
    // The total shows that a failed step does not stop the run: step 7 is still judged after step
    // 1 has failed.
    EXPECT_NE(r.out.find("4 failed"), std::string::npos) << r.out;
}

TEST_F(PointixCli, AMalformedScenarioExitsTwoNamingFileStepAndField) {
    // The first step is valid and the second has a dy of 300, which is out of range. An error in
    // the last step shows whether the file is checked as a whole before anything is done.
    const fs::path file = Write("bad.json", R"({"devices": [{"name": "m", "kind": "usb-wheel-mouse"}],
        "steps": [{"do": "enumerate"}, {"do": "move", "device": "m", "dx": 1, "dy": 300}]})");
    const Result r = Pointix({"run", file.string()});
    EXPECT_EQ(r.code, 2);
    // Steps are counted from 1 in messages, so the move is step 2.
    EXPECT_NE(r.err.find(file.string() + ": step 2 (move): field 'dy': 300 is out of range"), std::string::npos) << r.err;
    // Even the valid first step left no output, so the refusal came before the run began.
    EXPECT_EQ(r.out, "") << "nothing ran";

    const Result missing = Pointix({"run", (dir / "none.json").string()});
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("none.json: cannot be read"), std::string::npos) << missing.err;
}

// Hostile input files: refused with exit 2 naming the file and the field, and no
// temporary machine folder is left behind.
TEST_F(PointixCli, HostileInputExitsTwoAndLeavesNoMachineBehind) {
    // 100000 brackets opened and closed make well-formed JSON, so it has to be refused for its
    // depth and not for its syntax.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // This empty folder is given to each case as TMPDIR. Whatever a refused run leaves there can
    // then be seen.
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    // 1e400 follows the JSON grammar, but the largest double is about 1.8e308, so the number
    // cannot be held.
    const fs::path hugeNumber = Write("huge.json", R"({"steps": [{"do": "sleep", "ms": 1e400}]})");
    const fs::path deepScenario = Write("deep.json", R"({"steps": )" + deep + "}");
    const fs::path deepModels = Write("models.json", R"({"models": [{"class": "mouse", "number": )" + deep + "}]}");
    const fs::path hugeModels = Write("models2.json", R"({"models": [{"class": "mouse", "number": 1e400}]})");
    // The expected text begins with the file's full path. For the nested files it stops after the
    // first levels of the field's path, which leaves open how deep the reader goes before it gives
    // up.
    struct Case {
        const char* what;
        std::vector<std::string> args, env;
        std::string expected;
    } cases[] = {
        {"number beyond a double", {"run", hugeNumber.string()}, {}, hugeNumber.string() + ": field 'steps[0].ms': a number out of range"},
        {"nesting too deep", {"run", deepScenario.string()}, {}, deepScenario.string() + ": field 'steps[0][0]"},
        {"model database nested too deep", {"run"}, {"TESKPX_MODELS=" + deepModels.string()},
         deepModels.string() + ": field \"models[0].number[0]"},
        {"model number beyond a double", {"devices", Scenario("default.json")}, {"TESKPX_MODELS=" + hugeModels.string()},
         hugeModels.string() + ": field \"models[0].number\": a number out of range"},
    };
    // The cases are taken by non-const reference because the loop adds TMPDIR to each one's
    // environment before running it.
    for (Case& c : cases) {
        c.env.push_back("TMPDIR=" + tmp.string());
        const Result r = Pointix(c.args, c.env);
        EXPECT_EQ(r.code, 2) << c.what << ": " << r.err.substr(0, 300);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.what << ": " << r.err.substr(0, 300);
        // The message has to stay short although the file nests 100000 levels deep: neither the
        // input nor a full path through all levels may be echoed. The 300-character cuts do the
        // same for this test's own output.
        EXPECT_LT(r.err.size(), 1000u) << c.what;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.what << ": a machine folder was left behind";
    }
}

// A trace log the module cannot open, or cannot write for a full disk, is told of
// once, in words; the run itself goes on.
TEST_F(PointixCli, ATraceLogThatCannotBeUsedIsReportedOnce) {
    // The number of notes matters as much as their presence: a run writes many trace lines, and a
    // note for each would bury the report.
    auto notes = [](const std::string& err) {
        size_t count = 0;
        for (size_t at = err.find("trace log file cannot be used"); at != std::string::npos;
             at = err.find("trace log file cannot be used", at + 1))
            ++count;
        return count;
    };
    // The machine's own settings name a log in a folder that is not there.
    const std::string machine = (dir / "machine").string();
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\TESK";
    // These settings are stored in the machine itself, so the run below picks up the log file
    // without a --trace option.
    ASSERT_EQ(Pointix({"--prefix", machine, "reg", "set", key, "DebugFlags", "dword:3"}).code, 0);
    ASSERT_EQ(Pointix({"--prefix", machine, "reg", "set", key, "DebugLogFile", "string:C:\\missing\\trace.txt"}).code, 0);
    const Result missing = Pointix({"--prefix", machine, "run", Scenario("unknown-model.json")});
    // A log that cannot be opened does not affect the result, because the scenario's expectations
    // still hold.
    EXPECT_EQ(missing.code, 0) << missing.err;
    EXPECT_EQ(notes(missing.err), 1u) << missing.err;
    // Error 3 is the Windows code for a path that is not found. The message gives it together with
    // its meaning in words.
    EXPECT_NE(missing.err.find("cannot be opened: the folder does not exist (error 3)"), std::string::npos)
        << missing.err;

    // --trace on a file system without room: the file opens, its lines cannot be written.
    const fs::path small = dir / "small";
    fs::create_directories(small);
    // Mounting needs privileges that a test process often lacks. GTEST_SKIP returns from the test
    // at this point, when the missing-folder half above has already been checked.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    {
        // The inner block closes the filler file before pointix starts, so that buffered data is
        // written out and the disk is full by then.
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string chunk(4096, 'x');
        // The loop has no body: it writes until the stream reports an error. At 64k there is room
        // for at most 16 chunks of 4096 bytes.
        while (filler.write(chunk.data(), chunk.size())) {
        }
    }
    // The trace file lies on the full disk while the machine does not, so nothing but the trace
    // can run out of room.
    const Result full = Pointix({"run", Scenario("unknown-model.json"), "--trace", (small / "trace.txt").string()});
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(full.code, 0) << full.err;
    EXPECT_EQ(notes(full.err), 1u) << full.err;
    // Error 112 is the Windows code for a full disk, so this note differs from the one for a
    // missing folder.
    EXPECT_NE(full.err.find("cannot be written: the disk is full (error 112)"), std::string::npos) << full.err;
}

// A temporary machine on a full disk: pointix says the disk is full, and the folder it
// made goes again. Needs a small tmpfs; skipped where it cannot mount one.
TEST_F(PointixCli, AFullDiskIsReportedAndNoMachineIsLeftBehind) {
    const fs::path small = dir / "small";
    fs::create_directories(small);
    // The size is 256k, at most 64 chunks of the filler. The mount has to work before anything is
    // written, or the loop below would fill the real disk.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string chunk(4096, 'x');
        while (filler.write(chunk.data(), chunk.size())) {
        }
    }
    // With TMPDIR on the full disk and no --prefix, the temporary machine itself has to be made
    // where there is no room.
    const Result r = Pointix({"run", Scenario("unknown-model.json")}, {"TMPDIR=" + small.string()});
    std::vector<std::string> left;
    // The folder is listed before the unmount, since afterwards its contents can no longer be
    // seen. The filler belongs to the test and is left out.
    for (const auto& entry : fs::directory_iterator(small))
        if (entry.path().filename() != "filler") left.push_back(entry.path().string());
    ::umount2(small.c_str(), MNT_DETACH);
    // The machine could not start, which is exit code 3 and not the 1 of a failed expectation.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
    // The message after << is built just when the check fails. The list then has at least one
    // entry, so front() is valid.
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
}

TEST_F(PointixCli, BadCommandLinesExitTwoInWords) {
    // The cases are no command at all, an unknown command, an unknown option, and an option whose
    // value is missing at the end.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"fly"}, {"run", "--colour"}, {"reg", "get", "HKLM\\X", "--prefix"}}) {
        const Result r = Pointix(args);
        // The number of arguments identifies the case in a failure, since it differs in each: 0,
        // 1, 2 and 4. The first case has no word that could be printed.
        EXPECT_EQ(r.code, 2) << args.size();
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    }
    const Result help = Pointix({"run", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--json"), std::string::npos) << help.out;
}

TEST_F(PointixCli, TheViewerShowsTheRunsTraceLines) {
    const Result r = Pointix({"run", "--viewer", Scenario("unknown-model.json")});
    EXPECT_EQ(r.code, 0) << r.err;
    // The name comes from a trace line of the module and not from the report, so finding it in the
    // output shows that the viewer passed the line on.
    EXPECT_NE(r.out.find("MouseMainInit"), std::string::npos) << r.out.substr(0, 400);
}

TEST_F(PointixCli, JsonOutputParsesLineByLine) {
    const Result r = Pointix({"run", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::set<std::string> types;
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        nlohmann::json j;
        // The variable is declared before the macro because ASSERT_NO_THROW runs its statement in
        // a scope of its own. A line that is not JSON ends the test and is shown.
        ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line;
        // at() throws when the key is missing, so a line without a type fails the test.
        types.insert(j.at("type").get<std::string>());
        // The readable value and the raw number must belong together: button 3 down carries
        // 0x10003, which the output writes in decimal as 65539.
        if (j["type"] == "event" && j["value"] == "button 3 down") {
            EXPECT_EQ(j["data"], 0x10003);
        }
        if (j["type"] == "end") {
            EXPECT_EQ(j["passed"], true);
        }
    }
    // This also guards the checks inside the loop: if no end line were printed, its passed flag
    // would never have been looked at, and the missing type fails here.
    for (const char* type : {"begin", "device", "event", "request", "unknown-model", "expectation", "end"})
        EXPECT_TRUE(types.count(type)) << type;
}

TEST_F(PointixCli, DevicesListsTheTableAfterThePluggingSteps) {
    const Result r = Pointix({"devices", Scenario("default.json")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("device present"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("device present [ps2:display] "), std::string::npos) << r.out;
    // The command goes just far enough to plug the devices in and then prints the table, so no
    // step report may appear.
    EXPECT_EQ(r.out.find("step 1:"), std::string::npos) << "no step beyond the plugging ran";
    // Unlike run, devices has no default scenario to fall back on.
    EXPECT_EQ(Pointix({"devices"}).code, 2) << "the scenario is required";
}

TEST_F(PointixCli, RegistryCommandsRoundTripARegFile) {
    const std::string machine = (dir / "machine").string();
    // The text has the form of a real .reg file: lines end in CR LF and backslashes inside a
    // quoted value are doubled. Through the C++ literal each of them is written four times.
    const fs::path reg = Write("in.reg",
                               "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\TESK]\r\n"
                               "\"DebugLevel\"=dword:20000001\r\n"
                               "\"DebugLogFile\"=\"C:\\\\logs\\\\tesk.txt\"\r\n");
    EXPECT_EQ(Pointix({"reg", "import", reg.string(), "--prefix", machine}).code, 0) << "--prefix after the command";
    Result r = Pointix({"--prefix", machine, "reg", "get", "HKLM\\SOFTWARE\\Vantrel\\TESK", "DebugLevel"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The value is printed in hexadecimal as in the file and then in decimal: 0x20000001 is
    // 536870913.
    EXPECT_EQ(r.out, "dword:20000001 (536870913)\n");
    // The key is given by its long root name here and by HKLM above; both lead to the same key.
    r = Pointix({"--prefix", machine, "reg", "get", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\TESK", "DebugLogFile"});
    // The path comes back with single backslashes, so the doubling of the file format is removed
    // on import and not shown by get.
    EXPECT_EQ(r.out, "\"C:\\logs\\tesk.txt\"\n");

    // This value lies under HKCU, outside the key exported below, and serves to show that the
    // export keeps to its key.
    EXPECT_EQ(Pointix({"--prefix", machine, "reg", "set", "HKCU\\SOFTWARE\\Vantrel", "EsTesk", "dword:00000700"}).code, 0);
    // The prefix dword: asks for a number, and xyz is not one. The value is refused and not stored
    // as a string instead.
    EXPECT_EQ(Pointix({"--prefix", machine, "reg", "set", "HKCU\\SOFTWARE\\Vantrel", "Note", "dword:xyz"}).code, 2);
    const fs::path out = dir / "out.reg";
    ASSERT_EQ(Pointix({"--prefix", machine, "reg", "export", out.string(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel"}).code, 0);
    const std::string exported = Read(out);
    // The export was asked for the parent key, Vantrel, and the value lies in TESK beneath it, so
    // subkeys are included.
    EXPECT_NE(exported.find("\"DebugLevel\"=dword:20000001"), std::string::npos) << exported;
    EXPECT_EQ(exported.find("EsTesk"), std::string::npos) << "only the key asked for";

    // The exported file brings the same values onto another machine.
    const std::string other = (dir / "other").string();
    EXPECT_EQ(Pointix({"--prefix", other, "reg", "import", out.string()}).code, 0);
    r = Pointix({"--prefix", other, "reg", "get", "HKLM\\SOFTWARE\\Vantrel\\TESK", "DebugLevel"});
    EXPECT_EQ(r.out, "dword:20000001 (536870913)\n");

    // The read after the delete must exit with 1: the machine is there and the value is not.
    EXPECT_EQ(Pointix({"--prefix", other, "reg", "delete", "HKLM\\SOFTWARE\\Vantrel\\TESK", "DebugLevel"}).code, 0);
    r = Pointix({"--prefix", other, "reg", "get", "HKLM\\SOFTWARE\\Vantrel\\TESK", "DebugLevel"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no value \"DebugLevel\""), std::string::npos) << r.err;

    // A broken file changes nothing and says which line.
    const fs::path broken = Write("broken.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"A\"=dword:1\r\nnonsense\r\n");
    r = Pointix({"--prefix", other, "reg", "import", broken.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("line"), std::string::npos) << r.err;
    // The assignment of A stands before the broken line and is valid, yet it must not have been
    // stored. An import is therefore all or nothing.
    EXPECT_EQ(Pointix({"--prefix", other, "reg", "get", "HKLM\\X", "A"}).code, 1);

    // Without a named machine the registry commands refuse.
    r = Pointix({"reg", "get", "HKLM\\SOFTWARE"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--prefix"), std::string::npos) << r.err;
}

TEST_F(PointixCli, TraceSettingsTakeEffectInTheFollowingRun) {
    const std::string machine = (dir / "machine").string();
    // No viewer started by the module on an error line: it would outlive the test.
    ASSERT_EQ(Pointix({"--prefix", machine, "reg", "set", "HKCU\\SOFTWARE\\Vantrel", "EsTesk", "dword:00000700"}).code, 0);
    // Set as a user would: the log file on, in C:\trace\tesk.txt of the machine.
    ASSERT_EQ(Pointix({"--prefix", machine, "reg", "set", "HKLM\\SOFTWARE\\Vantrel\\TESK", "DebugFlags", "dword:00000002"}).code, 0);
    // A path without a type is stored as a string; the colon after the drive letter is not taken
    // for the end of a type name.
    ASSERT_EQ(Pointix({"--prefix", machine, "reg", "set", "HKLM\\SOFTWARE\\Vantrel\\TESK", "DebugLogFile", "C:\\tesk.txt"}).code, 0);
    const Result r = Pointix({"--prefix", machine, "run", Scenario("unknown-model.json")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // Drive C of the machine is the folder drive_c under its prefix, so C:\tesk.txt can be read
    // from outside once the run is over.
    const std::string log = Read(fs::path(machine) / "drive_c" / "tesk.txt");
    EXPECT_NE(log.find("MouseMainInit"), std::string::npos) << "log: " << log.substr(0, 400);

    // --trace does the same for one run, on a fresh machine.
    const fs::path file = dir / "run-trace.txt";
    // No prefix is given, so none of the settings stored above apply and the log comes from the
    // option alone.
    EXPECT_EQ(Pointix({"run", "--trace", file.string(), Scenario("unknown-model.json")}).code, 0);
    EXPECT_NE(Read(file).find("PointixScanDeviceNumber"), std::string::npos);
}

}  // namespace
