#include "src/commands/speech.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/os/process.h"
#include "platform/os/unicode_text.h"

namespace tavik::shell {

namespace {

constexpr char const* speech_command = "spd-say";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// An argument ends at its first NUL, so NULs are dropped rather than let
// them cut the text or the language short.
std::string without_nul(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c != '\0')
            kept += c;
    }
    return kept;
}

// Waits for `spd-say -C`; its outcome does not matter.
void cancel_speech()
{
    (void)os::run({ speech_command, "-C" });
}

// A double read as a single-precision value; beyond its range it is infinite.
float to_single(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace

std::optional<std::string> find_speech_backend()
{
    auto which = os::run({ "which", speech_command }, { os::Stream::Inherit, os::Stream::Null, os::Stream::Null });
    if (which && which->exit_code == 0)
        return std::string(speech_command);
    return std::nullopt;
}

webview::Answer tts_available()
{
    // Looked up once per process; thread-safe initialisation.
    static bool const available = find_speech_backend().has_value();
    return nlohmann::json(available);
}

webview::Answer tts_stop()
{
    if (find_speech_backend())
        cancel_speech();
    return nlohmann::json(nullptr);
}

webview::Answer tts_speak(std::string const& text, std::optional<std::string> const& lang,
    std::optional<double> rate)
{
    if (!find_speech_backend())
        return std::unexpected(std::string("no tts backend"));

    std::string given = without_nul(text);
    std::string cut(cut_speech_text(given));
    if (is_blank(cut))
        return nlohmann::json(nullptr);

    cancel_speech();
    std::optional<std::string> language;
    if (lang)
        language = without_nul(*lang);
    auto arguments = speak_arguments(cut, language, rate ? to_single(*rate) : 1.0f);
    arguments.insert(arguments.begin(), speech_command);
    auto started = os::spawn_detached(arguments, { os::Stream::Inherit, os::Stream::Null, os::Stream::Null });
    if (!started)
        return std::unexpected(started.error());
    return nlohmann::json(nullptr);
}

std::string_view cut_speech_text(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i])))
            continue;
        if (count == max_speech_chars)
            return text.substr(0, i);
        ++count;
    }
    return text;
}

bool is_blank(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (!os::is_white_space(os::next_scalar(text, at)))
            return false;
    }
    return true;
}

int rate_option(float rate)
{
    // fmax/fmin pass over a NaN, so a NaN rate is taken as the slowest one.
    float r = std::fmax(0.1f, rate);
    r = std::fmin(2.0f, r);
    float x = std::round((r - 1.0f) * 100.0f);
    long n = 0;
    if (std::isnan(x))
        n = 0;
    else if (x >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        n = std::numeric_limits<std::int32_t>::max();
    else if (x <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
        n = std::numeric_limits<std::int32_t>::min();
    else
        n = static_cast<long>(x);
    if (n < -100)
        n = -100;
    if (n > 100)
        n = 100;
    return static_cast<int>(n);
}

std::string_view language_part(std::string_view lang)
{
    return lang.substr(0, lang.find_first_of("-_"));
}

std::vector<std::string> speak_arguments(std::string const& cut_text, std::optional<std::string> const& lang,
    float rate)
{
    std::vector<std::string> arguments { "-r", std::to_string(rate_option(rate)) };
    if (lang) {
        arguments.emplace_back("-l");
        arguments.emplace_back(language_part(*lang));
    }
    // Ends the options, so a text that starts with '-' is spoken, not obeyed.
    arguments.emplace_back("--");
    arguments.push_back(cut_text);
    return arguments;
}

} // namespace tavik::shell
