#pragma once

// Makes new threads fail to start, the way they do when the system runs out
// of them: the address space is capped just above what the process uses, so
// no thread stack fits. Raised again when the guard goes. Root is held to
// this cap too (unlike RLIMIT_NPROC).

#include <fstream>
#include <string>
#include <sys/resource.h>

namespace tavik::test {

class NoNewThreads {
public:
    NoNewThreads()
    {
        getrlimit(RLIMIT_AS, &m_saved);
        rlimit capped = m_saved;
        capped.rlim_cur = used_bytes() + (std::size_t { 2 } << 20);
        setrlimit(RLIMIT_AS, &capped);
    }
    ~NoNewThreads() { setrlimit(RLIMIT_AS, &m_saved); }
    NoNewThreads(NoNewThreads const&) = delete;
    NoNewThreads& operator=(NoNewThreads const&) = delete;

private:
    static rlim_t used_bytes()
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmSize:"))
                return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
        }
        return 0;
    }

    rlimit m_saved {};
};

} // namespace tavik::test
