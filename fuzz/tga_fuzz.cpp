// Fuzz target: the input as a TGA image. A decode either fails with a reason and no pixels, or gives
// width x height RGBA pixels within the bound, never more than the bytes could hold.
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "preview/Texture.h"

QM_FUZZ_TARGET(tga) {
    qm::preview::Picture p;
    qm::preview::Refusal problem;
    if (!qm::preview::DecodeTga(std::span(data, size), p, problem)) {
        QM_CHECK(problem.Refused() && !problem.Text().empty() && p.rgba.empty());
        return 0;
    }
    const auto pixels = static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height);
    QM_CHECK(p.width > 0 && p.height > 0 && pixels <= qm::preview::kMaxPixels);
    QM_CHECK(pixels <= static_cast<std::uint64_t>(size) * 128);  // an RLE packet byte makes at most 128
    QM_CHECK(p.rgba.size() == pixels * 4);
    QM_CHECK(p.mipCount == 1 && p.level == 0);
    return 0;
}
