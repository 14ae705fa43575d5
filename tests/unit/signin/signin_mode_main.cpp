// Stands in for the shell's main() in the tests of the command-line modes: runs a mode when
// asked, else exits 3 where the shell would start the application.
#include "src/signin_cli.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (auto code = tavik::shell::run_signin_mode(args))
        return *code;
    return 3;
}
