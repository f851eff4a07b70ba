// Runs the built pointix (and VantEscp) as a user runs them, stdout and stderr apart.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pointix_cli {

namespace fs = std::filesystem;

// Runs a program through the shell inside a temporary directory made for each test, and returns
// its exit code with the two output streams kept apart. Program turns the arguments into one
// quoted command line, sends stdout and stderr to files in that directory and reads them back into
// a Result. The directory has to exist first, so SetUp stops the test when it cannot be made.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string Quote(const std::string& arg) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the text is closed, \' added and
    // the quotes reopened: it's becomes 'it'\''s'.
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class PointixCli : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/pointix-cli-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs pointix with these arguments; stdout and stderr apart. `env` are VAR=VALUE
    // settings for it (TESKPX_PREFIX is never inherited from the test).
    Result Pointix(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return Program(POINTIX_PROGRAM, args, env);
    }
    Result Viewer(const std::vector<std::string>& args) { return Program(VANTESCP_PROGRAM, args, {}); }

    Result Program(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
        // The variable is dropped before the settings in `env` are applied, so a test can still
        // set it itself.
        std::string command = "env -u TESKPX_PREFIX";
        for (const std::string& e : env) command += " " + Quote(e);
        command += " " + Quote(program);
        for (const std::string& a : args) command += " " + Quote(a);
        const fs::path out = dir / "out.txt", err = dir / "err.txt";
        // With /dev/null as input, a program that reads stdin meets end of file instead of
        // waiting.
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
        const int status = std::system(command.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Read(out);
        r.err = Read(err);
        return r;
    }

    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    static std::string Scenario(const std::string& name) { return std::string(POINTIX_SCENARIOS) + "/" + name; }

    fs::path dir;
};

}  // namespace pointix_cli
