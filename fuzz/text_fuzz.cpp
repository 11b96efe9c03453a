// Fuzz target: the input as a text file, decoded as detected and as each encoding a user can choose,
// with every name encoding. The text is always valid UTF-8, and no longer than its bytes allow.
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "archive/NameEncoding.h"
#include "preview/Text.h"

QM_FUZZ_TARGET(text) {
    using qm::preview::TextEncoding;
    qm::fuzz::Bytes in(data, size);
    const qm::NameEncoding& names = qm::fuzz::EncodingAt(in.Byte());
    const std::span<const std::uint8_t> bytes = in.Rest();
    const TextEncoding detected = qm::preview::DetectTextEncoding(bytes);
    for (TextEncoding e : {detected, TextEncoding::Utf8Bom, TextEncoding::Utf16Le, TextEncoding::Utf16Be,
                           TextEncoding::Utf8, TextEncoding::Names}) {
        const qm::preview::Text t = qm::preview::DecodeText(bytes, e, names);
        QM_CHECK(qm::IsValidUtf8(t.utf8));
        QM_CHECK(t.encoding == e);
        QM_CHECK(t.cut == (bytes.size() > qm::preview::kMaxTextBytes));
        // Three bytes of UTF-8 at most for each byte read (U+FFFD for one byte, a BMP character for two);
        // the name encodings' converter may spell a replacement in more.
        const std::size_t read = std::min(bytes.size(), qm::preview::kMaxTextBytes);
        QM_CHECK(t.utf8.size() <= (e == TextEncoding::Names ? 8 : 3) * read);
        QM_CHECK(!qm::preview::TextEncodingName(e, names).empty());
    }
    if (detected == TextEncoding::Utf8) {
        const qm::preview::Text t = qm::preview::DecodeText(bytes, detected, names);
        QM_CHECK(t.utf8.size() <= bytes.size());  // valid UTF-8 is kept as it is
    }
    return 0;
}
