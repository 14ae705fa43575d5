// Runs every e2e test process inside a private network and mount namespace.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;

    // Listing the tests needs no sandbox.
    if (!listing)
        tavik::e2e::enter_sandbox(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
