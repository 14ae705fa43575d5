#include "shared-signin/dir_lock.h"

#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "shared-signin/text.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

namespace tavik::signin {
namespace {

namespace fs = std::filesystem;

constexpr char lock_name[] = "device.lock";

// After deleting a stale file the next attempt comes at once; this many in a row without a
// sleep is the most, so that files that keep coming back stale cannot hold a taker past its
// timeout.
constexpr int max_retries_at_once = 16;
// A release waits this long for a takeover of another process to finish.
constexpr auto release_wait = std::chrono::milliseconds(500);

std::optional<std::string> getenv_nonempty(char const* name)
{
    auto value = os::get_env(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

} // namespace

namespace detail {

std::string signin_dir_name(std::string_view const* home)
{
    std::uint32_t h = 0x84222325u;
    if (home && is_valid_utf8(*home)) {
        for (char c : *home) {
            h = (h ^ static_cast<std::uint8_t>(c)) * 0x1B3u;
        }
    }
    std::array<char, 9> hex {};
    std::snprintf(hex.data(), hex.size(), "%08x", h);
    return std::string("tavik-signin-") + hex.data();
}

std::int64_t parse_signed_out_at(std::string_view text)
{
    if (!is_valid_utf8(text))
        return 0;
    text = trim_unicode_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
    }
    // Parsed with the sign, so that the lowest value is in range.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

bool lock_is_stale(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now)
{
    return now >= modified && now - modified > lock_stale_after;
}

} // namespace detail

fs::path signin_dir()
{
    if (auto dir = getenv_nonempty("TAVIK_SIGNIN_DIR"))
        return os::path_from_utf8(*dir);
    fs::path base = os::temp_dir();
    if (auto runtime = getenv_nonempty("XDG_RUNTIME_DIR"))
        base = os::path_from_utf8(*runtime);
    auto home = os::get_env("HOME");
    std::string_view home_view = home ? std::string_view(*home) : std::string_view();
    return base / detail::signin_dir_name(home ? &home_view : nullptr);
}

DeviceLock::DeviceLock(fs::path path, detail::LockDirPtr dir)
    : m_path(std::move(path))
    , m_dir(std::move(dir))
{
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_dir(std::move(other.m_dir))
    , m_file(other.m_file)
    , m_held(std::exchange(other.m_held, false))
{
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

std::expected<DeviceLock, LockFailure> acquire_device_lock(fs::path const& dir,
                                                           std::chrono::milliseconds timeout)
{
    auto opened = detail::open_lock_dir(dir, detail::DirUse::Create);
    if (!opened)
        return std::unexpected(LockFailure { LockError::Io, opened.error() });
    DeviceLock lock(dir / lock_name, std::move(*opened));

    auto const start = std::chrono::steady_clock::now();
    int at_once = 0;
    for (;;) {
        auto created = detail::create_lock_file(*lock.m_dir);
        if (!created)
            return std::unexpected(LockFailure { LockError::Io, os::path_to_utf8(lock.m_path) + ": " + created.error() });
        if (*created) {
            lock.m_file = **created;
            lock.m_held = true;
            return lock;
        }

        // The file exists. A stale one is deleted, but only the very file that was judged,
        // so that two takers never both get in; the next attempt decides.
        auto existing = detail::lock_file_id(*lock.m_dir);
        if (existing && detail::lock_is_stale(existing->modified, std::chrono::system_clock::now())
            && at_once < max_retries_at_once) {
            auto removal = detail::remove_lock_file_if(*lock.m_dir, *existing, std::chrono::milliseconds(0));
            if (removal == detail::Removal::Removed || removal == detail::Removal::NotSame) {
                ++at_once;
                continue;
            }
            // Contended or undeletable: wait like for a fresh file, within the timeout.
        }

        if (std::chrono::steady_clock::now() - start >= timeout)
            return std::unexpected(LockFailure { LockError::Busy, os::path_to_utf8(lock.m_path) });
        at_once = 0;
        std::this_thread::sleep_for(lock_retry_sleep);
    }
}

void release_device_lock(DeviceLock& lock)
{
    if (!lock.m_held)
        return;
    lock.m_held = false;
    [[maybe_unused]] auto removal = detail::remove_lock_file_if(*lock.m_dir, lock.m_file, release_wait);
}

std::int64_t read_signed_out_at(fs::path const& dir)
{
    auto opened = detail::open_lock_dir(dir, detail::DirUse::Existing);
    if (!opened)
        return 0;
    auto text = detail::read_stamp_file(**opened);
    return text ? detail::parse_signed_out_at(*text) : 0;
}

bool write_signed_out_at(fs::path const& dir, std::int64_t stamp)
{
    auto opened = detail::open_lock_dir(dir, detail::DirUse::Create);
    if (!opened)
        return false;
    return detail::replace_stamp_file(**opened, std::to_string(stamp) + "\n");
}

} // namespace tavik::signin
