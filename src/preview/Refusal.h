// Why a decoder refused its input, as a value: a cause of a small fixed set and the figures that show it.
// What users read is made from it in one place (Text()); code decides on the cause, never on a text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qm::preview {

enum class RefusalCause : std::uint8_t {
    None,
    NotDds,           // "Not a DDS texture"
    NotTga,           // "Not a TGA image"
    NotWav,           // "Not a WAV sound"
    NotVorbis,        // "Not an Ogg Vorbis sound"
    DamagedHeader,    // "Damaged header"
    Unsupported,      // "Unsupported format"
    PixelsCutShort,   // "The file ends before its pixel data does"
    SamplesCutShort,  // "The file ends before its sample data does"
    DamagedData,      // "Damaged data"
    TooLarge,         // "Too large to preview"
    OutOfMemory,      // "Needs more memory than the preview allows"
};

/// The fixed text of a cause; "" for None.
const char* FixedText(RefusalCause cause);

struct Refusal {
    Refusal() = default;
    explicit Refusal(RefusalCause c, std::string detailText = {}) : cause(c), detail(std::move(detailText)) {}

    RefusalCause cause = RefusalCause::None;
    std::string detail;  // the figures: "16384x16384 BC1 (DXT1) needs 134217728 bytes, 100 are present"

    bool Refused() const { return cause != RefusalCause::None; }
    /// The input is of another format (the file's type text named the wrong decoder), not a damaged one.
    bool OtherFormat() const {
        return cause == RefusalCause::NotDds || cause == RefusalCause::NotTga || cause == RefusalCause::NotWav ||
               cause == RefusalCause::NotVorbis;
    }
    /// What users read: the cause's text, then ": " and the detail when there is one. "" for None.
    std::string Text() const;
};

}  // namespace qm::preview
