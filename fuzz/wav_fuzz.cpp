// Fuzz target: the input as a WAV file. A decode either fails with a reason and no samples, or gives
// whole frames within the bound, no more than the sound's length, at a sane rate and channel count.
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "preview/Sound.h"

QM_FUZZ_TARGET(wav) {
    qm::preview::Sound s;
    qm::preview::Refusal problem;
    if (!qm::preview::DecodeWav(std::span(data, size), s, problem)) {
        QM_CHECK(problem.Refused() && !problem.Text().empty() && s.samples.empty());
        return 0;
    }
    QM_CHECK(s.channels >= 1 && s.channels <= qm::preview::kMaxChannels && s.rate > 0);
    QM_CHECK(s.samples.size() <= qm::preview::kMaxSamples);
    QM_CHECK(s.samples.size() % static_cast<std::size_t>(s.channels) == 0);
    QM_CHECK(static_cast<std::int64_t>(s.samples.size()) <= s.frames * s.channels);
    // PCM holds at least a byte a sample; IMA ADPCM about half a byte.
    QM_CHECK(s.samples.size() <= 2 * size + 8 * static_cast<std::size_t>(s.channels));
    QM_CHECK(!s.format.empty());
    return 0;
}
