// Bounded JSON reading for documents from outside.
#include "host/JsonInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <vector>

namespace teskpx::host {

using nlohmann::json;

namespace {

// Reads files and parses JSON so that a failure comes back as a value naming the place in the
// document. ParseJsonInput hooks a PathTracker into the parser's callback; the tracker follows
// containers, keys and values, so its state when the parser throws is the position of the error.
// The length limits here shorten only text shown in messages, not what is parsed.
constexpr size_t kMaxShownText = 40;
constexpr size_t kMaxShownPath = 80;
constexpr size_t kMaxLibraryMessage = 160;

// Thrown out of the parser callback to stop parsing at once; its own type keeps it apart from the
// library's exceptions.
struct TooDeep {};

// Where the parser is: per open container the key or the index being read.
class PathTracker {
public:
    explicit PathTracker(size_t maxDepth) : m_maxDepth(maxDepth) {}

    bool Event(json::parse_event_t event, const json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // Tested before the push, so with a limit of 2 the third "[" of "[[[" throws while the
            // path still reads "[0][0]", the place of the container refused.
            if (m_levels.size() >= m_maxDepth) throw TooDeep{};
            m_levels.push_back(Level{event == json::parse_event_t::array_start, 0, {}});
            break;
        case json::parse_event_t::key:
            if (!m_levels.empty()) m_levels.back().key = parsed.get<std::string>();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!m_levels.empty()) m_levels.pop_back();
            // The closed container was itself an element of the one now on top, so that one moves
            // on. In "[[1], x" the error at x is thus reported at "[1]".
            NextElement();
            break;
        case json::parse_event_t::value:
            NextElement();
            break;
        }
        // True tells the parser to keep the value; the tracker only watches.
        return true;
    }

    std::string Path() const {
        std::string path;
        // An object level with key "models", an array level at index 1 and an object level with
        // key "pid" give "models[1].pid". An object whose first key has not been read adds
        // nothing.
        for (const Level& level : m_levels) {
            if (level.array) {
                path += "[" + std::to_string(level.index) + "]";
            } else if (!level.key.empty()) {
                if (!path.empty()) path += ".";
                path += level.key.size() > kMaxShownText ? level.key.substr(0, kMaxShownText) + "..." : level.key;
            }
        }
        return path.size() > kMaxShownPath ? path.substr(0, kMaxShownPath) + "..." : path;
    }

private:
    struct Level {
        bool array;
        size_t index;
        std::string key;
    };

    void NextElement() {
        if (!m_levels.empty() && m_levels.back().array) ++m_levels.back().index;
    }

    size_t m_maxDepth;
    std::vector<Level> m_levels;
};

// The library's message without its "[json.exception...] " head, cut to a readable length.
std::string LibraryMessage(const json::exception& e) {
    std::string what = e.what();
    const size_t cut = what.find("] ");
    if (cut != std::string::npos) what = what.substr(cut + 2);
    if (what.size() > kMaxLibraryMessage) what = what.substr(0, kMaxLibraryMessage) + "...";
    return what;
}

}  // namespace

std::optional<JsonInputError> ParseJsonInput(const std::string& text, json& out, size_t maxDepth) {
    PathTracker tracker(maxDepth);
    const json::parser_callback_t callback = [&tracker](int, json::parse_event_t event, json& parsed) {
        return tracker.Event(event, parsed);
    };
    // A failed parse leaves null here, not the caller's earlier value.
    out = nullptr;
    try {
        out = json::parse(text, callback);
        return std::nullopt;
    } catch (const TooDeep&) {
        return JsonInputError{tracker.Path(), "nesting deeper than " + std::to_string(maxDepth) + " levels"};
    } catch (const json::out_of_range&) {
        // The only range error of the parser: a number beyond what a double holds (1e400).
        return JsonInputError{tracker.Path(), "a number out of range"};
    } catch (const json::exception& e) {
        return JsonInputError{tracker.Path(), "not valid JSON: " + LibraryMessage(e)};
    }
}

bool ReadInputFile(const std::string& path, std::string& text, std::string& error) {
    auto reason = [](int code) {
        std::string why = std::strerror(code);
        // Lower case lets the reason follow a colon within a sentence. The cast is needed because
        // tolower is undefined for negative char values.
        if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        return why;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    // Cleared only once the file is open: a failed open leaves the caller's text alone, while a
    // failed read leaves the part read so far.
    text.clear();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got == 0) break;
        // A signal interrupted the read before it got data, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Taken before close, which may overwrite errno.
            error = reason(errno);
            ::close(fd);
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

std::string DescribeJson(const json& value) {
    if (value.is_object()) return "an object of " + std::to_string(value.size()) + " fields";
    if (value.is_array()) return "a list of " + std::to_string(value.size()) + " values";
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // The cut counts bytes and may split a UTF-8 character; the replace handler then writes a
        // substitute where dump would otherwise throw.
        if (text.size() > kMaxShownText)
            return json(text.substr(0, kMaxShownText)).dump(-1, ' ', false, json::error_handler_t::replace) + "...";
    }
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace teskpx::host
