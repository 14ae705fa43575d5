// Tests the icon files and the built-in window icon.
#include "desktop-icons/icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path const icon_dir { TAVIK_TEST_ICON_DIR };

Bytes read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::uint32_t le(Bytes const& b, std::size_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | b.at(at + static_cast<std::size_t>(i));
    return value;
}

std::uint32_t be32(Bytes const& b, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | b.at(at + i);
    return value;
}

struct IcoEntry {
    std::uint32_t width, height, planes, bits;
    Bytes image;
};

// A reader of the icon directory, independent of the build tool's.
std::vector<IcoEntry> read_ico(Bytes const& ico)
{
    std::vector<IcoEntry> entries;
    if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1)
        return entries;
    for (std::uint32_t i = 0; i < le(ico, 4, 2); ++i) {
        std::size_t const at = 6 + 16 * std::size_t { i };
        auto const side = [](std::uint32_t v) { return v == 0 ? 256u : v; };
        std::size_t const size = le(ico, at + 8, 4);
        std::size_t const offset = le(ico, at + 12, 4);
        if (offset + size > ico.size())
            return {};
        entries.push_back({ side(ico.at(at)), side(ico.at(at + 1)), le(ico, at + 4, 2), le(ico, at + 6, 2),
            Bytes(ico.begin() + static_cast<std::ptrdiff_t>(offset),
                ico.begin() + static_cast<std::ptrdiff_t>(offset + size)) });
    }
    return entries;
}

bool is_png(Bytes const& b)
{
    static constexpr std::array<std::uint8_t, 8> signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    return b.size() >= 33 && std::equal(signature.begin(), signature.end(), b.begin());
}

struct PngHeader {
    std::uint32_t width, height, depth, colour_type;
};

// The IHDR chunk follows the signature directly.
PngHeader png_header(Bytes const& b)
{
    return { be32(b, 16), be32(b, 20), b.at(24), b.at(25) };
}

struct IcoCase {
    char const* name;
    std::uint32_t side;
    bool png;
    std::size_t bytes; // 0 where the size depends on the artwork
};

constexpr std::array<IcoCase, 7> ico_table { {
    { "bitmap_16", 16, false, 1128 },
    { "bitmap_24", 24, false, 2440 },
    { "bitmap_32", 32, false, 4264 },
    { "bitmap_48", 48, false, 9640 },
    { "bitmap_64", 64, false, 16936 },
    { "bitmap_128", 128, false, 67624 },
    { "png_256", 256, true, 0 },
} };

TEST(IconFileTest, HoldsTheSevenImagesInOrder)
{
    auto const entries = read_ico(read_bytes(icon_dir / "icon.ico"));
    ASSERT_EQ(entries.size(), ico_table.size());

    for (std::size_t i = 0; i < ico_table.size(); ++i) {
        auto const& want = ico_table[i];
        auto const& got = entries[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.width, want.side);
        EXPECT_EQ(got.height, want.side);
        EXPECT_EQ(got.planes, 1u);
        EXPECT_EQ(got.bits, 32u);
        if (want.png) {
            ASSERT_TRUE(is_png(got.image));
            auto const header = png_header(got.image);
            EXPECT_EQ(header.width, want.side);
            EXPECT_EQ(header.height, want.side);
            EXPECT_EQ(header.depth, 8u) << "8 bits per channel";
            EXPECT_EQ(header.colour_type, 6u) << "RGBA";
            continue;
        }
        EXPECT_EQ(got.image.size(), want.bytes);
        ASSERT_GE(got.image.size(), 40u);
        EXPECT_EQ(le(got.image, 0, 4), 40u) << "BITMAPINFOHEADER";
        EXPECT_EQ(le(got.image, 4, 4), want.side);
        EXPECT_EQ(le(got.image, 8, 4), 2 * want.side) << "colour rows and mask rows";
        EXPECT_EQ(le(got.image, 12, 2), 1u);
        EXPECT_EQ(le(got.image, 14, 2), 32u);
        EXPECT_EQ(le(got.image, 16, 4), 0u) << "uncompressed";
    }
}

// The first image as icoutils extracts it, decoded by GdkPixbuf: two decoders
// that share nothing with the build's converter.
TEST(WindowIconTest, IsTheFirstIcoImageAsIcotoolExtractsIt)
{
    auto const dir = std::filesystem::path(testing::TempDir()) / "window-icon";
    std::filesystem::create_directories(dir);
    auto const png = dir / "first.png";
    std::string const command = std::string(TAVIK_TEST_ICOTOOL) + " -x -i 1 -o '" + png.string() + "' '" + (icon_dir / "icon.ico").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 16);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
    auto const stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    guchar const* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Bytes decoded;
    for (std::size_t y = 0; y < 16; ++y)
        decoded.insert(decoded.end(), pixels + y * stride, pixels + y * stride + 16 * 4);
    g_object_unref(pixbuf);

    auto const icon = tavik::icons::window_icon_rgba();
    EXPECT_EQ(Bytes(icon.begin(), icon.end()), decoded);
}

TEST(WindowIconTest, CornersAreTransparentAndTheMiddleIsOpaque)
{
    auto const icon = tavik::icons::window_icon_rgba();
    auto const alpha = [&](std::size_t x, std::size_t y) { return icon[(y * 16 + x) * 4 + 3]; };
    for (auto [x, y] : { std::array<std::size_t, 2> { 0, 0 }, { 15, 0 }, { 0, 15 }, { 15, 15 } })
        EXPECT_LT(alpha(x, y), 128) << "curved corner " << x << "," << y;
    EXPECT_EQ(alpha(7, 7), 255);
}

TEST(IconFileTest, PngFilesHaveTheirSizes)
{
    struct Want {
        char const* name;
        std::uint32_t side;
    };
    for (auto const& want : { Want { "32x32.png", 32 }, Want { "128x128.png", 128 }, Want { "128x128@2x.png", 256 },
             Want { "icon.png", 512 } }) {
        SCOPED_TRACE(want.name);
        Bytes const bytes = read_bytes(icon_dir / want.name);
        ASSERT_TRUE(is_png(bytes));
        auto const header = png_header(bytes);
        EXPECT_EQ(header.width, want.side);
        EXPECT_EQ(header.height, want.side);
        EXPECT_EQ(header.colour_type, 6u) << "RGBA";
    }
}

} // namespace
