// Log file: header and line format, first and later users of the file, saved
// copies, appending, unopenable paths and the bounded wait for the file mutex.
#include <os/syscalls.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "EsClient.h"
#include "ring_reader.h"
#include "support/child_process.h"
#include "trace_test_util.h"

namespace teskpx::test {
namespace {

// Binary mode keeps each "\r\n" as it stands on disk, which the exact comparisons below need. A
// file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const std::string& posixPath) {
    std::ifstream in(posixPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole file. The stream's destructor flushes and closes it, so the text is on disk
// before the trace core opens the same path. The folder must exist already, hence the calls come
// after UseLogFile.
void WriteAll(const std::string& posixPath, const std::string& text) {
    std::ofstream out(posixPath, std::ios::binary | std::ios::trunc);
    out << text;
}

// Matches text against a pattern in which '#' stands for one digit and '%' for one or
// more digits; every other character stands for itself.
bool Matches(const std::string& text, const std::string& pattern) {
    // t walks the text while p walks the pattern; t moves further than p only where '%' takes
    // several digits.
    size_t t = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        char c = pattern[p];
        if (c == '#' || c == '%') {
            // The cast matters because isdigit is undefined for negative values, which a plain
            // char can hold.
            if (t >= text.size() || !isdigit(static_cast<unsigned char>(text[t]))) return false;
            ++t;
            // '%' takes the whole run of digits and never gives one back, so it must not be
            // followed by '#' or a digit: "%5" fails on "125".
            if (c == '%')
                while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) ++t;
        } else {
            if (t >= text.size() || text[t] != c) return false;
            ++t;
        }
    }
    // Text left over after the pattern is a mismatch, so a match also proves that the file holds
    // nothing else.
    return t == text.size();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The level is passed as text because the tests expect either the default "FFFDECFF" or another
// host's value. Its digits and those of the flags stand for themselves in Matches; only the date
// and time are left open.
std::string HeaderPattern(DWORD flags, const std::string& level) {
    char buffer[512];
    snprintf(buffer, sizeof(buffer),
             "\r\nLogFile started on ##/##/#### at ##:##:## - g_dwDebugFlags:0x%X - g_dwDebugLevel:%s\r\n\r\n",
             flags, level.c_str());
    return buffer;
}

// The thread id is written at least four digits wide, as the trace core heads its lines.
std::string LinePattern(const std::string& tail) {
    char tid[16];
    snprintf(tid, sizeof(tid), "%04u", static_cast<unsigned>(GetCurrentThreadId()));
    // The process and thread ids are those of the caller, so the pattern fits only lines traced by
    // the thread that builds it. The tail must hold no '#' or '%', which Matches would take for
    // digits.
    return "##:##:##.### [" + std::to_string(GetCurrentProcessId()) + "] TESKPX <" + tid + "> " + tail + "\r\n";
}

// The tests share one order: settings go into the registry, TraceInit reads them, and the first
// traced line opens the file. Old content has to be written before that line to count as an
// earlier log.
class TraceLogFileTest : public TraceTest {
protected:
    // Log-file settings for this test: flags and a file on drive C named after the test.
    void UseLogFile(DWORD flags) {
        // The test's own name keeps the tests from seeing each other's logs.
        m_windowsPath = std::string("C:\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        m_posixPath = os::ToPosixPath(m_windowsPath);
        std::filesystem::create_directories(std::filesystem::path(m_posixPath).parent_path());
        SetDwordValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugFlags", flags);
        SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", m_windowsPath);
        // Lines go to the log file only: no error starts the debug viewer from a test.
        SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, 0);
    }
    // Reads the file afresh on each call and without closing the log, so the tests rely on a line
    // being in the file when its trace call returns.
    std::string Contents() { return ReadAll(m_posixPath); }

