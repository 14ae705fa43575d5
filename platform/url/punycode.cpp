#include "platform/url/punycode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace tavik::url {

namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t tmin = 1;
constexpr std::uint32_t tmax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 0x80;
// The largest value a delta may reach; the common implementations work in
// signed 32 bits, so labels that overflow there fail everywhere alike.
constexpr std::uint64_t max_int = 0x7FFFFFFF;
// Up to this many code points the textbook forms are faster; beyond it their
// quadratic cost shows, and the counting tree below takes over.
constexpr std::size_t short_label = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time)
{
    delta = first_time ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias)
{
    if (k <= bias)
        return tmin;
    if (k >= bias + tmax)
        return tmax;
    return k - bias;
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::uint32_t> decode_digit(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z')
        return static_cast<std::uint32_t>(c - 'A');
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0' + 26);
    return std::nullopt;
}

// Counts marked positions; the two algorithms below use it to avoid the
// quadratic scans and insertions of the textbook forms.
class Fenwick {
public:
    // Position i starts with marks[i] marks; built in linear time.
    explicit Fenwick(std::vector<int> const& marks) : m_tree(marks.size() + 1, 0)
    {
        for (std::size_t i = 1; i < m_tree.size(); ++i) {
            m_tree[i] += marks[i - 1];
            auto const parent = i + (i & (~i + 1));
            if (parent < m_tree.size())
                m_tree[parent] += m_tree[i];
        }
    }

    void add(std::size_t position, int value)
    {
        for (std::size_t i = position + 1; i < m_tree.size(); i += i & (~i + 1))
            m_tree[i] += value;
    }

    // Marks in [0, end).
    std::uint32_t prefix(std::size_t end) const
    {
        int sum = 0;
        for (std::size_t i = end; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return static_cast<std::uint32_t>(sum);
    }

    // The position of the mark with `rank` marks before it.
    std::size_t find(std::uint32_t rank) const
    {
        std::size_t position = 0;
        std::size_t step = std::bit_floor(m_tree.size() - 1);
        auto remaining = static_cast<int>(rank);
        for (; step > 0; step /= 2) {
            auto const next = position + step;
            if (next < m_tree.size() && m_tree[next] <= remaining) {
                position = next;
                remaining -= m_tree[next];
            }
        }
        return position;
    }

private:
    std::vector<int> m_tree;
};

void append_number(std::string& out, std::uint32_t q, std::uint32_t bias)
{
    for (std::uint32_t k = base;; k += base) {
        auto const t = threshold(k, bias);
        if (q < t)
            break;
        out += encode_digit(t + (q - t) % (base - t));
        q = (q - t) / (base - t);
    }
    out += encode_digit(q);
}

// RFC 3492, 6.3, as written: each round scans the whole input.
std::optional<std::string> encode_by_scanning(std::u32string_view input)
{
    std::string out;
    for (char32_t c : input)
        if (c < initial_n)
            out += static_cast<char>(c);
    auto handled = static_cast<std::uint32_t>(out.size());
    std::uint32_t const basic = handled;
    if (basic > 0)
        out += '-';
    std::uint32_t n = initial_n;
    std::uint64_t delta = 0;
    std::uint32_t bias = initial_bias;
    while (handled < input.size()) {
        char32_t m = U'\U0010FFFF' + 1;
        for (char32_t c : input)
            if (c >= n && c < m)
                m = c;
        delta += std::uint64_t { m - n } * (handled + 1);
        if (delta > max_int)
            return std::nullopt;
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta > max_int)
                return std::nullopt;
            if (c == n) {
                append_number(out, static_cast<std::uint32_t>(delta), bias);
                bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

// The same output, with the code points below n counted by a tree instead
// of a scan per round.
std::optional<std::string> encode_by_counting(std::u32string_view input)
{
    std::string out;
    out.reserve(input.size() * 2);
    std::vector<int> marks(input.size(), 0);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] < initial_n) {
            out += static_cast<char>(input[i]);
            marks[i] = 1;
        } else {
            order.push_back(i);
        }
    }
    Fenwick smaller(marks); // positions whose code point is below n
    std::uint32_t handled = static_cast<std::uint32_t>(out.size());
    std::uint32_t const basic = handled;
    if (basic > 0)
        out += '-';
    // The others, in the order the encoder emits them: by code point, then position.
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return input[i]; });

    std::uint32_t n = initial_n;
    std::uint64_t delta = 0;
    std::uint32_t bias = initial_bias;
    std::size_t next = 0;
    while (next < order.size()) {
        char32_t const m = input[order[next]];
        delta += std::uint64_t { m - n } * (handled + 1);
        if (delta > max_int)
            return std::nullopt;
        n = m;
        // Every code point below m is marked, and they are the ones handled.
        std::uint32_t const below = handled;
        std::uint32_t counted = 0; // of them, those before the last occurrence seen
        for (; next < order.size() && input[order[next]] == m; ++next) {
            auto const before = smaller.prefix(order[next]);
            delta += before - counted;
            if (delta > max_int)
                return std::nullopt;
            counted = before;
            append_number(out, static_cast<std::uint32_t>(delta), bias);
            bias = adapt(static_cast<std::uint32_t>(delta), handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        delta += below - counted;
        for (std::size_t i = next; i-- > 0 && input[order[i]] == m;)
            smaller.add(order[i], 1);
        ++delta;
        ++n;
    }
    return out;
}

} // namespace

