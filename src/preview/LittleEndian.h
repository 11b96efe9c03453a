// Little-endian fields at an offset that the caller has checked against the bytes present.
#pragma once

#include <cstdint>
#include <span>

namespace qm::preview {

inline std::uint16_t Le16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}
inline std::uint32_t Le32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
/// "DDS " as the little-endian word that spells it.
inline constexpr std::uint32_t FourCc(const char* c) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c[3])) << 24;
}

}  // namespace qm::preview
