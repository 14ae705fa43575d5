#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tavik::test {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, char const* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr new_key()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, std::string const& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, char const* common_name, long serial)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name), -1, -1, 0);
    return cert;
}

void write_pem(std::filesystem::path const& path, X509* cert, EVP_PKEY* key)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "open output");
    bool ok = cert ? PEM_write_X509(file, cert) == 1
                   : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    check(ok, "write PEM");
}

} // namespace

TestCa::TestCa(std::filesystem::path const& dir, std::vector<std::string> const& extra_dns_names)
    : m_ca(dir / "test-ca.pem")
    , m_cert(dir / "server.pem")
    , m_key(dir / "server.key")
{
    auto ca_key = new_key();
    auto ca = new_cert(ca_key.get(), "Tavik Test CA", 1);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

    auto server_key = new_key();
    auto server = new_cert(server_key.get(), "localhost", 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string names = "IP:127.0.0.1,DNS:localhost";
    for (auto const& name : extra_dns_names)
        names += ",DNS:" + name;
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, names);
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

    write_pem(m_ca, ca.get(), nullptr);
    write_pem(m_cert, server.get(), nullptr);
    write_pem(m_key, nullptr, server_key.get());
}

} // namespace tavik::test
