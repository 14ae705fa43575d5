#include "tests/support/temp_dir.h"

#include "platform/os/env.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace tavik::test {

TempDir::TempDir()
{
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t n = 0;
        if (!os::random_bytes(&n, sizeof n))
            n = GetTickCount64() + static_cast<std::uint64_t>(attempt);
        auto path = base / (L"tavik-test-" + std::to_wstring(n % 1000000007u));
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            m_path = path;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace tavik::test