    // The same file under two names: this one goes into the registry, the other is for the
    // standard library's file calls.
    std::string m_windowsPath;
    std::string m_posixPath;
};

TEST_F(TraceLogFileTest, FirstUserStartsANewFileWithHeader) {
    // Bit 0x2 turns the log file on. Without 0x4 (append) or 0x8 (save), the old content is
    // expected to be gone.
    UseLogFile(0x2);
    WriteAll(m_posixPath, "old content\r\n");
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("WndFlushWorkItem");
    // The text carries neither a function name nor a line end; the expected line shows that both
    // are added, with the name taken from TraceSetFunction.
    TraceError("Failed to get FIFO mutex");
    EXPECT_TRUE(Matches(Contents(), HeaderPattern(0x2, "FFFDECFF") +
                                        LinePattern("<error> WndFlushWorkItem - Failed to get FIFO mutex")))
        << Contents();
}

// The texts of the entries in the viewer's ring, oldest first, read as the viewer reads
// them (which empties the ring).
std::vector<std::string> RingTexts(tEsSharedArea* area) {
    std::vector<std::string> texts;
    vantescp::RingReader reader(area);
    vantescp::Entry entry;
    // Any status other than Read ends the loop and the problem text is dropped, so an unreadable
    // entry shows up as a list that is too short.
    std::string problem;
    while (reader.Next(&entry, &problem) == vantescp::ReadStatus::Read) texts.emplace_back(entry.text);
    return texts;
}

// A line goes into the viewer's ring and then into the log file from the same buffer:
// the ring's cut at 249 characters (and its check byte) must not reach the file.
TEST_F(TraceLogFileTest, LinesCutForTheViewerReachTheFileWhole) {
    UseLogFile(0x2);
    // Has to follow UseLogFile, which sets the same value to 0 and would keep these lines out of
    // the ring.
    SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, TRACE_ROUTE_VIEWER_OTHER);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    const std::string prefix = Head() + "Long - ";
    std::vector<std::string> lines;  // without their line feed
    // The lengths count the line feed. With a limit of 249, the first three lines fit, 250 loses
    // only its line feed, and 251 loses the final 'y' as well.
    for (size_t length : {247u, 248u, 249u, 250u, 251u, 300u}) {
        // One character is left for the line feed in the format: prefix, body and "\n" together
        // give exactly length.
        std::string body(length - prefix.size() - 1, 'x');
        body.back() = 'y';
        TraceSetFunction("Long");
        TracePrint(TRACE_LEVEL_MODULE, "Long - %s\n", body.c_str());
        lines.push_back(prefix + body);
    }
    tEsSharedArea* area = EsGetSharedArea();
    ASSERT_NE(area, nullptr);
    std::vector<std::string> texts = RingTexts(area);
    ASSERT_GE(texts.size(), lines.size());
    // The ring may hold older entries, so only the newest six are kept. The size check above keeps
    // the iterator from running before the start of the vector.
    texts.erase(texts.begin(), texts.end() - static_cast<std::ptrdiff_t>(lines.size()));
    const std::string contents = Contents();
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].size() + 1);
        // The file has the full line and "\r\n" where the traced text had a lone "\n". The leading
        // "] " ties the match to the start of the line's head, right after the process id.
        EXPECT_NE(contents.find("] " + lines[i] + "\r\n"), std::string::npos);
        EXPECT_EQ(texts[i], (lines[i] + "\n").substr(0, ES_MAX_TEXT - 1));
    }
    EsResetClientState();
}

TEST_F(TraceLogFileTest, HeaderShowsTheHostDebugLevelOnceKnown) {
    UseLogFile(0x2);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    volatile DWORD hostLevel = 0xABC;
    // Must come before the first traced line, since that line opens the file and writes the header
    // with the level known by then.
    TraceSetSharedDebugLevel(&hostLevel);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - line\n");
    EXPECT_NE(Contents().find("g_dwDebugLevel:ABC\r\n"), std::string::npos) << Contents();
    // The trace core was given the address of a local variable; it must let go of it before the
    // variable goes out of scope.
    TraceSetSharedDebugLevel(nullptr);
}

TEST_F(TraceLogFileTest, AppendFlagKeepsTheFileAndWritesNoHeader) {
    // 0x6 is 0x2 for the log file plus 0x4 for appending. The match covers the whole file, so a
    // header anywhere would fail it.
    UseLogFile(0x6);
    WriteAll(m_posixPath, "previous\r\n");
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - appended\n");
    EXPECT_TRUE(Matches(Contents(), "previous\r\n" + LinePattern("Fn - appended"))) << Contents();
}

