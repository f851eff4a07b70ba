// The registry shared by the threads of one process: one connection, one handle table.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "registry_fixture.h"

namespace regtest {
namespace {

using ThreadsTest = RegistryTest;

TEST_F(ThreadsTest, ThreadsShareKeysAndHandles) {
    const int threads = 6, count = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it; the rest is shared by reference and
        // outlives the workers, which are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < count; ++i) {
                // Half the writes through the shared handle, half through keys of their own.
                std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                DWORD value = static_cast<DWORD>(t * 1000 + i);
                LONG status = (i % 2) ? RegSetValueExA(Root(), name.c_str(), 0, REG_DWORD,
                                                       reinterpret_cast<const BYTE*>(&value), sizeof(value))
                                      : WriteDword(Path() + "\\Sub" + std::to_string(t), name.c_str(), value);
                // Failures are counted here and checked on the main thread after the join, as an
                // ASSERT in a worker would leave just the lambda.
                if (status != ERROR_SUCCESS) ++failures;
                DWORD read = 0;
                if ((i % 2) == 0 && ReadDword(Path() + "\\Sub" + std::to_string(t), name.c_str(), read) != ERROR_SUCCESS)
                    ++failures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(0, failures.load());
    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(Root(), NULL, NULL, NULL, &subKeys, NULL, NULL, &values, NULL, NULL,
                                              NULL, NULL));
    // Odd i writes to the root: 20 of 40 per thread, 120 in all. count must stay even for this
    // formula to hold.
    EXPECT_EQ(static_cast<DWORD>(threads * count / 2), values);
    // The even writes made one subkey per thread; their values do not count for the root.
    EXPECT_EQ(static_cast<DWORD>(threads), subKeys);
}

}  // namespace
}  // namespace regtest
