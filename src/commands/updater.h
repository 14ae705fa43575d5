#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/app.h"
#include "platform/webview/channel.h"
#include "src/commands/installer_signature.h"
#include "src/download_slot.h"

namespace tavik::shell {

// The page delivers an installer in base64 parts, then asks for it to be
// checked and started. All three commands run on the main thread.
//
// The slot's lock is a std::mutex: it has no poisoned state, and nothing in
// these bodies throws while holding it, so no call ever answers "state
// poisoned".

// Payload of the page event "tavik://update-progress".
struct UpdateProgress {
    std::uint64_t received { 0 };
    std::uint64_t total { 0 };
    std::int32_t percent { -1 }; // -1 when total is 0
};

enum class Base64Error { BadByte };

// The installer's file name as the page gave it, cut to its last path part,
// kept to ASCII letters, digits, '-', '.' and '_', and stripped of leading
// and trailing dots. Nullopt when nothing is left or more than 128 bytes are.
[[nodiscard]] std::optional<std::string> clean_installer_name(std::string_view filename);

// Standard-alphabet base64, read leniently: tab, line feed, carriage return
// and space are skipped, the first '=' ends the input, bits left over are
// dropped, and any other byte fails the whole call.
[[nodiscard]] std::expected<std::string, Base64Error> decode_base64_lenient(std::string_view text);

// The same into `out`, which must hold base64_decoded_capacity(text.size())
// bytes (a little more than the decoded size); answers the number of bytes
// decoded. What `out` holds past them, or after a failure, is unspecified.
[[nodiscard]] std::expected<std::size_t, Base64Error> decode_base64_lenient_into(std::string_view text, char* out);
[[nodiscard]] std::size_t base64_decoded_capacity(std::size_t text_size);

// received/total as a whole percentage, rounded half away from zero and at
// most 100; -1 when total is 0.
[[nodiscard]] int progress_percent(std::uint64_t received, std::uint64_t total);

// The payload as compact JSON with the keys in the order received, total, percent.
[[nodiscard]] std::string update_progress_json(UpdateProgress progress);

// Sends "tavik://update-progress" to every page and native listener. Any thread.
[[nodiscard]] webview::Result emit_update_progress(webview::App& app, UpdateProgress progress);

// tavik_update_begin: creates the empty file in the download folder (made
// private, with any missing parents) and makes it the download in progress;
// answers its full path.
[[nodiscard]] webview::Answer update_begin(DownloadSlot& slot, std::string const& filename, std::uint64_t total);

// tavik_update_chunk: appends one base64 part; answers the new byte count.
[[nodiscard]] webview::Answer update_chunk(webview::App& app, DownloadSlot& slot, std::string_view data);

// tavik_update_install: checks the size and the signature against the
// build's trust anchors, starts the installer and asks the application to
// exit 0.9 s later; answers the download's full path. What is checked and
// started is a read-only copy in a folder of its own beside the download
// ("tavik-update/.started-XXXXXX/NAME"), so the installer reads the bytes
// that were checked whatever any page sends after; from the start on begin
// and chunk fail with "an installer has already been started".
[[nodiscard]] webview::Answer update_install(webview::App& app, DownloadSlot& slot);
// The same against the given anchors.
[[nodiscard]] webview::Answer update_install(webview::App& app, DownloadSlot& slot, TrustAnchors const& anchors);

// The body of the thread started after the installer: waits 900 ms, then
// asks the application to exit with code 0.
void installer_exit_thread(webview::App& app);

// The download folder: "tavik-update" in the system's temporary directory.
[[nodiscard]] std::filesystem::path download_folder();

} // namespace tavik::shell
