// Runs every e2e test process inside a private network and mount namespace.
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;

    if (!listing && !std::getenv("TAVIK_E2E_INSIDE")) {
        // Root gets plain namespaces; anyone else maps itself to root in a user namespace.
        std::vector<char*> args { const_cast<char*>("unshare") };
        if (::geteuid() != 0)
            args.push_back(const_cast<char*>("-r"));
        args.push_back(const_cast<char*>("--net"));
        args.push_back(const_cast<char*>("--mount"));
        args.push_back(const_cast<char*>("--"));
        std::string self = "/proc/self/exe";
        char resolved[4096];
        ssize_t n = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
        if (n <= 0)
            return 2;
        resolved[n] = 0;
        args.push_back(resolved);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::setenv("TAVIK_E2E_INSIDE", "1", 1);
        ::execvp("unshare", args.data());
        std::perror("unshare");
        return 2;
    }

    testing::InitGoogleTest(&argc, argv);
    if (!listing)
        tavik::e2e::prepare_sandbox();
    return RUN_ALL_TESTS();
}