TEST_F(TraceLogFileTest, SaveFlagMovesTheOldFileToATimeStampedName) {
    // 0xA is 0x2 for the log file plus 0x8 for saving the old one.
    UseLogFile(0xA);
    WriteAll(m_posixPath, "previous\r\n");
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - new file\n");
    EXPECT_TRUE(Matches(Contents(), HeaderPattern(0xA, "FFFDECFF") + LinePattern("Fn - new file"))) << Contents();

    std::filesystem::path file(m_posixPath);
    // The stamp follows the complete file name, extension included, and a second ".txt" closes it:
    // "name.txt-##-##-####-##-##-##.txt".
    std::string savedName = file.filename().string() + "-##-##-####-##-##-##.txt";
    int saved = 0;
    // Logs of other tests can lie in the same folder. Matching the entire name picks out this
    // test's copies and skips the new log itself.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (Matches(entry.path().filename().string(), savedName)) {
            ++saved;
            EXPECT_EQ(ReadAll(entry.path().string()), "previous\r\n");
        }
    }
    EXPECT_EQ(saved, 1);
}

TEST_F(TraceLogFileTest, SaveFlagWithoutOldFileStillStartsTheFile) {
    UseLogFile(0xA);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - first\n");
    // With nothing to move aside, the save step must not keep the log from being started; one
    // header shows a normal first use.
    EXPECT_EQ(Count(Contents(), "LogFile started on"), 1u);
}

TEST_F(TraceLogFileTest, NoFileWithoutTheLogFlag) {
    // 0x1 lacks bit 0x2, so the configured path alone must not create a file.
    UseLogFile(0x1);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - line\n");
    EXPECT_FALSE(std::filesystem::exists(m_posixPath));
}

TEST_F(TraceLogFileTest, LaterUserInThisProcessAppendsWithoutHeader) {
    UseLogFile(0x2);
    WriteAll(m_posixPath, "first user's lines\r\n");
    // Another module of this process opened the mutex first.
    HANDLE other = CreateMutexA(nullptr, FALSE, TRACE_LOG_MUTEX_NAME);
    // The handle stays open until the line is written. A named mutex disappears with its last
    // handle, and the trace core would then count as first user and replace the file.
    ASSERT_NE(other, nullptr);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - second user\n");
    EXPECT_TRUE(Matches(Contents(), "first user's lines\r\n" + LinePattern("Fn - second user"))) << Contents();
    CloseHandle(other);
}

// Runs in the process started by StartChild. It writes no settings of its own and depends on those
// the parent stored; its return value is what WaitChild hands back.
TESKPX_CHILD(trace_log_line) {
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Child");
    TracePrint(0x1, "Child - from the second process\n");
    return 0;
}

TEST_F(TraceLogFileTest, SecondProcessAppendsWithoutHeader) {
    UseLogFile(0x2);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Parent");
    TracePrint(0x1, "Parent - before\n");
    HANDLE child = StartChild("trace_log_line");
    ASSERT_NE(child, nullptr);
    // Waiting for the child before the next line fixes the order of the three lines, which the
    // position checks below rely on.
    ASSERT_EQ(WaitChild(child), 0);
    TracePrint(0x1, "Parent - after\n");

    std::string text = Contents();
    EXPECT_EQ(Count(text, "LogFile started on"), 1u) << text;
    size_t before = text.find("Parent - before");
    size_t child_line = text.find("Child - from the second process");
    size_t after = text.find("Parent - after");
    ASSERT_NE(before, std::string::npos) << text;
    ASSERT_NE(child_line, std::string::npos) << text;
    ASSERT_NE(after, std::string::npos) << text;
    EXPECT_LT(before, child_line);
    EXPECT_LT(child_line, after);
    std::string own = "[" + std::to_string(GetCurrentProcessId()) + "] TESKPX <";
    EXPECT_EQ(Count(text, own), 2u) << "the child's line carries its own process id";
}

