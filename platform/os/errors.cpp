/*
 * Turns a Windows error code into a short text for messages, looking up a phrase for common codes
 * and adding the number, so that codes without a phrase can still be told apart.
 */
#include <os/errors.h>

namespace os {
namespace {

// Returns a string literal, so the pointer stays valid, or nullptr for a code without a phrase,
// which ErrorText must check before building a string.
const char* Meaning(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: return "not found";
        case ERROR_PATH_NOT_FOUND: return "the folder does not exist";
        case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
        case ERROR_ACCESS_DENIED: return "access denied (no permission, or a read-only file system)";
        case ERROR_INVALID_HANDLE: return "invalid handle";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "out of memory";
        case ERROR_DISK_FULL: return "the disk is full";
        case ERROR_INVALID_PARAMETER: return "invalid parameter";
        case ERROR_INVALID_NAME: return "invalid name";
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return "it exists already";
        case ERROR_MOD_NOT_FOUND: return "the library was not found";
        case ERROR_TIMEOUT: return "timed out";
        case ERROR_NOT_SUPPORTED: return "not supported";
        case ERROR_GEN_FAILURE: return "the system call failed";
        default: return nullptr;
    }
}

}  // namespace

std::string ErrorText(DWORD code) {
    const char* meaning = Meaning(code);
    const std::string number = "error " + std::to_string(code);
    // Code 2 gives "not found (error 2)"; a code without a phrase gives just "error" and its
    // number.
    return meaning ? std::string(meaning) + " (" + number + ")" : number;
}

}  // namespace os
