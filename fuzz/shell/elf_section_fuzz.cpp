// The AppImage's ELF section lookup on arbitrary bytes (held in a memory file): never
// crashes, and a section it finds lies inside the file. The digest over the file with
// that section zeroed is always 64 hex digits.
#include "src/commands/installer_signature.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    static int const fd = ::memfd_create("elf-fuzz", MFD_CLOEXEC);
    static std::string const path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0
        || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();

    std::vector<tavik::shell::FileRange> zeroed;
    for (std::string_view name : { ".sha256_sig", ".sig_key" }) {
        auto range = tavik::shell::elf_section_range(path, name);
        if (!range || !*range)
            continue;
        auto const& r = **range;
        if (r.offset > size || r.size > size - r.offset)
            std::abort();
        zeroed.push_back(r);
    }
    if (!zeroed.empty()) {
        auto digest = tavik::shell::sha256_hex_zeroing(path, zeroed);
        if (!digest || digest->size() != 64
            || digest->find_first_not_of("0123456789abcdef") != std::string::npos)
            std::abort();
    }
    return 0;
}