TEST_F(TraceLogFileTest, UnopenablePathDropsTheLineAndRetriesAtTheNext) {
    // UseLogFile is not used here because it would create the parent folder, and the first open
    // has to fail.
    m_windowsPath = "C:\\not-yet\\retry.txt";
    m_posixPath = os::ToPosixPath(m_windowsPath);
    SetDwordValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugFlags", 0x2);
    SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", m_windowsPath);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - dropped\n");
    EXPECT_FALSE(std::filesystem::exists(m_posixPath));

    ASSERT_TRUE(CreateDirectoryA("C:\\not-yet", nullptr));
    TracePrint(0x1, "Fn - kept\n");
    // The retry appends: the mutex is already held, so this module is no longer its first user.
    EXPECT_TRUE(Matches(Contents(), LinePattern("Fn - kept"))) << Contents();
}

// A log that cannot be opened or written is told of once on the debugger's output (the
// tools show it); its lines are still dropped and later lines still try.
TEST_F(TraceLogFileTest, ALogThatCannotBeUsedIsToldOfOnce) {
    // Collects the notes anew at each call, so the same lambda serves both halves of the test.
    auto notes = [this] {
        std::vector<std::string> found;
        for (const std::string& line : m_debug.Lines())
            if (line.find(TRACE_LOG_FAILURE_NOTE) != std::string::npos) found.push_back(line);
        return found;
    };
    SetDwordValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugFlags", 0x2);
    SetStringValue(HKEY_LOCAL_MACHINE, TRACE_SETTINGS_KEY, "DebugLogFile", "C:\\no-such-folder\\log.txt");
    SetDwordValue(HKEY_CURRENT_USER, TRACE_ROUTING_KEY, TRACE_ROUTING_VALUE, 0);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - first\n");
    TracePrint(0x1, "Fn - second\n");
    ASSERT_EQ(notes().size(), 1u);
    // Error 3 is the Windows code for a path that was not found: the folder is missing, not just
    // the file.
    EXPECT_EQ(notes()[0], "TESKPX: " TRACE_LOG_FAILURE_NOTE ": \"C:\\no-such-folder\\log.txt\" cannot be opened "
                          "(error 3); its lines are dropped\n");

    // A full disk while writing: also one note.
    TraceResetState();
    // Removes the note from the first half, so that the count below covers only the write
    // failures.
    m_debug.Clear();
    UseLogFile(0x2);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    // The file has to be open before writes are made to fail; otherwise the header would be hit as
    // well.
    TracePrint(0x1, "Fn - opens the file\n");
    {
        // The failure is confined to this block. ENOSPC is reported as Windows error 112, disk
        // full.
        os::ScopedSysCallFailure full(os::SysCall::Write, 1, ENOSPC);
        TracePrint(0x1, "Fn - lost\n");
    }
    {
        os::ScopedSysCallFailure full(os::SysCall::Write, 1, ENOSPC);
        TracePrint(0x1, "Fn - lost too\n");
    }
    TracePrint(0x1, "Fn - written again\n");
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_NE(notes()[0].find("cannot be written (error 112)"), std::string::npos) << notes()[0];
    EXPECT_NE(Contents().find("Fn - written again"), std::string::npos);
    // "Fn - lost" is also the start of "Fn - lost too", so one search covers both dropped lines.
    EXPECT_EQ(Contents().find("Fn - lost"), std::string::npos);
}

// Holds the log mutex on another thread until released.
class MutexHolder {
public:
    // Returns once the thread reports that it has the mutex, so the caller can trace at once. With
    // abandon set, the thread ends without releasing it, which Windows reports to the next waiter
    // as an abandoned mutex.
    explicit MutexHolder(bool abandon) : m_abandon(abandon) {
        // Both events are manual-reset and start unsignalled, so a signal sent before the other
        // side waits is not lost.
        m_held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this] {
            // A mutex belongs to the thread that waited for it, so taking and releasing it both
            // happen in here.
            HANDLE mutex = CreateMutexA(nullptr, FALSE, TRACE_LOG_MUTEX_NAME);
            WaitForSingleObject(mutex, 10000);
            SetEvent(m_held);
            if (!m_abandon) {
                WaitForSingleObject(m_release, 30000);
                ReleaseMutex(mutex);
            }
            CloseHandle(mutex);
        });
        WaitForSingleObject(m_held, 30000);
    }
    // The order matters: the signal lets the thread finish, the join waits for that, and only then
    // may the events it uses be closed.
    ~MutexHolder() {
        SetEvent(m_release);
        m_thread.join();
        CloseHandle(m_held);
        CloseHandle(m_release);
    }
    // The thread works through this object's address and the handles have one owner, so a copy
    // would close them twice.
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

