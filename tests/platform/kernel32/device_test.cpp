// Device objects: "\\.\NAME" reaches the object registered under NAME.
#include <gtest/gtest.h>
#include <os/device_object.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// Echoes its input reversed for code 1, fails code 2 with ERROR_NOT_SUPPORTED, and
// counts its opens and closes.
class EchoDevice : public os::DeviceObject {
public:
    // The given result is what Open answers, so a test can have the device refuse to be opened.
    explicit EchoDevice(DWORD openResult = ERROR_SUCCESS) : m_openResult(openResult) {}
    DWORD Open() override {
        ++opens;
        return m_openResult;
    }
    void Close() override { ++closes; }
    // The code is noted before anything is checked, so a test can see that even a failed request
    // arrived. For code 1 the input is copied backwards, "abc" becoming "cba", and the returned
    // size equals the input size.
    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        lastCode = code;
        if (code != 1) return ERROR_NOT_SUPPORTED;
        // Checked before the copy, which writes inSize bytes and would otherwise run past the
        // caller's buffer.
        if (outSize < inSize) return ERROR_INSUFFICIENT_BUFFER;
        for (DWORD i = 0; i < inSize; ++i) static_cast<char*>(out)[i] = static_cast<const char*>(in)[inSize - 1 - i];
        *returned = inSize;
        return ERROR_SUCCESS;
    }

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // Stays 0 until the first request, which lets a test show that a device received none.
    std::atomic<DWORD> lastCode{0};

private:
    DWORD m_openResult;
};

// The process id keeps test programs running at the same time from using each other's device
// names.
std::string UniqueName(const char* tag) { return std::string("K32DEV") + tag + std::to_string(GetCurrentProcessId()); }

HANDLE OpenDevice(const std::string& name) {
    return CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
}

TEST(DeviceObjects, OpenControlClose) {
    auto device = std::make_shared<EchoDevice>();
    std::string name = UniqueName("echo");
    ASSERT_TRUE(os::RegisterDeviceObject(name, device));
    EXPECT_FALSE(os::RegisterDeviceObject(name, std::make_shared<EchoDevice>()));  // name taken

    HANDLE handle = OpenDevice(name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->opens, 1);
    char out[8] = {};
    // Starts at a value the device would not return, so that the 3 below must have been written by
    // the call.
    DWORD returned = 99;
    ASSERT_TRUE(DeviceIoControl(handle, 1, const_cast<char*>("abc"), 3, out, sizeof(out), &returned, NULL));
    EXPECT_EQ(returned, 3u);
    // The buffer was zeroed, so the three bytes copied into it end as a string.
    EXPECT_STREQ(out, "cba");

    struct Failure {
        DWORD code;
        DWORD outSize;
        DWORD error;
    } failures[] = {{2, sizeof(out), ERROR_NOT_SUPPORTED}, {1, 1, ERROR_INSUFFICIENT_BUFFER}};
    // The first row uses a code the device does not know; the second offers 1 byte for a 3-byte
    // answer. In both, the device's return value must become the caller's last error.
    for (const auto& f : failures) {
        EXPECT_FALSE(DeviceIoControl(handle, f.code, const_cast<char*>("abc"), 3, out, f.outSize, &returned, NULL));
        EXPECT_EQ(GetLastError(), f.error);
        EXPECT_EQ(device->lastCode, f.code);
    }
    CloseHandle(handle);
    EXPECT_EQ(device->closes, 1);
    os::UnregisterDeviceObject(name);
}

