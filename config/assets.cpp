#include "config/assets.h"

#include <brotli/decode.h>

#include <memory>

#include "config/embedded_assets_data.h"

namespace tavik::config {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

std::optional<std::string> decompress(std::vector<std::uint8_t> const& compressed)
{
    DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;

    std::string out;
    std::uint8_t const* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    std::uint8_t buffer[4096];
    while (true) {
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        auto const result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(buffer), sizeof buffer - available_out);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the data is not what we stored.
            if (available_in != 0)
                return std::nullopt;
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // truncated
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> AssetTable::get(std::string_view key) const
{
    auto const found = assets.find(key);
    if (found == assets.end())
        return std::nullopt;
    return decompress(found->second);
}

AssetTable embedded_assets()
{
    AssetTable table;
    for (auto const& asset : detail::embedded_asset_list())
        table.assets.emplace(std::string(asset.key), std::vector<std::uint8_t>(asset.data, asset.data + asset.size));
    return table;
}

} // namespace tavik::config
