// The bundled sample's assets, read from the archive as a preview reads them, through each decoder.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "operations/App.h"
#include "operations/Preview.h"
#include "preview/Sound.h"
#include "preview/Text.h"
#include "preview/Texture.h"
#include "support/NullServices.h"

namespace qm::preview {
namespace {

// Each test gets its own fixture, so SetUp opens the archive and loads its directory again every
// time. It then indexes the files by caption, and Read turns a caption into the bytes a decoder
// takes. Read needs the reader and table that SetUp filled in app.
class SampleAssets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.reader.Open(QM_SAMPLE_ARCHIVE));
        testing::NullServices services;
        ASSERT_TRUE(LoadDirectory(app.table, app.reader, services.Bundle()).Clean());
        for (std::int32_t i = 1; i <= app.table.Count(); ++i) {
            const auto item = app.table.At(i);
            // Only files are indexed. The key joins name and type with a dot, so "grass" of type
            // "DDS" becomes "grass.DDS"; if two files share a caption, the later item wins.
            if (item.IsFile())
                byName[std::string(item.name) + (item.typeText.empty() ? "" : ".") + std::string(item.typeText)] = i;
        }
    }
    std::vector<std::uint8_t> Read(const std::string& caption) {
        const auto found = byName.find(caption);
        EXPECT_NE(found, byName.end()) << caption;
        // EXPECT_NE records the failure but carries on, so this return keeps the end iterator from
        // being dereferenced below.
        if (found == byName.end()) return {};
        ItemHead head = ReadItemHead(app, found->second, 64 * 1024 * 1024);
        EXPECT_TRUE(head.cause.empty()) << head.cause;
        return head.bytes;
    }

    AppState app;
    std::map<std::string, std::int32_t> byName;
};

TEST_F(SampleAssets, TexturesDecode) {
    Picture p;
    Refusal problem;
    ASSERT_TRUE(DecodeDds(Read("stone_wall.DDS"), p, problem)) << problem.Text();
    EXPECT_EQ(p.format, "BC1 (DXT1)");
    EXPECT_EQ(p.width, 128);
    EXPECT_EQ(p.mipCount, 8);
    ASSERT_TRUE(DecodeDds(Read("grass.DDS"), p, problem)) << problem.Text();
    EXPECT_EQ(p.format, "BC3 (DXT5)");
    EXPECT_EQ(p.height, 64);
    // Row 63 of 64-pixel rows, four bytes per pixel, plus 3 for alpha: byte 16131, the first pixel
    // of that row.
    EXPECT_LT(p.rgba[(63 * 64) * 4 + 3], 64);  // the bottom row nearly transparent
    ASSERT_TRUE(DecodeTga(Read("banner.TGA"), p, problem)) << problem.Text();
    EXPECT_EQ(p.format, "TGA RLE 32-bit");
    EXPECT_EQ(p.width, 96);
    EXPECT_FALSE(DecodeDds(Read("Caf\xC3\xA9 sign.DTX"), p, problem));  // another engine's format
}

TEST_F(SampleAssets, SoundsDecode) {
    Sound s;
    Refusal problem;
    ASSERT_TRUE(DecodeWav(Read("door_open.WAV"), s, problem)) << problem.Text();
    EXPECT_EQ(s.rate, 22050);
    EXPECT_EQ(s.channels, 1);
    EXPECT_NEAR(s.Seconds(), 0.3, 1e-3);
    ASSERT_TRUE(DecodeWav(Read("ambient.WAV"), s, problem)) << problem.Text();
    EXPECT_NEAR(s.Seconds(), 1.5, 1e-3);
    ASSERT_TRUE(DecodeVorbis(Read("chime.OGG"), s, problem)) << problem.Text();
    EXPECT_NEAR(s.Seconds(), 0.5, 1e-3);
}

TEST_F(SampleAssets, TextsDecode) {
    const Text credits = DecodeText(Read("credits.TXT"), app.encoding);
    EXPECT_EQ(credits.encoding, TextEncoding::Utf16Le);
    EXPECT_EQ(credits.utf8.rfind("Quillmarsh sample \xE2\x80\x94 credits\r\n", 0), 0u) << credits.utf8;
    // This character lies outside the 16-bit range, so the UTF-16 file holds it as a surrogate
    // pair that must become one four-byte UTF-8 sequence.
    EXPECT_NE(credits.utf8.find("\xF0\x9F\x8E\xB5"), std::string::npos);
    EXPECT_EQ(DecodeText(Read("readme.TXT"), app.encoding).encoding, TextEncoding::Utf8);
}

}  // namespace
}  // namespace qm::preview
