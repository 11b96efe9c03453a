// A transform library with a keyed transform of its own, unlike the built-in one and not its own
// inverse: encoding adds a key stream to each byte, decoding subtracts it.
#include <cstdint>

namespace {

std::uint8_t StreamByte(std::int32_t length, std::int32_t key, std::int32_t j) {
    std::uint32_t h = static_cast<std::uint32_t>(key) * 2654435761u ^ static_cast<std::uint32_t>(length) * 40503u;
    h += static_cast<std::uint32_t>(j) * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<std::uint8_t>(h);
}

}  // namespace

extern "C" std::int32_t DecodeData(void* src, void* dst, std::int32_t length, std::int32_t key) {
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dst);
    for (std::int32_t j = 0; j < length; ++j) out[j] = static_cast<std::uint8_t>(in[j] - StreamByte(length, key, j));
    return length;
}

#ifndef QM_WITHOUT_ENCODE
extern "C" std::int32_t EncodeData(void* src, void* dst, std::int32_t length, std::int32_t key) {
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dst);
    for (std::int32_t j = 0; j < length; ++j) out[j] = static_cast<std::uint8_t>(in[j] + StreamByte(length, key, j));
    return length;
}
#endif
