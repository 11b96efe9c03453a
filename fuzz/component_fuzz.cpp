// Fuzz target: name conversion and the component rule. Input: an encoding choice, a type code (4 bytes,
// little-endian), then the stored name. Every encoding must give valid UTF-8; a component that the rule
// accepts, as a file or a directory and under both platforms' rules, must name an entry of its folder:
// no separator, not "", "." or "..", and under the Windows rules no drive, stream or device form.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "archive/ItemTable.h"
#include "archive/Records.h"
#include "operations/OutputNames.h"

namespace {

using qm::fuzz::EncodingAt;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The devices that Windows opens whatever the folder: the part before the first "." decides, trailing
// blanks dropped; COM and LPT take a digit or a superscript one, two or three.
bool IsDeviceForm(std::string_view c) {
    std::string stem(c.substr(0, c.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& ch : stem) ch = Upper(ch);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string_view tail = std::string_view(stem).substr(3);
    return (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') || tail == "\xC2\xB9" || tail == "\xC2\xB2" ||
           tail == "\xC2\xB3";
}

void CheckAccepted(std::string_view c, char separator) {
    QM_CHECK(!c.empty() && c != "." && c != "..");
    QM_CHECK(c.find('/') == std::string_view::npos);
    QM_CHECK(c.find('\0') == std::string_view::npos);
    if (separator != '\\') return;
    QM_CHECK(c.find('\\') == std::string_view::npos);
    QM_CHECK(c.find(':') == std::string_view::npos);  // drive ("C:") and stream ("a:b") forms
    QM_CHECK(c.find_first_not_of(". ") != std::string_view::npos);
    QM_CHECK(!IsDeviceForm(c));
}

void CheckEncoding(const qm::NameEncoding& encoding, std::string_view name, std::int32_t typeCode) {
    const std::string utf8 = encoding.ToUtf8(name);
    QM_CHECK(qm::IsValidUtf8(utf8));
    QM_CHECK(encoding.ToUtf8(name) == utf8);
    bool ascii = true;
    for (char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) QM_CHECK(utf8 == name);

    qm::FileRecord record;
    record.typeCode = typeCode;
    record.nameLength = static_cast<std::int32_t>(name.size());
    for (const qm::ItemKind kind : {qm::ItemKind::File, qm::ItemKind::Directory}) {
        const qm::ItemView item(0, 0, name, kind, record);
        for (const char separator : {'/', '\\'}) {
            const std::optional<std::string> c = qm::ItemComponent(encoding, item, separator);
            if (!c) continue;
            CheckAccepted(*c, separator);
            QM_CHECK(!qm::HasPathSeparator(*c));
            QM_CHECK(*c == (item.IsFile() ? qm::OutputFileName(encoding, name, item.typeText) : utf8));
        }
    }
}

}  // namespace

QM_FUZZ_TARGET(component) {
    qm::fuzz::Bytes in(data, size);
    const std::uint8_t choice = in.Byte();
    std::uint32_t typeCode = 0;
    for (int k = 0; k < 4; ++k) typeCode |= static_cast<std::uint32_t>(in.Byte()) << (8 * k);
    const auto rest = in.Rest();
    const std::string_view name(reinterpret_cast<const char*>(rest.data()), std::min<std::size_t>(rest.size(), 4096));

    // The rule itself on raw bytes, whatever a conversion would make of them.
    for (const char separator : {'/', '\\'})
        if (qm::IsSafeComponent(name, separator)) CheckAccepted(name, separator);
    CheckEncoding(EncodingAt(0), name, static_cast<std::int32_t>(typeCode));
    if (choice != 0) CheckEncoding(EncodingAt(choice), name, static_cast<std::int32_t>(typeCode));
    return 0;
}
