#include "src/commands/speech.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/os/process.h"

namespace tavik::shell {

namespace {

constexpr char const* speech_command = "spd-say";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// Decodes the scalar value at `at` and moves past it; nothing for a broken
// sequence.
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return std::nullopt;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte))
            return std::nullopt;
        value = (value << 6) | (byte & 0x3F);
    }
    at += length;
    return value;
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

    std::string cut(cut_speech_text(text));
    if (is_blank(cut))
        return nlohmann::json(nullptr);

    cancel_speech();
    auto arguments = speak_arguments(cut, lang, rate ? to_single(*rate) : 1.0f);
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
        auto scalar = next_scalar(text, at);
        if (!scalar || !is_white_space(*scalar))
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
