#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/channel.h"

namespace tavik::shell {

// The most characters (Unicode scalar values) one speech request passes on.
inline constexpr std::size_t max_speech_chars = 400;

// "spd-say" when `which spd-say` finds it on the search path, else nothing.
// Waits for `which`. Any thread.
[[nodiscard]] std::optional<std::string> find_speech_backend();

// tts_available: whether a speech command was found on the first call in
// this process; later calls answer the same.
[[nodiscard]] webview::Answer tts_available();

// tts_speak: cancels running speech and starts `spd-say` on the text without
// waiting for it. Fails with "no tts backend" when there is no speech
// command, or with the system's text when `spd-say` cannot be started.
// NULs in the text and the language are dropped first; a text of white
// space only answers null and starts nothing.
[[nodiscard]] webview::Answer tts_speak(std::string const& text, std::optional<std::string> const& lang,
    std::optional<double> rate);

// tts_stop: cancels running speech; null, whatever happens.
[[nodiscard]] webview::Answer tts_stop();

// The first `max_speech_chars` scalar values of a UTF-8 text.
[[nodiscard]] std::string_view cut_speech_text(std::string_view text);

// Whether a UTF-8 text holds nothing but Unicode White_Space.
[[nodiscard]] bool is_blank(std::string_view text);

// spd-say's -r value for a speed factor (1 is normal): -90 … 100.
[[nodiscard]] int rate_option(float rate);

// The part of a language tag that spd-say's -l takes: up to the first '-' or '_'.
[[nodiscard]] std::string_view language_part(std::string_view lang);

// spd-say's arguments for speaking `cut_text` (without the program name).
[[nodiscard]] std::vector<std::string> speak_arguments(std::string const& cut_text,
    std::optional<std::string> const& lang, float rate);

} // namespace tavik::shell
