#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::test {

// A certificate authority made at test time, and one server certificate it signed for
// 127.0.0.1, localhost and `extra_dns_names`. Files are PEM, in `dir`.
class TestCa {
public:
    explicit TestCa(std::filesystem::path const& dir, std::vector<std::string> const& extra_dns_names = {});

    [[nodiscard]] std::filesystem::path const& ca_path() const { return m_ca; }
    [[nodiscard]] std::filesystem::path const& cert_path() const { return m_cert; }
    [[nodiscard]] std::filesystem::path const& key_path() const { return m_key; }

private:
    std::filesystem::path m_ca, m_cert, m_key;
};

} // namespace tavik::test
