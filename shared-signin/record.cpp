#include "shared-signin/record.h"

#include "platform/os/clock.h"

#include <nlohmann/json.hpp>

#include <array>

namespace tavik::signin {
namespace {

bool is_id_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
        || c == '-';
}

bool is_token_char(char c)
{
    switch (c) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '=':
    case '_':
    case '~':
        return true;
    default:
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
}

bool valid_user_id(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id) {
        if (!is_id_char(c))
            return false;
    }
    return true;
}

bool valid_token(std::string_view token)
{
    return token.size() >= 16 && token.size() <= 4096 && !has_non_token_char(token);
}

// Reads the record through SAX events, so that a duplicate key and the kind of each number
// are seen; the DOM parser would keep the last duplicate and turn 1.0 into a number like 1.
class RecordSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    using json = nlohmann::json;

    bool null() override { return scalar(Kind::Other, {}); }
    bool boolean(bool) override { return scalar(Kind::Other, {}); }
    bool number_integer(json::number_integer_t value) override
    {
        return scalar(Kind::Integer, Value { .integer = value });
    }
    bool number_unsigned(json::number_unsigned_t value) override
    {
        return scalar(Kind::Unsigned, Value { .unsigned_integer = value });
    }
    bool number_float(json::number_float_t, json::string_t const&) override
    {
        return scalar(Kind::Other, {});
    }
    bool string(json::string_t& value) override
    {
        return scalar(Kind::String, Value { .text = &value });
    }
    bool binary(json::binary_t&) override { return scalar(Kind::Other, {}); }

    bool start_object(std::size_t) override { return open(Container::Object); }
    bool start_array(std::size_t) override { return open(Container::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(json::string_t& name) override
    {
        if (m_depth > 1)
            return true;
        m_field = field_of(name);
        if (m_field == Field::Unknown)
            return true;
        auto& seen = m_seen[static_cast<std::size_t>(m_field)];
        if (seen)
            return false; // a known key twice
        seen = true;
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override
    {
        return false;
    }

    // The record, once the parser has accepted the whole text. Once.
    std::optional<SharedRecord> take()
    {
        if (!m_done || !m_seen[0] || !m_seen[1] || !m_seen[2])
            return std::nullopt;
        return std::move(m_record);
    }

private:
    enum class Kind { Integer, Unsigned, String, Other };
    enum class Container { Object, Array };
    enum class Field : std::size_t { V, UserId, RefreshToken, UpdatedAt, Unknown };
    struct Value {
        std::int64_t integer { 0 };
        std::uint64_t unsigned_integer { 0 };
        std::string* text { nullptr };
    };

    static Field field_of(std::string_view name)
    {
        if (name == "v")
            return Field::V;
        if (name == "user_id")
            return Field::UserId;
        if (name == "refresh_token")
            return Field::RefreshToken;
        if (name == "updated_at")
            return Field::UpdatedAt;
        return Field::Unknown;
    }

    bool open(Container container)
    {
        if (m_depth == 0) {
            m_top = container;
            m_depth = 1;
            return true;
        }
        // Nested values are fine only as the value of an unknown key, which is skipped.
        if (m_depth == 1 && !(m_top == Container::Object && m_field == Field::Unknown))
            return false;
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        if (m_depth > 0)
            return true;
        if (m_top == Container::Array && m_elements < 3)
            return false;
        m_done = true;
        return true;
    }

    bool scalar(Kind kind, Value value)
    {
        if (m_depth == 0)
            return false; // a bare scalar is no record
        if (m_depth > 1)
            return true;
        Field field = m_field;
        if (m_top == Container::Array) {
            if (m_elements == 4)
                return false;
            field = static_cast<Field>(m_elements++);
            m_seen[static_cast<std::size_t>(field)] = true;
        }
        return assign(field, kind, value);
    }

    bool assign(Field field, Kind kind, Value const& value)
    {
        switch (field) {
        case Field::V:
            if (kind == Kind::Integer && value.integer >= 0 && value.integer <= 255) {
                m_record.v = static_cast<std::uint8_t>(value.integer);
                return true;
            }
            if (kind == Kind::Unsigned && value.unsigned_integer <= 255) {
                m_record.v = static_cast<std::uint8_t>(value.unsigned_integer);
                return true;
            }
            return false;
        case Field::UserId:
            if (kind != Kind::String)
                return false;
            // Copied, not moved: the parser keeps reusing its buffer.
            m_record.user_id = *value.text;
            return true;
        case Field::RefreshToken:
            if (kind != Kind::String)
                return false;
            m_record.refresh_token = *value.text;
            return true;
        case Field::UpdatedAt:
            if (kind == Kind::Integer) {
                m_record.updated_at = value.integer;
                return true;
            }
            if (kind == Kind::Unsigned
                && value.unsigned_integer
                    <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                m_record.updated_at = static_cast<std::int64_t>(value.unsigned_integer);
                return true;
            }
            return false;
        case Field::Unknown:
            return true;
        }
        return false;
    }

    SharedRecord m_record;
    std::array<bool, 4> m_seen {};
    Container m_top { Container::Object };
    Field m_field { Field::Unknown };
    std::size_t m_depth { 0 };
    std::size_t m_elements { 0 };
    bool m_done { false };
};

} // namespace

namespace detail {

std::int64_t epoch_ms(std::chrono::system_clock::duration since_epoch)
{
    if (since_epoch < std::chrono::system_clock::duration::zero())
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

} // namespace detail

std::int64_t now_ms()
{
    return detail::epoch_ms(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(os::wall_clock_since_epoch()));
}

bool has_non_token_char(std::string_view text)
{
    for (char c : text) {
        if (!is_token_char(c))
            return true;
    }
    return false;
}

std::optional<SharedRecord> shared_record_new(std::string_view user_id, std::string_view refresh_token)
{
    if (!valid_user_id(user_id) || !valid_token(refresh_token))
        return std::nullopt;
    return SharedRecord {
        .v = 1,
        .user_id = std::string(user_id),
        .refresh_token = std::string(refresh_token),
        .updated_at = now_ms(),
    };
}

std::string shared_record_to_json(SharedRecord const& record)
{
    // Written by hand: the key order is part of the format, and nlohmann's object sorts its keys.
    using json = nlohmann::json;
    std::string text = "{\"v\":";
    text += std::to_string(record.v);
    text += ",\"user_id\":";
    text += json(record.user_id).dump();
    text += ",\"refresh_token\":";
    text += json(record.refresh_token).dump();
    text += ",\"updated_at\":";
    text += std::to_string(record.updated_at);
    text += '}';
    return text;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text)
{
    // Only JSON white space may surround the value: the parser itself would
    // skip a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    RecordSax sax;
    // Strict: the value must end the input, JSON white space aside; no comments.
    if (!nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false))
        return std::nullopt;
    auto record = sax.take();
    if (!record || record->v != 1 || !valid_user_id(record->user_id)
        || !valid_token(record->refresh_token))
        return std::nullopt;
    return record;
}

} // namespace tavik::signin
