// The device manager running the mouse module itself.
#include "HostFixture.h"

namespace teskpx::host::test {
namespace {

// Runs the device manager with the mouse module alone and judges start and stop from outside, by
// the module's hidden window and its library handle. The window is found by this class name, so a
// window left over from an earlier host would be mistaken for a new one.
constexpr const char* kWindowClass = "TESKPointix_MainWindow";

HostOptions TeskpxOptions() {
    HostOptions options = HostTest::DefaultOptions();
    options.modules = {ModuleEntry{POINTIX_MODULE_NAME, UMD_POINTIX}};
    return options;
}

TEST_F(HostTest, TeskpxStartsAnswersAndShutsDown) {
    SKIP_WITHOUT_TESKPX();
    host = std::make_unique<DeviceManager>(TeskpxOptions());
    ASSERT_TRUE(host->Start(&error)) << error;
    api = host->Table();
    HWND window = FindWindowA(kWindowClass, nullptr);
    ASSERT_NE(window, nullptr) << "the hidden window of the module";
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId()) << "owned by the window thread";

    // Preset to 7, so the 0 and 1 checked below must have been written by the call.
    ULONG values[2] = {7, 7};
    EXPECT_TRUE(host->Control(0, values));
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 1u);
    EXPECT_FALSE(host->Control(5));

    host->Stop();
    EXPECT_EQ(FindWindowA(kWindowClass, nullptr), nullptr) << "the window is gone before the library";
    EXPECT_EQ(GetModuleHandleA(POINTIX_MODULE_NAME), nullptr);

    // A second start in the same process finds a working module again.
    host = std::make_unique<DeviceManager>(TeskpxOptions());
    ASSERT_TRUE(host->Start(&error)) << error;
    EXPECT_NE(FindWindowA(kWindowClass, nullptr), nullptr);
}

TEST_F(HostTest, TeskpxRefusesAClientProcess) {
    SKIP_WITHOUT_TESKPX();
    HostOptions options = TeskpxOptions();
    // The same options start in the test above; the process type alone makes the module refuse.
    options.processType = PROCESS_CLIENT;
    host = std::make_unique<DeviceManager>(options);
    EXPECT_FALSE(host->Start(&error));
    EXPECT_NE(error.find("refused to start"), std::string::npos) << error;
    EXPECT_EQ(FindWindowA(kWindowClass, nullptr), nullptr) << "nothing was created";
}

}  // namespace
}  // namespace teskpx::host::test