TEST(DeviceObjects, MissingAndRefusingDevices) {
    HANDLE handle = OpenDevice(UniqueName("none"));
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    auto refusing = std::make_shared<EchoDevice>(ERROR_ACCESS_DENIED);
    std::string name = UniqueName("refuse");
    ASSERT_TRUE(os::RegisterDeviceObject(name, refusing));
    EXPECT_EQ(OpenDevice(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Opening failed, so there is no open to pair with a close.
    EXPECT_EQ(refusing->closes, 0);
    os::UnregisterDeviceObject(name);

    // A file handle is no device handle.
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(NULL, 1, NULL, 0, NULL, 0, &returned, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(DeviceObjects, UnregisteredWhileOpen) {
    auto device = std::make_shared<EchoDevice>();
    std::string name = UniqueName("gone");
    ASSERT_TRUE(os::RegisterDeviceObject(name, device));
    HANDLE handle = OpenDevice(name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Takes the name away while the handle is still open; the handle stays valid, but its requests
    // now fail.
    os::UnregisterDeviceObject(name);

    char out[4];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(handle, 1, const_cast<char*>("a"), 1, out, sizeof(out), &returned, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
    // The two errors differ: the old handle reports a device that is gone, while a new open finds
    // no such name.
    EXPECT_EQ(OpenDevice(name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A new registration under the name does not revive the old handle.
    auto successor = std::make_shared<EchoDevice>();
    ASSERT_TRUE(os::RegisterDeviceObject(name, successor));
    EXPECT_FALSE(DeviceIoControl(handle, 1, const_cast<char*>("a"), 1, out, sizeof(out), &returned, NULL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
    // The successor saw no request, so the old handle was not redirected to it by name.
    EXPECT_EQ(successor->lastCode, 0u);
    CloseHandle(handle);
    EXPECT_EQ(device->closes, 1);  // paired with its open
    os::UnregisterDeviceObject(name);
}

// Blocks code 7 until told to go on; counts closes.
class BlockingDevice : public os::DeviceObject {
public:
    void Close() override { ++closes; }
    // Announces that the request is inside, then waits to be released. The number of closes is
    // read last, after the other thread has closed the handle, so it shows whether the device was
    // closed under a running request.
    DWORD IoControl(DWORD code, const void*, DWORD, void*, DWORD, DWORD* returned) override {
        *returned = 0;
        entered = true;
        while (!release) Sleep(1);
        closesSeenInside = closes.load();
        return ERROR_SUCCESS;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> closes{0};
    // Starts at -1, so that a request that did not reach its end is not mistaken for one that saw
    // no closes.
    std::atomic<int> closesSeenInside{-1};
};

// A request in flight keeps its handle's object, and so the device open, when another
// thread closes the handle meanwhile; the value is free at once and names nothing.
TEST(DeviceObjects, HandleClosedDuringARequestClosesTheDeviceAfterIt) {
    auto device = std::make_shared<BlockingDevice>();
    std::string name = UniqueName("block");
    ASSERT_TRUE(os::RegisterDeviceObject(name, device));
    HANDLE handle = OpenDevice(name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    std::atomic<BOOL> answered{FALSE};
    std::thread caller([&] {
        DWORD returned = 0;
        answered = DeviceIoControl(handle, 7, nullptr, 0, nullptr, 0, &returned, nullptr);
    });
    while (!device->entered) Sleep(1);
    // The request is known to be inside the device by now, so the close really happens in the
    // middle of it.
    ASSERT_TRUE(CloseHandle(handle));
    EXPECT_EQ(device->closes, 0) << "the request still uses the handle's object";
    DWORD returned = 0;
    // The handle's value is refused at once, even though the object behind it is still in use.
    EXPECT_FALSE(DeviceIoControl(handle, 7, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE reused = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(reused, handle) << "the closed value is the lowest free one";

    // Must come before the join: the caller's thread is held in the device until this is set.
    device->release = true;
    caller.join();
    EXPECT_TRUE(answered);
    // No close was seen from inside the request, and the one close follows when it leaves, so the
    // order is shown and not just the count.
    EXPECT_EQ(device->closesSeenInside, 0);
    EXPECT_EQ(device->closes, 1) << "closed once the request left";
    CloseHandle(reused);
    os::UnregisterDeviceObject(name);
}

}  // namespace
