#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "preview/Refusal.h"
#include "preview/Sound.h"
#include "preview/StbVorbis.h"

namespace qm::preview {

namespace {

static_assert(STB_VORBIS_MAX_CHANNELS == kMaxChannels);

/// All of the decoder's memory: the stream's setup (codebooks, floors) and its buffers. Ordinary streams
/// need well under a megabyte; a stream that claims more is refused.
constexpr int kArenaBytes = 4 * 1024 * 1024;

// The comment header's lengths fit in the packet that holds them. stb_vorbis adds one to each length in
// int arithmetic and multiplies the count by a pointer's size, so a length near 2^31 or a large count
// would have it write outside its arena. Pages are followed as stb_vorbis does: the packet starts on the
// second page and runs on through continued pages. A layout it would refuse by itself passes.
bool CommentHeaderFits(std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> packet;
    bool ended = false;
    std::size_t at = 0;
    for (int page = 0; !ended && file.size() - at >= 27; ++page) {
        if (file[at] != 'O' || file[at + 1] != 'g' || file[at + 2] != 'g' || file[at + 3] != 'S') return true;
        const std::size_t segments = file[at + 26];
        if (file.size() - at - 27 < segments) break;
        std::size_t body = at + 27 + segments;
        for (std::size_t k = 0; k < segments && !ended; ++k) {
            const std::size_t length = file[at + 27 + k];
            if (page > 0) {
                const std::size_t present = std::min(length, file.size() - std::min(body, file.size()));
                packet.insert(packet.end(), file.begin() + static_cast<std::ptrdiff_t>(body),
                              file.begin() + static_cast<std::ptrdiff_t>(body + present));
                ended = length < 255;
            }
            body += length;
        }
        at = body;
        if (at > file.size()) break;
    }
    const auto u32 = [&](std::size_t p) {
        return static_cast<std::uint32_t>(packet[p] | packet[p + 1] << 8 | packet[p + 2] << 16) |
               static_cast<std::uint32_t>(packet[p + 3]) << 24;
    };
    std::size_t p = 7;                                    // the packet type and "vorbis"
    if (packet.size() < p + 4) return packet.size() < 7;  // too short to name any length
    const std::uint32_t vendor = u32(p);
    p += 4;
    if (vendor > packet.size() - p) return false;
    p += vendor;
    if (packet.size() - p < 4) return false;
    const std::uint32_t count = u32(p);
    p += 4;
    if (count > (packet.size() - p) / 4) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (packet.size() - p < 4) return false;
        const std::uint32_t length = u32(p);
        p += 4;
        if (length > packet.size() - p) return false;
        p += length;
    }
    return true;
}

// The channel count the identification header names (its packet's twelfth byte, on the first page).
int NamedChannels(std::span<const std::uint8_t> file) {
    if (file.size() < 27) return 0;
    const std::size_t at = 27 + std::size_t{file[26]} + 11;
    return at < file.size() ? file[at] : 0;
}

// A Vorbis stream whose three header packets do not all end inside the bytes present: stb_vorbis would
// read zeros past the end and name whatever they make (a floor type, a bad packet).
bool HeadersCutShort(std::span<const std::uint8_t> file) {
    static constexpr std::uint8_t kIdentification[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    if (file.size() < 27 || file.size() - 27 <= file[26]) return false;
    const std::span<const std::uint8_t> first = file.subspan(27 + std::size_t{file[26]});
    if (first.size() >= sizeof kIdentification &&
        !std::equal(std::begin(kIdentification), std::end(kIdentification), first.begin()))
        return false;
    int packets = 0;
    for (std::size_t at = 0;;) {
        if (file.size() - at < 27) return true;
        if (file[at] != 'O' || file[at + 1] != 'g' || file[at + 2] != 'g' || file[at + 3] != 'S') return false;
        const std::size_t segments = file[at + 26];
        if (file.size() - at - 27 < segments) return true;
        std::size_t body = at + 27 + segments;
        for (std::size_t k = 0; k < segments; ++k) {
            const std::size_t length = file[at + 27 + k];
            body += length;
            if (body > file.size()) return true;
            if (length < 255 && ++packets == 3) return false;
        }
        at = body;
    }
}

// Why stb_vorbis refused to open a stream, in words.
Refusal OpenRefusal(int error, std::span<const std::uint8_t> file) {
    switch (error) {
        case VORBIS_outofmem:
            return Refusal(RefusalCause::OutOfMemory);
        case VORBIS_missing_capture_pattern:
        case VORBIS_invalid_first_page:
        case VORBIS_invalid_setup:
        case VORBIS_invalid_stream_structure_version:
            return Refusal(RefusalCause::NotVorbis);
        case VORBIS_feature_not_supported:
            return Refusal(RefusalCause::Unsupported, "floor type 0");
        case VORBIS_too_many_channels:
            return Refusal(RefusalCause::Unsupported, std::to_string(NamedChannels(file)) + " channels, more than " +
                                                          std::to_string(STB_VORBIS_MAX_CHANNELS));
        case VORBIS_ogg_skeleton_not_supported:
            return Refusal(RefusalCause::Unsupported, "an Ogg Skeleton stream");
        case VORBIS_need_more_data:
        case VORBIS_unexpected_eof:
            return Refusal(RefusalCause::DamagedData, "the stream ends inside its headers");
        case VORBIS_invalid_stream:
            return Refusal(RefusalCause::DamagedData, "a header packet that is not valid Vorbis");
        case VORBIS_continued_packet_flag_invalid:
            return Refusal(RefusalCause::DamagedData,
                           "a page whose continued-packet flag does not match the page before");
        case VORBIS_incorrect_stream_serial_number:
            return Refusal(RefusalCause::DamagedData, "pages of another stream among its own");
        case VORBIS_bad_packet_type:
            return Refusal(RefusalCause::DamagedData, "a header packet of the wrong type");
        case VORBIS_cant_find_last_page:
            return Refusal(RefusalCause::DamagedData, "its last page cannot be found");
        case VORBIS_seek_invalid:
        case VORBIS_seek_failed:
        case VORBIS_seek_without_length:
            return Refusal(RefusalCause::DamagedData, "a page position outside the stream");
        default:
            return Refusal(RefusalCause::DamagedData, "the decoder refused it (code " + std::to_string(error) + ")");
    }
}

struct Closer {
    void operator()(stb_vorbis* v) const { stb_vorbis_close(v); }
};

}  // namespace

bool DecodeVorbis(std::span<const std::uint8_t> file, Sound& out, Refusal& problem) {
    if (file.size() < 4 || file[0] != 'O' || file[1] != 'g' || file[2] != 'g' || file[3] != 'S') {
        problem = Refusal(RefusalCause::NotVorbis);
        return false;
    }
    if (file.size() > INT_MAX) {
        problem = Refusal(RefusalCause::TooLarge, std::to_string(file.size()) + " bytes");
        return false;
    }
    if (HeadersCutShort(file)) {
        problem = Refusal(RefusalCause::DamagedData, "the stream ends inside its headers");
        return false;
    }
    if (!CommentHeaderFits(file)) {
        problem = Refusal(RefusalCause::DamagedData, "a comment header whose lengths run past its packet");
        return false;
    }
    std::unique_ptr<char[]> arena(new char[kArenaBytes]);
    stb_vorbis_alloc alloc{arena.get(), kArenaBytes};
    int error = 0;
    std::unique_ptr<stb_vorbis, Closer> v(
        stb_vorbis_open_memory(file.data(), static_cast<int>(file.size()), &error, &alloc));
    if (!v) {
        problem = OpenRefusal(error, file);
        return false;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(v.get());
    if (info.channels < 1 || info.channels > kMaxChannels || info.sample_rate == 0 || info.sample_rate > 1000000) {
        problem = Refusal(RefusalCause::Unsupported,
                          std::to_string(info.channels) + " channels at " + std::to_string(info.sample_rate) + " Hz");
        return false;
    }
    out = Sound{};
    out.rate = static_cast<std::int32_t>(info.sample_rate);
    out.channels = info.channels;
    out.format = "Vorbis";
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    const std::size_t cap = kMaxSamples / channels * channels;
    bool cut = false;
    for (;;) {
        float** channelData = nullptr;
        const int n = stb_vorbis_get_frame_float(v.get(), nullptr, &channelData);
        if (n <= 0) break;
        const std::size_t frames = std::min(static_cast<std::size_t>(n), (cap - out.samples.size()) / channels);
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                const float x = channelData[c][i];
                // A damaged stream can give any float, NaN and infinities too.
                out.samples.push_back(
                    static_cast<std::int16_t>(x > -1.0f ? (x < 1.0f ? x * 32767.0f : 32767.0f) : -32767.0f));
            }
        }
        if (out.samples.size() == cap) {
            cut = true;
            break;
        }
    }
    const auto decoded = static_cast<std::int64_t>(out.samples.size() / channels);
    // The stream's own length (its last granule position) only where the decode stopped short of the end.
    out.frames = decoded;
    if (cut) out.frames = std::max<std::int64_t>(decoded, stb_vorbis_stream_length_in_samples(v.get()));
    return true;
}

}  // namespace qm::preview
