/*
 * Keeps the table of scenario steps, finds an entry by name and words a hint for a name that is
 * slightly off. The table is built on the first call and never changes afterwards, so the pointers
 * that lookups hand out stay valid until static objects are destroyed at exit. Lookup wants the
 * exact spelling and case; the hint ignores case and ranks candidates by edit distance. The two
 * paths don't call each other: a caller whose lookup gave null passes the candidate names to the
 * hint itself.
 */
#include "steps.h"

#include <algorithm>
#include <cctype>

namespace pointix {

const std::vector<StepKind>& StepKinds() {
    // Entries are filled by position: name, action, required fields, optional fields, description.
    // Both field lists have the same type, so swapping them still compiles but changes what a step
    // demands: "expect-held" needs "request" and may also carry "count" and "timeoutMs".
    static const std::vector<StepKind> kinds{
        // Driver steps: through the simulated driver's scripting face.
        {"plug", Action::Plug, {"device"}, {}, "plug a device that was not plugged at the start"},
        {"unplug", Action::Unplug, {"device"}, {}, "unplug a corded mouse or a receiver (its mouse goes with it)"},
        {"pair", Action::Pair, {"device"}, {}, "pair a cordless mouse with its receiver"},
        {"unpair", Action::Unpair, {"device"}, {}, "take the receiver's mouse away"},
        {"press", Action::Press, {"device", "button"}, {}, "button down (1 to 16)"},
        {"release", Action::Release, {"device", "button"}, {}, "button up"},
        {"click", Action::Click, {"device", "button"}, {}, "button down and up"},
        {"move", Action::Move, {"device", "dx", "dy"}, {}, "a movement (each -128 to 127)"},
        {"wheel", Action::Wheel, {"device", "delta"}, {}, "wheel steps (-128 to 127)"},
        {"status", Action::Status, {"device", "bits"}, {}, "raise cordless status bits"},
        {"battery", Action::Battery, {"device", "value"}, {}, "a new battery reading, announced"},
        {"channel", Action::Channel, {"device", "value"}, {}, "a new radio channel, announced"},
        {"unique-id", Action::UniqueId, {"device", "value"}, {}, "change the unique id the driver reports"},
        {"driver", Action::Driver, {"present"}, {"announce"},
         "the driver's control device goes away or comes back (announce: with an interface arrival)"},
        // Driver faults: through the simulated driver's test face.
        {"driver-status", Action::DriverStatus, {"request", "status"}, {"function", "times"},
         "the driver answers this status to a request (and parameter function)"},
        {"driver-fail", Action::DriverFail, {"request"}, {"error", "times"},
         "the control call of a request fails with a Win32 error"},
        {"driver-hold", Action::DriverHold, {"request"}, {"boundMs"},
         "hold requests of this number until driver-release (each gives up after boundMs)"},
        {"driver-release", Action::DriverRelease, {"request"}, {}, "let held requests of this number go on"},
        {"driver-clear", Action::DriverClear, {}, {}, "end every driver fault and release every held request"},
        {"expect-held", Action::ExpectHeld, {"request"}, {"count", "timeoutMs"},
         "wait until this many requests of the number are held"},
        // Host steps: as the device manager or one of its clients.
        {"session", Action::Session, {"connected"}, {}, "the user session disconnects or comes back"},
        {"enumerate", Action::Enumerate, {}, {"timeoutMs"}, "ask the module for an enumeration pass and wait for it"},
        {"wait-enumeration", Action::WaitEnumeration, {}, {"timeoutMs"},
         "wait for a pass that started after the last driver or session step"},
        {"subscribe", Action::Subscribe, {"device", "event", "as"}, {"param", "flags", "status"},
         "subscribe a client to an event of the device"},
        {"unsubscribe", Action::Unsubscribe, {"subscription"}, {}, "close a subscription"},
        {"request", Action::Request, {"request"}, {"device", "fields", "words", "size", "as", "quiet", "background"},
         "a device-control request"},
        {"sleep", Action::Sleep, {"ms"}, {}, "wait (at most 60000 ms)"},
        // Expectations.
        {"expect-device", Action::ExpectDevice, {"device"}, {"fields", "timeoutMs"},
         "the module made a record for the device with these fields"},
        {"expect-gone", Action::ExpectGone, {"device"}, {"timeoutMs"}, "the device's record has gone"},
        {"expect-device-count", Action::ExpectDeviceCount, {"count"}, {"timeoutMs"}, "the host has that many records"},
        {"expect-event", Action::ExpectEvent, {"subscription"}, {"value", "data", "timeoutMs"},
         "the subscription received a matching value"},
        {"expect-no-event", Action::ExpectNoEvent, {"subscription"}, {"value", "data", "timeoutMs"},
         "nothing (matching) arrives within the time"},
        {"expect-request", Action::ExpectRequest, {"request"}, {"status", "values", "timeoutMs"},
         "the request answered this status and these values"},
        {"expect-unknown-model", Action::ExpectUnknownModel, {"model"}, {},
         "the module reported this driver model number as unknown"},
    };
    return kinds;
}

// Compares text, not pointers, and heeds case, so "Plug" doesn't find "plug". Null means no such
// step; the caller has to test for it.
const StepKind* FindStepKind(const std::string& name) {
    for (const StepKind& kind : StepKinds())
        if (name == kind.name) return &kind;
    return nullptr;
}

namespace {

std::string Lower(const std::string& text) {
    std::string out = text;
    // tolower is undefined for negative values other than EOF, which a signed char gives for bytes
    // above 127; hence the cast.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. The extra
    // row and column stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // In order: delete from a, insert from b, or replace, which is free when the
            // characters already match.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two crossed neighbours cost one edit instead of two replacements: "pulg" to "plug"
            // gives 1. The tests on i and j come first because the indexes reach back two places.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    // The distance table grows with the product of both lengths, so long words are turned away
    // before one is built.
    if (word.empty() || word.size() > 200) return {};
    const std::string lower = Lower(word);
    const std::string* best = nullptr;
    size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        const size_t d = Distance(lower, Lower(candidate));
        // Strictly less: on a tie the earlier candidate stays, so the order of the list decides.
        if (!best || d < bestDistance) {
            best = &candidate;
            bestDistance = d;
        }
    }
    // Near enough to be a slip: a third of the word's letters, at least 2.
    if (!best || bestDistance > std::max<size_t>(2, lower.size() / 3)) return {};
    // A 5-letter word may be 2 edits off, a 12-letter word 4. The candidate appears in its own
    // case, and the leading space lets a message take the text as it is.
    return " (did you mean '" + *best + "'?)";
}

}  // namespace pointix