std::optional<std::string> punycode_encode(std::u32string_view input)
{
    return input.size() <= short_label ? encode_by_scanning(input) : encode_by_counting(input);
}

std::optional<std::u32string> punycode_decode(std::string_view input)
{
    // The basic code points are those before the last delimiter. A delimiter
    // with none before it is not taken as one, so it fails as a digit.
    auto delimiter = input.rfind('-');
    if (delimiter == 0)
        delimiter = std::string_view::npos;
    std::string_view const basic = delimiter == std::string_view::npos ? std::string_view {} : input.substr(0, delimiter);
    if (std::ranges::any_of(basic, [](char c) { return static_cast<unsigned char>(c) >= initial_n; }))
        return std::nullopt;

    // Decode the insertions: each is a code point and its index in the output
    // as it was at that moment. Short input takes them at once; long input
    // collects them and places them at the end.
    bool const direct = input.size() <= short_label;
    std::u32string out;
    if (direct)
        out.assign(basic.begin(), basic.end());
    struct Insertion {
        char32_t code_point;
        std::uint32_t index;
    };
    std::vector<Insertion> insertions;
    std::size_t length = basic.size();
    std::uint64_t n = initial_n;
    std::uint64_t i = 0;
    std::uint32_t bias = initial_bias;
    std::size_t position = delimiter == std::string_view::npos ? 0 : delimiter + 1;
    while (position < input.size()) {
        std::uint64_t const old_i = i;
        std::uint64_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (position == input.size())
                return std::nullopt;
            auto const digit = decode_digit(input[position++]);
            if (!digit)
                return std::nullopt;
            i += *digit * w;
            if (i > max_int)
                return std::nullopt;
            auto const t = threshold(k, bias);
            if (*digit < t)
                break;
            w *= base - t;
            if (w > max_int)
                return std::nullopt;
        }
        auto const points = static_cast<std::uint32_t>(length + 1);
        bias = adapt(static_cast<std::uint32_t>(i - old_i), points, old_i == 0);
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return std::nullopt;
        if (direct)
            out.insert(static_cast<std::size_t>(i), 1, static_cast<char32_t>(n));
        else
            insertions.push_back({ static_cast<char32_t>(n), static_cast<std::uint32_t>(i) });
        ++length;
        ++i;
    }
    if (direct)
        return out;

    // Place them: walking backwards, each insertion takes the free slot whose
    // rank is its index, as the later ones were not there yet. The basic code
    // points fill the slots left over, in order.
    out.assign(length, U'\0');
    std::vector<bool> taken(length, false);
    Fenwick free(std::vector<int>(length, 1));
    for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
        auto const slot = free.find(it->index);
        out[slot] = it->code_point;
        taken[slot] = true;
        free.add(slot, -1);
    }
    std::size_t next_basic = 0;
    for (std::size_t slot = 0; slot < length; ++slot)
        if (!taken[slot])
            out[slot] = static_cast<unsigned char>(basic[next_basic++]);
    return out;
}

} // namespace tavik::url
