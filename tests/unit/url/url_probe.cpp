// url-probe: the URL parser behind a JSON Lines pipe, for conformance checks.
// Each request line is {"input": <string>, "base": <string or null>}; each
// answer is one line with the URL getters, or {"failure": true}.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

struct Request {
    std::string input;
    std::optional<std::string> base;
};

void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A reader for the one request shape. Strings decode fully, surrogate pairs
// included; a lone surrogate becomes U+FFFD, as a JavaScript string does when
// it reaches the URL parser.
class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    std::optional<Request> request()
    {
        Request req;
        bool have_input = false;
        bool have_base = false;
        skip_space();
        if (!eat('{'))
            return error("expected an object");
        skip_space();
        if (!eat('}')) {
            while (true) {
                skip_space();
                auto key = string();
                if (!key)
                    return std::nullopt;
                skip_space();
                if (!eat(':'))
                    return error("expected ':'");
                skip_space();
                if (*key == "input") {
                    auto value = string();
                    if (!value)
                        return std::nullopt;
                    req.input = std::move(*value);
                    have_input = true;
                } else if (*key == "base") {
                    if (m_text.substr(m_pos).starts_with("null")) {
                        m_pos += 4;
                        req.base.reset();
                    } else {
                        auto value = string();
                        if (!value)
                            return std::nullopt;
                        req.base = std::move(*value);
                    }
                    have_base = true;
                } else {
                    return error("unknown member");
                }
                skip_space();
                if (eat(','))
                    continue;
                if (eat('}'))
                    break;
                return error("expected ',' or '}'");
            }
        }
        skip_space();
        if (m_pos != m_text.size())
            return error("trailing text");
        if (!have_input)
            return error("no input member");
        (void)have_base;
        return req;
    }

    std::string const& message() const { return m_message; }

private:
    std::nullopt_t error(char const* message)
    {
        if (m_message.empty())
            m_message = message;
        return std::nullopt;
    }

    void skip_space()
    {
        while (m_pos < m_text.size()
            && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' || m_text[m_pos] == '\n'))
            ++m_pos;
    }

    bool eat(char c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    std::optional<std::uint32_t> hex4()
    {
        if (m_pos + 4 > m_text.size())
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char const c = m_text[m_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    std::optional<std::string> string()
    {
        if (!eat('"'))
            return error("expected a string");
        std::string out;
        while (true) {
            if (m_pos >= m_text.size())
                return error("unterminated string");
            char const c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return error("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return error("unterminated escape");
            char const e = m_text[m_pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto unit = hex4();
                if (!unit)
                    return error("bad \\u escape");
                std::uint32_t cp = *unit;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate pairs only with a following low one.
                    if (m_text.substr(m_pos).starts_with("\\u")) {
                        auto const saved = m_pos;
                        m_pos += 2;
                        auto low = hex4();
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        } else {
                            m_pos = saved;
                            cp = 0xFFFD;
                        }
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return error("unknown escape");
            }
        }
    }

    std::string_view m_text;
    std::size_t m_pos { 0 };
    std::string m_message;
};

// Parser output is ASCII, but escape everything outside printable ASCII anyway
// so that no input can make a line that is not JSON.
void append_json_string(std::string& out, std::string_view value)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char c : value) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string answer(Request const& req)
{
    std::optional<tavik::url::Url> base;
    if (req.base) {
        auto parsed = tavik::url::parse(*req.base);
        if (!parsed)
            return R"({"failure": true})";
        base = std::move(*parsed);
    }
    auto url = tavik::url::parse(req.input, base ? &*base : nullptr);
    if (!url)
        return R"({"failure": true})";

    std::string out = "{";
    auto field = [&out](char const* name, std::string_view value) {
        if (out.size() > 1)
            out += ", ";
        append_json_string(out, name);
        out += ": ";
        append_json_string(out, value);
    };
    field("href", url->href());
    field("protocol", url->protocol());
    field("username", url->username());
    field("password", url->password());
    field("host", url->host());
    field("hostname", url->hostname());
    field("port", url->port());
    field("pathname", url->pathname());
    field("search", url->search());
    field("hash", url->hash());
    field("origin", url->origin());
    out += "}";
    return out;
}

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    std::string line;
    std::size_t number = 0;
    while (std::getline(std::cin, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Reader reader(line);
        auto req = reader.request();
        if (!req) {
            std::cerr << "url-probe: line " << number << ": " << reader.message() << '\n';
            std::cout << R"({"failure": true})" << '\n' << std::flush;
            continue;
        }
        std::cout << answer(*req) << '\n' << std::flush;
    }
    return 0;
}
