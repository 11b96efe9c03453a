/*
 * Builds the sentence users read for a refusal: FixedText gives the words of the cause, and
 * Refusal::Text appends the figures. The wording equals that of the constants in
 * preview/PreviewTexts.h, so a change belongs in both places.
 */
#include "preview/Refusal.h"

namespace qm::preview {

const char* FixedText(RefusalCause cause) {
    switch (cause) {
        case RefusalCause::None:
            return "";
        case RefusalCause::NotDds:
            return "Not a DDS texture";
        case RefusalCause::NotTga:
            return "Not a TGA image";
        case RefusalCause::NotWav:
            return "Not a WAV sound";
        case RefusalCause::NotVorbis:
            return "Not an Ogg Vorbis sound";
        case RefusalCause::DamagedHeader:
            return "Damaged header";
        case RefusalCause::Unsupported:
            return "Unsupported format";
        case RefusalCause::PixelsCutShort:
            return "The file ends before its pixel data does";
        case RefusalCause::SamplesCutShort:
            return "The file ends before its sample data does";
        case RefusalCause::DamagedData:
            return "Damaged data";
        case RefusalCause::TooLarge:
            return "Too large to preview";
        case RefusalCause::OutOfMemory:
            return "Needs more memory than the preview allows";
    }
    // Reached by a value that matches no enumerator; without a default label, compilers that check
    // enum switches can report a cause added without a text.
    return "";
}

std::string Refusal::Text() const {
    std::string text = FixedText(cause);
    // A detail left beside None is dropped, so an unrefused result stays "".
    if (!detail.empty() && cause != RefusalCause::None) text += ": " + detail;
    return text;
}

}  // namespace qm::preview
