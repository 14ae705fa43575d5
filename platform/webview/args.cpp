#include "platform/webview/args.h"

namespace tavik::webview {

using nlohmann::json;

std::expected<json const*, std::string> Args::find(std::string_view key) const
{
    if (std::holds_alternative<RawBytes>(m_body))
        return std::unexpected("command " + m_cmd + " expected the key " + std::string(key)
            + " but the call carried a bytes payload");
    auto const& body = std::get<json>(m_body);
    if (!body.is_object())
        return static_cast<json const*>(nullptr);
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

std::string Args::wrong_type(std::string_view key, std::string_view expected, json const& found) const
{
    // An unsigned value above the signed range would read as negative.
    std::string kind = found.is_number_float() ? "a floating-point number"
        : found.is_number_unsigned()           ? "an integer"
        : found.is_number_integer()            ? (found.get<std::int64_t>() < 0 ? "a negative integer" : "an integer")
                                               : std::string("a ") + found.type_name();
    return "invalid value for key " + std::string(key) + " of command " + m_cmd + ": expected " + std::string(expected)
        + ", found " + kind;
}

std::expected<std::string, std::string> Args::text(std::string_view key) const
{
    auto view = text_view(key);
    if (!view)
        return std::unexpected(view.error());
    return std::string(*view);
}

std::expected<std::string_view, std::string> Args::text_view(std::string_view key) const
{
    auto value = find(key);
    if (!value)
        return std::unexpected(value.error());
    if (!*value)
        return std::unexpected("command " + m_cmd + " missing required key " + std::string(key));
    // A null is a value of the wrong type for a required text.
    if (!(*value)->is_string())
        return std::unexpected(wrong_type(key, "a string", **value));
    return std::string_view((*value)->get_ref<std::string const&>());
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const
{
    auto value = find(key);
    if (!value)
        return std::unexpected(value.error());
    if (!*value || (*value)->is_null())
        return std::optional<std::string>();
    if (!(*value)->is_string())
        return std::unexpected(wrong_type(key, "a string", **value));
    return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<std::optional<double>, std::string> Args::optional_number(std::string_view key) const
{
    auto value = find(key);
    if (!value)
        return std::unexpected(value.error());
    if (!*value || (*value)->is_null())
        return std::optional<double>();
    if (!(*value)->is_number())
        return std::unexpected(wrong_type(key, "a number", **value));
    return std::optional<double>((*value)->get<double>());
}

std::expected<std::optional<std::uint64_t>, std::string> Args::optional_count(std::string_view key) const
{
    auto value = find(key);
    if (!value)
        return std::unexpected(value.error());
    if (!*value || (*value)->is_null())
        return std::optional<std::uint64_t>();
    auto const& v = **value;
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return std::optional<std::uint64_t>(v.get<std::uint64_t>());
    return std::unexpected(wrong_type(key, "an integer of 0 or more", v));
}

std::string missing_state_text(std::string_view cmd, std::string_view param, std::string_view type)
{
    return "state " + std::string(type) + " for the parameter " + std::string(param) + " of command "
        + std::string(cmd) + " is not registered";
}

} // namespace tavik::webview
