// Fuzz target: item paths of the command line resolved against a walked archive. Input: a choice byte
// (bit 0 the transform, the rest the encoding), the item path ended by a zero byte, then the main file
// (at most 64 KiB). A resolved path must name the item it reached component by component, each the first
// match among its siblings; "#N" names index N; every item's own path and "#i" lead back to it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "operations/ItemNames.h"

namespace {

constexpr std::size_t kMaxArchive = 64 * 1024;
constexpr std::int32_t kItemsChecked = 64;

std::vector<std::string_view> Components(std::string_view name) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        if (slash > start) out.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The path with its empty components dropped, as resolution reads it.
std::string Normal(std::string_view name) {
    std::string out;
    for (std::string_view c : Components(name)) {
        if (!out.empty()) out += '/';
        out += c;
    }
    return out;
}

bool IndexForm(std::string_view name) {
    return name.size() > 1 && name[0] == '#' && name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

bool Matches(const qm::ItemNames& names, std::int32_t i, std::string_view c) {
    return names.RawComponent(i) == c || names.Component(i) == c;
}

// `found` is what `name` (not an index form) resolved to.
void CheckPath(const qm::ItemTable& table, const qm::ItemNames& names, std::string_view name, std::int32_t found) {
    const std::vector<std::string_view> comps = Components(name);
    std::vector<std::int32_t> chain;
    for (std::int32_t i = found; i > 0; i = table.At(i).parent) chain.push_back(i);
    QM_CHECK(chain.size() == comps.size());
    std::int32_t parent = 0;
    for (std::size_t k = 0; k < comps.size(); ++k) {
        const std::int32_t item = chain[chain.size() - 1 - k];
        const bool last = k + 1 == comps.size();
        QM_CHECK(table.At(item).parent == parent);
        QM_CHECK(last || table.At(item).IsDirectory());
        QM_CHECK(Matches(names, item, comps[k]));
        for (std::int32_t c = table.FirstChild(parent); c != item && c != 0; c = table.NextSibling(c))
            QM_CHECK(!((last || table.At(c).IsDirectory()) && Matches(names, c, comps[k])));
        parent = item;
    }
}

}  // namespace

QM_FUZZ_TARGET(resolve) {
    qm::fuzz::Bytes in(data, size);
    const std::uint8_t choice = in.Byte();
    const std::string name(in.Text());
    auto archive = in.Rest();
    if (archive.size() > kMaxArchive) archive = archive.first(kMaxArchive);
    const auto path = qm::fuzz::Scratch() / "resolve.rez";
    if (!qm::fuzz::WriteBytes(path, archive)) return 0;

    qm::AppState app;
    if (!qm::fuzz::OpenArchive(app, path, qm::fuzz::TransformFor(choice))) return 0;
    const bool defaultEncoding = (choice >> 1) % qm::fuzz::EncodingNames().size() == 0;
    const qm::NameEncoding& encoding = qm::fuzz::EncodingAt(choice >> 1);
    const qm::ItemTable& table = app.table;
    const qm::ItemNames names(table, encoding);

    const std::optional<std::int32_t> r = names.Resolve(name);
    if (r) QM_CHECK(*r >= 0 && *r <= table.Count());
    if (IndexForm(name)) {
        if (r)
            QM_CHECK(std::to_string(*r) == name.substr(name.find_first_not_of('0', 1) == std::string::npos
                                                           ? name.size() - 1
                                                           : name.find_first_not_of('0', 1)));
    } else if (r) {
        CheckPath(table, names, name, *r);
    } else if (Components(name).empty()) {
        QM_CHECK(false);  // "" and "/" are the root
    }

    for (std::int32_t i = 1; i <= std::min(table.Count(), kItemsChecked); ++i) {
        QM_CHECK(names.Resolve("#" + std::to_string(i)) == i);
        const std::string own = names.Path(i);
        QM_CHECK(qm::IsValidUtf8(own));
        const std::optional<std::int32_t> back = names.Resolve(own);
        if (!back) continue;  // an earlier directory of the same name hides it, or a name held "/"
        if (!IndexForm(own)) CheckPath(table, names, own, *back);
        if (defaultEncoding && !IndexForm(own)) QM_CHECK(Normal(names.Path(*back)) == Normal(own));
    }
    return 0;
}
