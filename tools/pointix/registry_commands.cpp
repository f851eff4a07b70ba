/*
 * Wires the `reg` subcommands into the command line and runs the chosen one against a simulated
 * machine. The parser fills a shared RegArgs, then the subcommand's callback opens the machine,
 * runs the command's body and stores its result as the exit code. The registry calls take no
 * machine argument, so the callback opens one before the body and keeps it until the body returns.
 * Exit codes are 0 for success, 1 when a registry call fails or a value is missing, and 2 when no
 * machine could be opened or the data text is refused.
 */
#include "registry_commands.h"

#include <os/machine.h>
#include <os/registry.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine.h"
#include "names.h"

namespace pointix {
namespace {

// One set of arguments serves all the subcommands, since a run executes just one of them. A field
// the command line leaves out stays empty. For value, that cannot tell "no name" from the empty
// name of the default value, so get and delete look at the option's count as well.
struct RegArgs {
    std::string key;
    std::string value;
    std::string data;
    std::string file;
};

// The registry needs a named machine: --prefix, else TESKPX_PREFIX. A command that only
// reads never makes one.
bool OpenNamedMachine(const std::string& prefix, bool reading, Machine& machine) {
    const std::string chosen = ChosenPrefix(prefix);
    if (chosen.empty()) {
        std::fprintf(stderr, "pointix reg: name the machine with --prefix FOLDER (or TESKPX_PREFIX)\n");
        return false;
    }
    std::string error;
    if (!(reading ? machine.OpenExisting(chosen, error) : machine.Open(chosen, error))) {
        std::fprintf(stderr, "pointix reg: %s\n", error.c_str());
        return false;
    }
    return true;
}

std::string Show(const os::RegistryValue& v) {
    // A REG_DWORD with other than four bytes falls through to the hex form instead of being read
    // past its end.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        // The low byte comes first: 02 00 00 00 prints as dword:00000002 (2). Each byte is widened
        // to an unsigned DWORD before its shift, so the top one cannot run into a sign bit.
        DWORD d = DWORD(v.data[0]) | DWORD(v.data[1]) << 8 | DWORD(v.data[2]) << 16 | DWORD(v.data[3]) << 24;
        char text[40];
        std::snprintf(text, sizeof text, "dword:%08x (%u)", d, d);
        return text;
    }
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        // The data of a registry string can include its terminator, so trailing zeros go before
        // the quotes are added.
        std::string s(v.data.begin(), v.data.end());
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return "\"" + s + "\"";
    }
    // Other types show their number and raw bytes, as in hex(3):01,ff. Empty data leaves nothing
    // after the colon.
    std::string text = "hex(" + std::to_string(v.type) + "):";
    for (size_t i = 0; i < v.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02x", i ? "," : "", v.data[i]);
        text += byte;
    }
    return text;
}

// The text built for an empty message is a temporary that lives until fprintf returns, so its
// c_str() is valid there. The result is 1 so that callers can pass it straight on as the exit
// code.
int Fail(const char* command, const os::RegistryStatus& status) {
    std::fprintf(stderr, "pointix reg %s: %s\n", command,
                 status.message.empty() ? ("error " + std::to_string(status.code)).c_str() : status.message.c_str());
    return 1;
}

// Without a value name: the key's values, as a .reg file writes them (its subkeys are
// left to export).
int ListValues(const RegArgs& a) {
    std::string text;
    const auto status = os::ExportRegistry(a.key, text);
    if (!status) return Fail("get", status);
    // The key's own line is the first one that starts with a bracket after a newline. A bracket in
    // the middle of a line does not match.
    const size_t first = text.find("\n[");
    const size_t body = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
    if (body == std::string::npos) return 0;
    // The values run from the end of the key line to the next bracketed line, which is the first
    // subkey, or to the end of the text.
    const size_t next = text.find("\n[", body);
    std::string values = text.substr(body + 1, next == std::string::npos ? std::string::npos : next - body - 1);
    std::string out;
    // Carriage returns are dropped and newlines at the end trimmed, so printf adds the only final
    // newline. A key without values prints nothing and still succeeds.
    for (char c : values)
        if (c != '\r') out += c;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (!out.empty()) std::printf("%s\n", out.c_str());
    return 0;
}

int Get(const RegArgs& a, bool named) {
    if (!named) return ListValues(a);
    auto v = os::GetRegistryValue(a.key, a.value);
    if (!v) {
        std::fprintf(stderr, "pointix reg get: no value %s%s%s\n", a.value.empty() ? "(default)" : ("\"" + a.value + "\"").c_str(),
                     " under ", a.key.c_str());
        return 1;
    }
    std::printf("%s\n", Show(*v).c_str());
    return 0;
}

