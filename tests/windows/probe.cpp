// A child process for the tests under wine:
//   probe title persian|english  exits 0 when the window title is the one named
//   probe hold DIR MS            takes the device lock, prints "held" (or "busy"), keeps it MS ms
//   probe count DIR ROUNDS       takes the lock ROUNDS times; inside, it adds one to DIR/count and
//                                exits 4 if another holder is inside at the same time
//   probe /S ...                 an installer: writes its arguments and its own path to the file
//                                named by TAVIK_PROBE_RECORD
//   probe query ...              answers as `reg query` would for the value 1065 (a stand-in
//                                that must never be run in place of the system's reg.exe)
#include "platform/os/env.h"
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
    if (mode == "title" && argc == 3) {
        std::string persian = "\u067e\u0627\u06cc\u06af\u0627\u0647\u200c\u062f\u0627\u062f\u0647\u0654 "
                              "\u06af\u0631\u0627\u0641";
        auto title = tavik::shell::app_title();
        std::printf("%s\n", title.c_str());
        return title == (std::string(argv[2]) == "persian" ? persian : "Graph Database") ? 0 : 1;
    }
    if (mode == "hold" && argc == 4) {
        auto lock = tavik::signin::acquire_device_lock(tavik::os::path_from_utf8(argv[2]), 3s);
        std::printf("%s\n", lock ? "held" : "busy");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[3])));
        return lock ? 0 : 3;
    }
    if (mode == "/S") {
        std::string line = tavik::os::path_to_utf8(tavik::os::current_exe().value_or(fs::path()));
        for (int i = 1; i < argc; ++i)
            line += std::string(" ") + argv[i];
        if (auto record = tavik::os::get_env("TAVIK_PROBE_RECORD"))
            std::ofstream(tavik::os::path_from_utf8(*record), std::ios::binary) << line << "\n";
        return 0;
    }
    if (mode == "query") {
        std::printf("\r\n    Installer Language    REG_SZ    1065\r\n\r\n");
        return 0;
    }
    if (mode == "count" && argc == 4)
        return count(tavik::os::path_from_utf8(argv[2]), std::stoi(argv[3]));
    std::fputs("usage: probe title persian|english | hold DIR MS | count DIR ROUNDS\n", stderr);
    return 2;
}
