// The test face of the simulated mouse driver: injected faults, the request log and the
// queue of expected requests.
#include <driver/MouseDriver.h>

#include <os/termination.h>

#include <algorithm>
#include <thread>
#include <sstream>

namespace driver {

// A count of zero queues no rule. kForever is -1, so it passes this check and is stored as it
// stands.
void MouseDriver::AnswerStatus(ULONG request, LONG status, std::optional<ULONG> function, int times) {
    if (times == 0) return;
    std::lock_guard lock(mutex_);
    statusRules_.push_back(StatusRule{request, function, status, times});
}

void MouseDriver::FailCall(ULONG request, DWORD error, int times) {
    if (times == 0) return;
    std::lock_guard lock(mutex_);
    // ERROR_SUCCESS would mean that the call did not fail, so it is replaced by ERROR_GEN_FAILURE.
    callRules_.push_back(CallRule{request, error == ERROR_SUCCESS ? DWORD(ERROR_GEN_FAILURE) : error, times});
}

void MouseDriver::Block(ULONG request, std::chrono::milliseconds bound, std::optional<ULONG> deviceNumber) {
    std::lock_guard lock(mutex_);
    // Reuses an entry that was released but still has held requests, keeping its generation and
    // held count. A rule without a device number has 0 in the high half of its key and one for
    // device 0 has 1, so the two exist side by side.
    BlockRule& rule = blocks_[BlockKey(request, deviceNumber)];
    rule.bound = bound;
    rule.active = true;
}

void MouseDriver::Release(ULONG request, std::optional<ULONG> deviceNumber) {
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(BlockKey(request, deviceNumber));
    if (it == blocks_.end()) return;
    // Held requests see the new generation and go on; the rule itself ends.
    ++it->second.generation;
    it->second.active = false;
    // While requests are still held the entry must stay, because they read the generation from it
    // and count themselves out. The last one erases it in WaitIfBlocked.
    if (it->second.held == 0) blocks_.erase(it);
    changed_.notify_all();
}

// Called with the lock held and returns with it held, but gives it up in between, so anything the
// caller looked up in the driver's state before may have changed. Running into the bound returns
// just as a release does.
void MouseDriver::WaitIfBlocked(Lock& lock, ULONG request, std::optional<ULONG> deviceNumber) {
    const uint64_t key = BlockKey(request, deviceNumber);
    auto it = blocks_.find(key);
    if (it == blocks_.end() || !it->second.active) return;
    // Remembering the generation separates old holds from new ones. A request held at generation 0
    // leaves once Release makes it 1, even if Block has already made the rule active again.
    const uint64_t generation = it->second.generation;
    const auto deadline = std::chrono::steady_clock::now() + it->second.bound;
    ++it->second.held;
    changed_.notify_all();
    // Held without the lock and without a condition variable: a thread terminated here
    // (the system may cut this wait short) leaves nothing behind that others wait for.
    auto released = [&] {
        auto b = blocks_.find(key);
        return b == blocks_.end() || b->second.generation != generation;
    };
    while (!released() && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        {
            // This scope ends before the lock is taken again, so a thread ended inside it does not
            // own the mutex.
            os::TerminationAllowed cancelable;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lock.lock();
    }
    auto b = blocks_.find(key);
    // After a timeout the rule is still active and stays for later requests; only a released rule
    // goes with its last held request.
    if (b != blocks_.end() && --b->second.held == 0 && !b->second.active) blocks_.erase(b);
}

// Returns false on timeout. The key must be the one given to Block: requests held by a rule for
// one device are not counted when no device number is passed.
bool MouseDriver::WaitBlocked(ULONG request, size_t count, std::chrono::milliseconds timeout,
                              std::optional<ULONG> deviceNumber) const {
    Lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = blocks_.find(BlockKey(request, deviceNumber));
        return it != blocks_.end() && it->second.held >= count;
    });
}

void MouseDriver::ClearFaults() {
    std::lock_guard lock(mutex_);
    statusRules_.clear();
    callRules_.clear();
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        ++it->second.generation;
        it->second.active = false;
        it = it->second.held == 0 ? blocks_.erase(it) : std::next(it);
    }
    changed_.notify_all();
}

std::vector<LoggedRequest> MouseDriver::Log() const {
    std::lock_guard lock(mutex_);
    return std::vector<LoggedRequest>(log_.begin(), log_.end());
}

// The caller holds the mutex. Entry 65537 pushes out the first one, which lives on only in the
// dropped counts that Count adds to the entries still kept.
void MouseDriver::LogLocked(const LoggedRequest& entry) {
    log_.push_back(entry);
    if (log_.size() <= kLogKept) return;
    const LoggedRequest& oldest = log_.front();
    ++logDropped_;
    ++droppedRequests_[oldest.request];
    if (oldest.function) ++droppedFunctions_[{oldest.request, *oldest.function}];
    log_.pop_front();
}

