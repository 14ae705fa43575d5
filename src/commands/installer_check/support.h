#pragma once

// What the verifiers of the installer formats on POSIX systems share: files read by
// descriptor, a private scratch folder for the verifiers' input, SHA-256 and gpgv.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/fatal.h"
#include "src/commands/installer_signature.h"

namespace tavik::shell::installer_check {

struct Fd {
    int fd { -1 };
    explicit Fd(int f) : fd(f) { }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) { }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd();
};

[[nodiscard]] std::expected<int, std::string> open_read(std::filesystem::path const& path);

[[nodiscard]] std::expected<std::uint64_t, std::string> file_size(int fd);

// A file opened for reading, with its size; closed when it ends.
struct OpenedFile {
    Fd handle;
    std::uint64_t size;
    [[nodiscard]] int fd() const { return handle.fd; }
};

[[nodiscard]] std::expected<OpenedFile, std::string> open_sized(std::filesystem::path const& path);

// Reads exactly `size` bytes at `offset`; a short file is an error.
[[nodiscard]] std::expected<void, std::string> read_at(int fd, std::uint64_t offset, void* out, std::size_t size);

// A private directory for the verifiers' input files, removed with them.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    [[nodiscard]] bool ok() const { return !m_path.empty(); }
    [[nodiscard]] std::string const& error() const { return m_error; }
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::string m_error;
};

[[nodiscard]] std::expected<int, std::string> create_private(std::filesystem::path const& path);

[[nodiscard]] std::expected<void, std::string> write_file(std::filesystem::path const& path, std::string_view bytes);

// ---- SHA-256, through OpenSSL ----

class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new())
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            os::fatal_stop("cannot start a SHA-256 digest");
    }

    void update(unsigned char const* data, std::size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }

    // The digest as lower-case hexadecimal.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        static char const digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context;
};

// "Name", "Name <mail>" and "Name (comment) <mail>" name the publisher "Name".
[[nodiscard]] bool user_id_names(std::string_view user_id, std::string_view signer);

// gpgv's status lines decide, not its exit code alone: every signature must
// be good, and each good one made by the publisher's key.
[[nodiscard]] std::expected<void, std::string> run_gpgv(TrustAnchors const& anchors, ScratchDir const& scratch,
    std::filesystem::path const& signature, std::filesystem::path const& data);

[[nodiscard]] std::string_view trim(std::string_view text);

} // namespace tavik::shell::installer_check
