// Authenticode of .exe and .msi installers on Windows: WinVerifyTrust checks the signature and
// its chain against the system's trust, then every signer's certificate must hold exactly one
// common name, the publisher's. When the build names a CA bundle, each chain must also end in
// one of its certificates.
#include "src/commands/installer_check/formats.h"

#include "platform/os/windows/wide.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace tavik::shell::installer_check {

namespace {

using Reason = std::unexpected<std::string>;

// The certificates of a PEM bundle, DER-encoded.
std::vector<std::string> pem_certificates(std::filesystem::path const& bundle)
{
    std::ifstream file(bundle, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::string> out;
    constexpr std::string_view end_marker = "-----END CERTIFICATE-----";
    for (std::size_t at = 0;;) {
        auto begin = text.find("-----BEGIN CERTIFICATE-----", at);
        auto end = text.find(end_marker, begin);
        if (begin == std::string::npos || end == std::string::npos)
            break;
        auto block = text.substr(begin, end + end_marker.size() - begin);
        DWORD size = 0;
        if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                &size, nullptr, nullptr)) {
            std::string der(size, '\0');
            CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
            out.push_back(std::move(der));
        }
        at = end + end_marker.size();
    }
    return out;
}

// True when the subject holds one common name and it is `signer`.
bool subject_names(PCCERT_CONTEXT cert, std::string_view signer)
{
    CERT_NAME_INFO* name = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, cert->pCertInfo->Subject.pbData,
            cert->pCertInfo->Subject.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size))
        return false;
    int common_names = 0;
    bool match = false;
    for (DWORD i = 0; i < name->cRDN; ++i) {
        for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
            auto& attribute = name->rgRDN[i].rgRDNAttr[j];
            if (std::string_view(attribute.pszObjId) != szOID_COMMON_NAME)
                continue;
            ++common_names;
            DWORD length = CertRDNValueToStrW(attribute.dwValueType, &attribute.Value, nullptr, 0);
            std::wstring value(length, L'\0');
            CertRDNValueToStrW(attribute.dwValueType, &attribute.Value, value.data(), length);
            if (!value.empty() && value.back() == L'\0')
                value.pop_back();
            match = os::narrow(value) == signer;
        }
    }
    LocalFree(name);
    return common_names == 1 && match;
}

// WinVerifyTrust's state, closed when it ends.
class Verification {
public:
    explicit Verification(std::filesystem::path const& path)
        : m_path(path.wstring())
    {
        m_file.cbStruct = sizeof m_file;
        m_file.pcwszFilePath = m_path.c_str();
        m_data.cbStruct = sizeof m_data;
        m_data.dwUIChoice = WTD_UI_NONE;
        m_data.fdwRevocationChecks = WTD_REVOKE_NONE;
        m_data.dwUnionChoice = WTD_CHOICE_FILE;
        m_data.pFile = &m_file;
        m_data.dwStateAction = WTD_STATEACTION_VERIFY;
        m_status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    ~Verification()
    {
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &m_action, &m_data);
    }
    Verification(Verification const&) = delete;
    Verification& operator=(Verification const&) = delete;

    [[nodiscard]] LONG status() const { return m_status; }
    [[nodiscard]] CRYPT_PROVIDER_DATA* provider() const { return WTHelperProvDataFromStateData(m_data.hWVTStateData); }

private:
    std::wstring m_path;
    GUID m_action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO m_file {};
    WINTRUST_DATA m_data {};
    LONG m_status { 0 };
};

} // namespace

std::expected<void, std::string> verify_authenticode(std::filesystem::path const& path, TrustAnchors const& anchors)
{
    std::vector<std::string> pinned;
    if (!anchors.authenticode_ca.empty()) {
        pinned = pem_certificates(anchors.authenticode_ca);
        if (pinned.empty())
            return Reason(std::string("trust anchor missing"));
    }
    Verification verification(path);
    if (verification.status() != ERROR_SUCCESS)
        return Reason(std::string("signature not valid"));
    auto* provider = verification.provider();
    if (!provider || provider->csSigners == 0)
        return Reason(std::string("signer not found"));
    for (DWORD i = 0; i < provider->csSigners; ++i) {
        auto* signer = WTHelperGetProvSignerFromChain(provider, i, FALSE, 0);
        if (!signer || signer->csCertChain == 0)
            return Reason(std::string("signer not found"));
        if (!subject_names(signer->pasCertChain[0].pCert, anchors.signer))
            return Reason(std::string("not signed by ") + anchors.signer);
        if (!pinned.empty()) {
            auto const* root = signer->pasCertChain[signer->csCertChain - 1].pCert;
            std::string der(reinterpret_cast<char const*>(root->pbCertEncoded), root->cbCertEncoded);
            if (std::find(pinned.begin(), pinned.end(), der) == pinned.end())
                return Reason(std::string("signature not valid"));
        }
    }
    return {};
}

} // namespace tavik::shell::installer_check
