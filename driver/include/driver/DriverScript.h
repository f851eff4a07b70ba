// A text face of the simulated driver for scenarios and the command line: one command
// per line, for example "plug usb-receiver", "pair 0 cordless-8-button-mouse",
// "press 0 1", "status 0 battery,lock-request". Numbers may be decimal or 0x-hex.
#pragma once

#include <driver/MouseDriver.h>

#include <string>
#include <string_view>

namespace driver {

struct ScriptResult {
    bool ok = true;
    std::string message;  // the error, or what the command answered (a device number)
};

// Runs one line; empty lines and lines starting with '#' do nothing.
ScriptResult RunScriptLine(MouseDriver& driver, std::string_view line);
// Runs every line of a text in order and stops at the first error, naming its line.
ScriptResult RunScript(MouseDriver& driver, std::string_view text);
// The command list, one line each, for help texts.
std::string ScriptHelp();

}  // namespace driver
