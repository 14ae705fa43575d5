// A child process for the tests under wine:
//   probe title                  prints the window title
//   probe hold DIR MS            takes the device lock, prints "held" (or "busy"), keeps it MS ms
//   probe count DIR ROUNDS       takes the lock ROUNDS times; inside, it adds one to DIR/count and
//                                exits 4 if another holder is inside at the same time
#include "platform/os/paths.h"
#include "shared-signin/dir_lock.h"
#include "src/title.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int count(fs::path const& dir, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        auto lock = tavik::signin::acquire_device_lock(dir, 20s);
        if (!lock)
            return 3;
        HANDLE inside = CreateFileW((dir / L"inside").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (inside == INVALID_HANDLE_VALUE)
            return 4;
        long value = 0;
        std::ifstream(dir / L"count") >> value;
        std::ofstream(dir / L"count", std::ios::trunc) << value + 1;
        CloseHandle(inside);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "title") {
        std::printf("%s\n", tavik::shell::app_title().c_str());
        return 0;
    }
    if (mode == "hold" && argc == 4) {
        auto lock = tavik::signin::acquire_device_lock(tavik::os::path_from_utf8(argv[2]), 3s);
        std::printf("%s\n", lock ? "held" : "busy");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[3])));
        return lock ? 0 : 3;
    }
    if (mode == "count" && argc == 4)
        return count(tavik::os::path_from_utf8(argv[2]), std::stoi(argv[3]));
    std::fputs("usage: probe title | hold DIR MS | count DIR ROUNDS\n", stderr);
    return 2;
}
