// Fuzz target: the input as a DDS file. A decode either fails with a reason and no pixels, or gives
// width x height RGBA pixels within the bound, of a level the file holds.
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "preview/Texture.h"

QM_FUZZ_TARGET(dds) {
    qm::preview::Picture p;
    qm::preview::Refusal problem;
    if (!qm::preview::DecodeDds(std::span(data, size), p, problem)) {
        QM_CHECK(problem.Refused() && !problem.Text().empty() && p.rgba.empty());
        return 0;
    }
    QM_CHECK(p.width > 0 && p.height > 0);
    QM_CHECK(static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height) <= qm::preview::kMaxPixels);
    QM_CHECK(p.rgba.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4);
    QM_CHECK(p.level >= 0 && p.level < p.mipCount);
    QM_CHECK(p.width == std::max(1, p.fullWidth >> p.level) && p.height == std::max(1, p.fullHeight >> p.level));
    QM_CHECK(!p.format.empty());
    return 0;
}
