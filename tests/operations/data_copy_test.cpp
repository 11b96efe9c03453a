// Gathered copies: pieces of a file copied to positions of another, with gaps squeezed out, through the
// buffer and through the kernel, as compact copies its runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "operations/DataCopy.h"
#include "operations/OpsFixture.h"

namespace qm::testing {
namespace {

struct Piece {
    std::int64_t from;
    std::int64_t size;
    std::int64_t to;
};

// Pieces of `size` bytes with `gap` bytes between them in the input, side by side in the output from `to`.
std::vector<Piece> SideBySide(std::int64_t count, std::int64_t size, std::int64_t gap, std::int64_t from = 0,
                              std::int64_t to = 0) {
    std::vector<Piece> pieces;
    for (std::int64_t k = 0; k < count; ++k) pieces.push_back({from + k * (size + gap), size, to + k * size});
    return pieces;
}

std::vector<Piece> Joined(std::vector<std::vector<Piece>> parts) {
    std::vector<Piece> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The file's bytes in one read (a stream's small reads are slow under Wine).
std::string WholeFile(const fs::path& path) {
    File f;
    if (!f.Open(path, File::Mode::Read)) return "(cannot open)";
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(f.Size(), 0)), '\0');
    const std::int64_t got = f.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    return bytes;
}

struct GatherCase {
    const char* name;
    std::vector<Piece> pieces;
};

class GatheredCopyTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        data.resize(3 << 20);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 251);
        // In one write: a stream's small writes take minutes under Wine.
        File f;
        ASSERT_TRUE(f.CreateReplacing(arc / "src"));
        ASSERT_TRUE(f.WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
        f.Close();
        ASSERT_TRUE(in.Open(arc / "src", File::Mode::Read));
    }
    // Windows removes no open file: closed before the folders go.
    void TearDown() override {
        in.Close();
        OpsTest::TearDown();
    }

    std::string data;
    File in;
};

TEST_F(GatheredCopyTest, PutsEveryPieceInPlaceWithFewWrites) {
    const std::int64_t buffer = GatheredCopy::kBuffer;
    const std::int64_t gap = GatheredCopy::kGap;
    const std::vector<GatherCase> cases = {
        {"small pieces, small and no gaps, more than one read takes",
         Joined({SideBySide(6000, 37, 11), SideBySide(3000, 5, 0, 400000, 222000)})},
        {"gaps wider than a read spans", SideBySide(150, 100, gap + 1)},
        {"gaps just narrow enough", SideBySide(150, 100, gap)},
        {"pieces across the buffer's end", SideBySide(40, 40000, 3000)},
        {"a piece longer than the buffer between small ones",
         Joined({SideBySide(10, 50, 7),
                 {{2000, buffer * 2 + 123, 500}},
                 SideBySide(10, 50, 7, buffer * 3, buffer * 2 + 623)})},
        {"holes in the output and the input read backwards",
         {{5000, 300, 0}, {100, 300, 300}, {200, 50, 10000}, {60, 20, 10050}, {2 << 20, 900, 20000}, {0, 0, 7}}},
        {"pieces long enough for the kernel", SideBySide(30, GatheredCopy::kKernelPiece + 1, 4096, 17, 3)},
    };
    for (const bool kernel : {true, false}) {
        for (const GatherCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kernel ? ", kernel" : ", buffer"));
            File dst;
            ASSERT_TRUE(dst.CreateReplacing(out / "dst"));
            std::int64_t bytes = 0;
            std::int64_t calls = 0;
            GatheredCopy copy(
                dst,
                [&](std::int64_t n) {
                    bytes += n;
                    ++calls;
                },
                kernel);
            std::string expected;
            std::int64_t total = 0;
            for (const Piece& p : c.pieces) {
                ASSERT_EQ(copy.Copy(in, p.from, p.size, p.to), CopyResult::Ok);
                expected.resize(std::max<std::size_t>(expected.size(), static_cast<std::size_t>(p.to + p.size)));
                expected.replace(static_cast<std::size_t>(p.to), static_cast<std::size_t>(p.size),
                                 data.substr(static_cast<std::size_t>(p.from), static_cast<std::size_t>(p.size)));
                total += p.size;
            }
            ASSERT_EQ(copy.Flush(), CopyResult::Ok);
            dst.Close();
            EXPECT_EQ(bytes, total);
            const std::string got = WholeFile(out / "dst");
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected) << "first difference at "
                                         << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
            // Written a buffer at a time, however many pieces: a piece the kernel copies reports each of
            // its calls; a hole in the output starts a new write.
            if (!kernel && c.pieces.size() > 100) {
                EXPECT_LE(calls, total / buffer + 2);
            }
        }
    }
}

TEST_F(GatheredCopyTest, SaysWhenTheInputEndsFirst) {
    const auto size = static_cast<std::int64_t>(data.size());
    const std::vector<GatherCase> cases = {
        {"a small piece past the end", {{10, 10, 0}, {size - 5, 10, 10}}},
        {"a long piece past the end", {{size - GatheredCopy::kKernelPiece, GatheredCopy::kKernelPiece + 1, 0}}},
        {"a negative position", {{-1, 10, 0}}},
    };
    for (const bool kernel : {true, false}) {
        for (const GatherCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kernel ? ", kernel" : ", buffer"));
            File dst;
            ASSERT_TRUE(dst.CreateReplacing(out / "dst"));
            GatheredCopy copy(dst, {}, kernel);
            CopyResult result = CopyResult::Ok;
            for (const Piece& p : c.pieces)
                if (result == CopyResult::Ok) result = copy.Copy(in, p.from, p.size, p.to);
            if (result == CopyResult::Ok) result = copy.Flush();
            EXPECT_EQ(result, CopyResult::Short);
        }
    }
}

}  // namespace
}  // namespace qm::testing