size_t MouseDriver::Count(ULONG request) const {
    std::lock_guard lock(mutex_);
    auto dropped = droppedRequests_.find(request);
    return (dropped == droppedRequests_.end() ? 0 : dropped->second) +
           size_t(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) { return r.request == request; }));
}

size_t MouseDriver::Count(ULONG request, ULONG function) const {
    std::lock_guard lock(mutex_);
    auto dropped = droppedFunctions_.find({request, function});
    return (dropped == droppedFunctions_.end() ? 0 : dropped->second) +
           size_t(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) {
               // An empty function never equals a number, so requests logged without one are not
               // counted here.
               return r.request == request && r.function == function;
           }));
}

void MouseDriver::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
    logDropped_ = 0;
    droppedRequests_.clear();
    droppedFunctions_.clear();
}

size_t MouseDriver::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return openHandles_;
}

std::string MouseDriver::Describe(const LoggedRequest& r) {
    std::ostringstream s;
    if (r.request == ULONG(-1))
        s << "code 0x" << std::hex << r.code << std::dec;
    else
        s << r.request;
    if (r.function) s << " fn " << *r.function;
    if (r.deviceNumber) s << " dev " << *r.deviceNumber;
    s << " size " << r.inSize;
    // The second size appears only when it differs, for example "size 16/8".
    if (r.outSize != r.inSize) s << "/" << r.outSize;
    if (r.callError != 0)
        s << " -> call failed " << r.callError;
    else
        s << " -> " << r.status;
    return s.str();
}

namespace {

std::string DescribeExpected(const ExpectedRequest& e) {
    std::ostringstream s;
    s << e.request;
    if (e.function) s << " fn " << *e.function;
    if (e.deviceNumber) s << " dev " << *e.deviceNumber;
    if (e.size) s << " size " << *e.size;
    if (e.answer) s << " answering " << *e.answer;
    return s.str();
}

std::string Where(const MouseDriver::CallSite& where) {
    return std::string(where.file) + ":" + std::to_string(where.line);
}

}  // namespace

void MouseDriver::Expect(const ExpectedRequest& expected, CallSite where) {
    std::lock_guard lock(mutex_);
    expected_.push_back(Expectation{expected, where});
}

// The caller holds the mutex. An empty result means no expectation was queued, the request did not
// match, or the expectation sets no answer.
std::optional<LONG> MouseDriver::CheckExpectationLocked(const LoggedRequest& r) {
    if (expected_.empty()) return std::nullopt;
    Expectation e = expected_.front();
    // The expectation is used up even on a mismatch, so one surplus request shifts every later
    // comparison by one.
    expected_.pop_front();
    const auto& x = e.expected;
    // Fields left open match anything; a given size must equal both the input and the output size.
    const bool match = x.request == r.request && (!x.function || x.function == r.function) &&
                       (!x.size || (*x.size == r.inSize && *x.size == r.outSize)) &&
                       (!x.deviceNumber || x.deviceNumber == r.deviceNumber);
    if (!match) {
        // The number is that of the next log entry, in the numbering of SequenceLocked: with 2
        // dropped and 3 kept it is 6.
        mismatches_.push_back(Where(e.where) + ": expected request " + DescribeExpected(x) + ", got " +
                              Describe(r) + " (request " + std::to_string(logDropped_ + log_.size() + 1) + ")");
        return std::nullopt;
    }
    return x.answer;
}

std::string MouseDriver::SequenceLocked() const {
    std::string s;
    if (logDropped_) s += "  (" + std::to_string(logDropped_) + " earlier requests no longer kept)\n";
    for (size_t i = 0; i < log_.size(); ++i)
        s += "  " + std::to_string(logDropped_ + i + 1) + ": " + Describe(log_[i]) + "\n";
    return s.empty() ? "  (no requests)\n" : s;
}

std::string MouseDriver::VerifyExpectations() {
    std::lock_guard lock(mutex_);
    std::string report;
    for (const auto& m : mismatches_) report += m + "\n";
    for (const auto& e : expected_)
        report += Where(e.where) + ": expected request " + DescribeExpected(e.expected) + " never came\n";
    if (!report.empty()) report += "requests that came:\n" + SequenceLocked();
    // Both lists start afresh for the next check, but the log stays, so a later report still shows
    // earlier requests until ClearLog.
    mismatches_.clear();
    expected_.clear();
    return report;
}

}  // namespace driver
