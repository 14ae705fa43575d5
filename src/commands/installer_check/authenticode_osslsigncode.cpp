// Authenticode of .exe and .msi installers on Linux, by osslsigncode against the CA bundle.
#include "src/commands/installer_check/formats.h"

#include <string_view>

#include "platform/os/process.h"
#include "src/commands/installer_check/support.h"

namespace tavik::shell::installer_check {

namespace {

using Reason = std::unexpected<std::string>;

// osslsigncode prints names the way X509_NAME_oneline does ("/O=x/CN=y"),
// where a '/' inside a value is not escaped. The name counts only when the
// subject holds exactly one "CN=" part and that part is the signer, so a
// value that smuggles in a second "/CN=" makes the file refused.
bool subject_names(std::string_view subject, std::string_view signer)
{
    if (!subject.starts_with('/'))
        return false;
    int common_names = 0;
    bool match = false;
    subject.remove_prefix(1);
    while (true) {
        auto end = subject.find('/');
        auto part = subject.substr(0, end);
        auto eq = part.find('=');
        if (eq == 0 || eq == std::string_view::npos)
            return false;
        if (part.substr(0, eq) == "CN") {
            ++common_names;
            match = part.substr(eq + 1) == signer;
        }
        if (end == std::string_view::npos)
            break;
        subject.remove_prefix(end + 1);
    }
    return common_names == 1 && match;
}

} // namespace

std::expected<void, std::string> verify_authenticode(std::filesystem::path const& path, TrustAnchors const& anchors)
{
    if (anchors.authenticode_ca.empty())
        return Reason(std::string("no trust anchor for Authenticode signatures"));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(anchors.authenticode_ca, ec))
        return Reason(std::string("trust anchor missing"));
    auto finished = os::run({ "osslsigncode", "verify", "-CAfile", anchors.authenticode_ca.string(), "-in", path.string() },
        { os::Stream::Null, os::Stream::Capture, os::Stream::Capture });
    if (!finished)
        return Reason("osslsigncode: " + finished.error());
    if (finished->exit_code != 0)
        return Reason(std::string("signature not valid"));

    // Each signature (the primary one and any nested one) lists its signer's
    // certificate first under "Signer's certificate:"; every signer must be
    // the publisher.
    int signers = 0;
    bool expect_subject = false;
    bool foreign = false;
    std::string_view out = finished->out;
    while (!out.empty()) {
        auto end = out.find('\n');
        auto line = trim(out.substr(0, end));
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        if (line == "Signer's certificate:") {
            expect_subject = true;
        } else if (expect_subject && line.starts_with("Subject:")) {
            expect_subject = false;
            ++signers;
            if (!subject_names(trim(line.substr(8)), anchors.signer))
                foreign = true;
        }
    }
    if (signers == 0)
        return Reason(std::string("signer not found"));
    if (foreign)
        return Reason(std::string("not signed by ") + anchors.signer);
    return {};
}

} // namespace tavik::shell::installer_check