int Set(const RegArgs& a) {
    os::RegistryStatus status;
    if (a.data.rfind("dword:", 0) == 0) {
        // As in .reg files: eight hex digits; 0x-hex or decimal after "dword:" also do.
        const std::string digits = a.data.substr(6);
        // Stays empty for malformed digits, which the check below refuses. Without a 0x prefix the
        // digits are read as hex, so dword:10 and dword:0x10 both store 16. The length and
        // character tests come before stoull, so it cannot throw here.
        std::optional<uint64_t> n;
        if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) n = ParseNumber(digits);
        else if (!digits.empty() && digits.size() <= 8 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
            n = std::stoull(digits, nullptr, 16);
        if (!n || *n > 0xFFFFFFFFull) {
            std::fprintf(stderr, "pointix reg set: '%s' is not a dword (dword:00000002)\n", a.data.c_str());
            return 2;
        }
        status = os::SetRegistryDword(a.key, a.value, DWORD(*n));
    } else if (a.data.rfind("string:", 0) == 0) {
        // The prefix is cut off: string:5 stores the text 5, where a bare 5 is refused.
        status = os::SetRegistryString(a.key, a.value, a.data.substr(7));
    } else if (ParseNumber(a.data)) {
        // A bare number could mean either type: the user says which.
        std::fprintf(stderr, "pointix reg set: '%s' is a number: write dword:%08llx for a DWORD, or string:%s for text\n",
                     a.data.c_str(), static_cast<unsigned long long>(*ParseNumber(a.data) & 0xFFFFFFFFull), a.data.c_str());
        // Nothing has been written at this point. For the data 2, the message offers
        // dword:00000002 or string:2.
        return 2;
    } else {
        status = os::SetRegistryString(a.key, a.value, a.data);
    }
    return status ? 0 : Fail("set", status);
}

// wholeKey comes from whether a value name was given, not from the name being empty. Testing for
// an empty name instead would delete the whole key when the user asked for its default value.
int Delete(const RegArgs& a, bool wholeKey) {
    const auto status = wholeKey ? os::DeleteRegistryKey(a.key) : os::DeleteRegistryValue(a.key, a.value);
    return status ? 0 : Fail("delete", status);
}

}  // namespace

void AddRegistryCommands(CLI::App& app, std::string& prefix, int& exitCode) {
    CLI::App* reg = app.add_subcommand("reg", "Read and change the simulated machine's registry (needs --prefix or TESKPX_PREFIX)");
    reg->require_subcommand(1);
    // The callbacks outlive this function, so each holds a share of the arguments. prefix and
    // exitCode are captured by reference and must stay alive until parsing is over.
    auto args = std::make_shared<RegArgs>();
    // Wraps a body in the steps the commands share. The machine is opened inside the callback
    // because prefix is not filled in yet while the commands are being added. If opening fails,
    // the body is skipped. reading defaults to false, so a new command that only reads must pass
    // true.
    auto run = [&prefix, &exitCode](auto&& body, bool reading = false) {
        return [&prefix, &exitCode, body, reading] {
            Machine machine;
            exitCode = OpenNamedMachine(prefix, reading, machine) ? body() : 2;
        };
    };
    const char* keyHelp = "key path, as HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\TESK or HKLM\\...";

    CLI::App* get = reg->add_subcommand("get", "Print a value, or every value of the KEY");
    get->add_option("key", args->key, keyHelp)->type_name("KEY")->required();
    get->add_option("value", args->value, "value name (\"\" for the default value; none: every value)");
    get->callback(run([args, get] { return Get(*args, get->count("value") > 0); }, true));

    CLI::App* set = reg->add_subcommand("set", "Set a value: dword:0000000N or a string");
    set->add_option("key", args->key, keyHelp)->type_name("KEY")->required();
    set->add_option("value", args->value, "value name (\"\" for the default value)")->required();
    set->add_option("data", args->data, "dword:00000002 (hex, as in .reg files), string:TEXT, or text that is not a number")
        ->required();
    set->callback(run([args] { return Set(*args); }));

    CLI::App* del = reg->add_subcommand("delete", "Delete a value, or the key with all below it");
    del->add_option("key", args->key, keyHelp)->type_name("KEY")->required();
    del->add_option("value", args->value, "value name; without it the whole key goes");
    del->callback(run([args, del] { return Delete(*args, del->count("value") == 0); }));

    CLI::App* imp = reg->add_subcommand("import", "Import a .reg FILE (all of it or nothing; - reads standard input)");
    imp->add_option("file", args->file, ".reg FILE, or - for standard input")->type_name("FILE")->required();
    imp->callback(run([args] {
        if (args->file != "-") {
            const auto status = os::ImportRegistryFile(args->file);
            return status ? 0 : Fail("import", status);
        }
        std::string text;
        char buffer[4096];
        // Collects standard input to its end first, since ImportRegistry takes the whole text in
        // one call.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
        const auto status = os::ImportRegistry(text);
        return status ? 0 : Fail("import", status);
    }));

    CLI::App* exp = reg->add_subcommand("export", "Export a key (or everything) as a .reg FILE (- writes standard output)");
    exp->add_option("file", args->file, ".reg FILE to write, or - for standard output")->type_name("FILE")->required();
    exp->add_option("key", args->key, "KEY to export (none: every root)")->type_name("KEY");
    exp->callback(run([args] {
        if (args->file != "-") {
            const auto status = os::ExportRegistryFile(args->key, args->file);
            return status ? 0 : Fail("export", status);
        }
        std::string text;
        const auto status = os::ExportRegistry(args->key, text);
        if (!status) return Fail("export", status);
        // Written by length and with no newline added, so the output is exactly the exported text.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }, true));
}

}  // namespace pointix