private:
    bool m_abandon;
    HANDLE m_held = nullptr;
    HANDLE m_release = nullptr;
    std::thread m_thread;
};

// The scale applies to the whole process. The destructor sets it back to 1:1, not to its earlier
// value, so these objects should not be nested.
class ScopedTimeScale {
public:
    ScopedTimeScale(uint32_t numerator, uint32_t denominator) { os::SetTimeScale(numerator, denominator); }
    ~ScopedTimeScale() { os::SetTimeScale(1, 1); }
};

TEST_F(TraceLogFileTest, HeldMutexIsGivenUpAfterTheBoundedWaitAndLinesStillWritten) {
    // At 1:100, a nominal wait of 900 milliseconds takes about 9 real ones.
    ScopedTimeScale fast(1, 100);
    UseLogFile(0x2);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - before\n");  // opens the file and keeps the mutex handle
    {
        MutexHolder holder(false);
        DWORD start = GetTickCount();
        TracePrint(0x1, "Fn - waited\n");
        DWORD waited = GetTickCount() - start;
        // The limit is a lower bound: without a wait the line would return almost at once.
        EXPECT_GE(waited, 900u) << "nominal milliseconds of the wait";
        start = GetTickCount();
        TracePrint(0x1, "Fn - no more waiting\n");
        // The holder still has the mutex, so a quick return shows that the first timeout ended the
        // waiting for later lines too.
        EXPECT_LT(GetTickCount() - start, 900u);
    }
    std::string text = Contents();
    EXPECT_NE(text.find("Fn - waited"), std::string::npos);
    EXPECT_NE(text.find("Fn - no more waiting"), std::string::npos);
}

TEST_F(TraceLogFileTest, AbandonedMutexIsReleasedWhenGivenUp) {
    UseLogFile(0x2);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Fn");
    TracePrint(0x1, "Fn - before\n");
    { MutexHolder holder(true); }  // its thread ends owning the mutex
    // This wait ends with the abandoned state, which makes the tracing thread the new owner. It
    // has to release the mutex like any other owner.
    TracePrint(0x1, "Fn - after abandonment\n");
    EXPECT_NE(Contents().find("Fn - after abandonment"), std::string::npos);

    // Nobody is left owning it: another thread gets it at once.
    DWORD result = WAIT_FAILED;
    // A separate thread is needed because the owner of a mutex can take it again; a check on this
    // thread would succeed even if it still owned it.
    std::thread other([&] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, TRACE_LOG_MUTEX_NAME);
        // A zero timeout tests the state without waiting. The join below makes the result safe to
        // read.
        result = WaitForSingleObject(mutex, 0);
        if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    other.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST_F(TraceLogFileTest, ConcurrentThreadsWriteWholeLines) {
    UseLogFile(0x2);
    TraceInit("TESKPX", TRACE_LEVEL_INFO);
    TraceSetFunction("Main");
    // Opens the file and writes the header before the workers start, so they compete only for
    // writing lines.
    TracePrint(0x1, "Main - opens the file\n");
    constexpr int kThreads = 8;
    constexpr int kLines = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            TraceSetFunction("Worker");
            for (int i = 0; i < kLines; ++i) TracePrint(0x1, "Worker - thread %d line %d\n", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    std::string text = Contents();
    // Ids are left open because each worker has its own thread id. A single '#' is enough for the
    // thread numbers 0 to 7, and getline has removed the "\n" but not the "\r".
    const std::string line = "##:##:##.### [%] TESKPX <%> Worker - thread # line %\r";
    std::istringstream in(text);
    std::string each;
    int lines = 0;
    while (std::getline(in, each)) {
        // Skips the header with its blank lines and the main thread's line; what remains must come
        // from the workers.
        if (each.empty() || each == "\r" || each.rfind("LogFile started", 0) == 0 ||
            each.find("Main - opens the file") != std::string::npos)
            continue;
        EXPECT_TRUE(Matches(each, line)) << each;
        ++lines;
    }
    // Torn or mixed lines fail the pattern above, and lost ones fail this count of 8 * 40 = 320.
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace teskpx::test
