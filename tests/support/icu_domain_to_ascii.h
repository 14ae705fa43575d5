#pragma once

// The URL Standard's domain to ASCII on top of ICU's UTS #46 processing, as
// browsers build it: the reference the IDNA tests and fuzzer compare with.

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::test {

class IcuDomainToAscii {
public:
    IcuDomainToAscii()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_idna.reset(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status));
        m_status = status;
    }

    // False when ICU could not be set up; `error()` says why.
    [[nodiscard]] bool ready() const { return m_idna != nullptr; }
    [[nodiscard]] char const* error() const { return u_errorName(m_status); }

    // Fails where ICU records an error that is one with beStrict false (the
    // hyphen and length errors are not), and on an empty result or a forbidden
    // domain code point. `too_long` is set where ICU refuses the input's length.
    [[nodiscard]] std::optional<std::string> operator()(std::string_view domain, bool* too_long = nullptr) const
    {
        constexpr std::uint32_t not_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
            | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
            | UIDNA_ERROR_HYPHEN_3_4;
        std::string out(domain.size() * 4 + 64, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        auto const length = uidna_nameToASCII_UTF8(m_idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
            out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (too_long)
            *too_long = status == U_INPUT_TOO_LONG_ERROR;
        if (U_FAILURE(status) || (info.errors & ~not_errors) != 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        if (out.empty() || std::ranges::any_of(out, is_forbidden_domain_code_point))
            return std::nullopt;
        return out;
    }

private:
    static bool is_forbidden_domain_code_point(char c)
    {
        auto const byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
    }

    struct Closer {
        void operator()(UIDNA* idna) const { uidna_close(idna); }
    };
    std::unique_ptr<UIDNA, Closer> m_idna;
    UErrorCode m_status = U_ZERO_ERROR;
};

} // namespace tavik::test
