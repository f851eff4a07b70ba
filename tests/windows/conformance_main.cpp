// Main of the conformance program built for Windows: the tests start this program as
// their own child processes ("--child NAME ARGS..."), so it runs a child command when
// asked to, and the tests otherwise.
#include <gtest/gtest.h>

#include "support/child_process.h"

int main(int argc, char** argv) {
    int child = teskpx::test::RunChildCommand(argc, argv);
    if (child >= 0) return child;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
