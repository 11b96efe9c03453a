// What both preview panes share: the kind a file is shown as and what each pane is given to draw, the hex
// view's rows read in windows, and the detail lines.
#include "desktop/Preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "archive/Walk.h"
#include "base/Failure.h"
#include "desktop/Commands.h"
#include "support/ArchiveBuilder.h"
#include "support/Assets.h"
#include "support/HeadlessServices.h"
#include "support/TempFolder.h"

namespace qm::testing {
namespace {

// Takes a view so that zero bytes can be kept, but only if the caller gives the length: a view
// made from a bare literal stops at its first zero.
std::vector<std::uint8_t> Bytes(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

TEST(PreviewKindTest, FromTypeSizeAndHead) {
    const auto text = Bytes("plain words\r\n\tand a tab");
    // The explicit 5 keeps the zero and the byte after it; without it the sample would end after
    // three bytes.
    const auto binary = Bytes(std::string_view("MZ\x90\0\3", 5));
    const auto utf16 = Bytes(std::string_view("\xFF\xFEh\0i\0", 6));
    // A known type decides first, so "ini" stays text even with binary bytes, and the head matters
    // only when the type is missing or unknown. The decode bound is inclusive and turns larger
    // textures and sounds into hex, while a text may be of a size well beyond it. An empty file
    // without a type has nothing to judge by and is shown as hex.
    const struct {
        const char* label;
        std::string_view type;
        std::int64_t size;
        std::span<const std::uint8_t> head;
        PreviewKind kind;
    } cases[] = {
        {"png", "png", 100, binary, PreviewKind::Image},
        {"type in upper case", "JPG", 100, binary, PreviewKind::Image},
        {"tiff", "tif", 100, binary, PreviewKind::Image},
        {"dds texture", "DDS", 100, binary, PreviewKind::Texture},
        {"tga texture", "tga", 100, binary, PreviewKind::Texture},
        {"wav", "WAV", 100, binary, PreviewKind::Sound},
        {"ogg", "ogg", 100, binary, PreviewKind::Sound},
        {"a texture at the decode bound", "dds", kPreviewDecodeBytes, binary, PreviewKind::Texture},
        {"a texture over the decode bound", "dds", kPreviewDecodeBytes + 1, binary, PreviewKind::Hex},
        {"a sound over the decode bound", "wav", kPreviewDecodeBytes + 1, binary, PreviewKind::Hex},
        {"a large text is still text", "txt", kPreviewDecodeBytes * 4, text, PreviewKind::Text},
        {"text type with binary bytes", "ini", 5, binary, PreviewKind::Text},
        {"no type, text bytes", "", 24, text, PreviewKind::Text},
        {"unknown type, text bytes", "ltb", 24, text, PreviewKind::Text},
        {"no type, UTF-16 with its mark", "", 6, utf16, PreviewKind::Text},
        {"no type, binary bytes", "", 5, binary, PreviewKind::Hex},
        {"no type, empty", "", 0, {}, PreviewKind::Hex},
    };
    for (const auto& c : cases) EXPECT_EQ(PreviewKindOf(c.type, c.size, c.head), c.kind) << c.label;
}

// The system's image readers as a pane has them: the common types and "xpm" are read, a file whose bytes
// start with "ok" is taken. Each call is recorded as "type:bytes".
class FakeImages final : public ImageReader {
public:
    bool ReadsType(std::string_view type) const override {
        asked.emplace_back(type);
        return type == "xpm";
    }
    bool Read(std::string_view type, std::span<const std::uint8_t> file) override {
        read.push_back(std::string(type) + ":" + std::to_string(file.size()));
        return file.size() >= 2 && file[0] == 'o' && file[1] == 'k';
    }
    mutable std::vector<std::string> asked;
    std::vector<std::string> read;
};

// An archive of one file of each case, opened as a window opens it.
class DescribePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTempFolder("qm-describe-");
        ASSERT_FALSE(folder.empty());
        ArchiveBuilder b;
        const Rgba image = TestPattern(8, 4, true);
        const auto add = [&](std::string name, std::string_view type, std::vector<std::uint8_t> data) {
            files.push_back(std::move(name));
            return b.AddFile(ArchiveBuilder::kRoot, files.back(), type, std::move(data));
        };
        add("notes", "TXT", Bytes("plain words\n"));
        add("readme", "", Bytes("no type, but words"));
        add("blob", "BIN", Bytes(std::string_view("MZ\x90\0\3", 5)));
        add("pic", "PNG", Bytes("ok, a picture"));
        add("badpic", "png", Bytes("not one"));
        add("extra", "XPM", Bytes(std::string_view("ok\0\1", 4)));
        add("badextra", "xpm", Bytes("\x01\x02"));
        add("tex", "DDS", MakeDds(image, DdsLayout::Bgra32, true));
        add("badtex", "dds", MakeTga(image, {}));
        add("snd", "WAV", MakeWav({0, 1, -1, 5}, 22050, 1));
        add("badsnd", "OGG", MakeWav({0, 1, -1, 5}, 22050, 1));
        add("big", "txt", std::vector<std::uint8_t>(static_cast<std::size_t>(kPreviewTextBytes) + 17, 'w'));
        const ArchiveBuilder::EntryId cut = add("cut", "txt", Bytes("short"));
        b.At(cut).dataSize = 1 << 20;  // past the volume's end
        b.AddDir(ArchiveBuilder::kRoot, "folder");
        const std::filesystem::path path = folder / "kinds.rez";
        ASSERT_TRUE(b.Write(path));
        ASSERT_TRUE(app.reader.Open(GenericUtf8(path)));
        app.walk = LoadDirectory(app.table, app.reader, WalkServicesOf(services.Bundle()));
    }
    void TearDown() override {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }

    /// The item index of the root's entry called `name`.
    std::int32_t Item(std::string_view name) const {
        for (std::int32_t i = 1; i <= app.table.Count(); ++i)
            if (app.table.At(i).name == name) return i;
        return -1;
    }

    std::filesystem::path folder;
    std::vector<std::string> files;
    HeadlessServices services;
    AppState app;
};

TEST_F(DescribePreviewTest, WhatEachFileIsShownAs) {
    preview::Picture picture;
    preview::Refusal notDds;
    ASSERT_TRUE(DecodeTexture("dds", MakeDds(TestPattern(8, 4, true), DdsLayout::Bgra32, true), picture, notDds));
    const std::string ddsFormat = picture.format;  // the decoder's name for the layout
    ASSERT_FALSE(DecodeTexture("dds", MakeTga(TestPattern(8, 4, true), {}), picture, notDds));
    preview::Sound sound;
    preview::Refusal notVorbis;
    ASSERT_FALSE(DecodeSound("ogg", MakeWav({0, 1, -1, 5}, 22050, 1), sound, notVorbis));
    const struct {
        const char* name;
        PreviewKind kind;
        std::vector<std::string> details;
        std::vector<std::string> read;  // what the image reader was given
    } cases[] = {
        {"notes", PreviewKind::Text, {}, {}},
        {"readme", PreviewKind::Text, {}, {}},
        {"blob", PreviewKind::Hex, {}, {}},
        {"pic", PreviewKind::Image, {}, {"png:13"}},
        {"badpic", PreviewKind::Hex, {}, {"png:7"}},  // a picture no reader takes: hex, no reason
        {"extra", PreviewKind::Image, {}, {"xpm:4"}},
        {"badextra", PreviewKind::Hex, {}, {"xpm:2"}},
        {"tex", PreviewKind::Texture, {ddsFormat, "8 x 4", "4 mip levels"}, {}},
        {"badtex", PreviewKind::Hex, {notDds.Text()}, {}},
        {"snd", PreviewKind::Sound, {"PCM 16-bit", "0:00.00", "22050 Hz", "Mono"}, {}},
        {"badsnd", PreviewKind::Hex, {notVorbis.Text()}, {}},
        {"big", PreviewKind::Text, {}, {}},
    };
    for (const auto& c : cases) {
        FakeImages images;
        const std::int32_t item = Item(c.name);
        ASSERT_GT(item, 0) << c.name;
        const PreviewShown shown = DescribePreview(app, item, images);
        EXPECT_EQ(shown.kind, c.kind) << c.name;
        EXPECT_EQ(shown.details, c.details) << c.name;
        EXPECT_EQ(images.read, c.read) << c.name;
        EXPECT_TRUE(shown.message.empty()) << c.name;
        // Only what the kind draws is given.
        EXPECT_EQ(shown.texture.has_value(), c.kind == PreviewKind::Texture) << c.name;
        EXPECT_EQ(shown.sound.has_value(), c.kind == PreviewKind::Sound) << c.name;
        EXPECT_EQ(shown.hex != nullptr, c.kind == PreviewKind::Hex) << c.name;
        EXPECT_EQ(!shown.text.empty(), c.kind == PreviewKind::Text) << c.name;
    }
}

TEST_F(DescribePreviewTest, PayloadsAreTheFilesOwn) {
    FakeImages images;
    const PreviewShown text = DescribePreview(app, Item("notes"), images);
    EXPECT_EQ(text.text, Bytes("plain words\n"));
    // A text view is given its first 1 MiB and a byte past it: the details say that it was cut.
    const PreviewShown big = DescribePreview(app, Item("big"), images);
    EXPECT_EQ(big.text.size(), static_cast<std::size_t>(kPreviewTextBytes + 1));
    const PreviewText shownText = DecodePreviewText(big.text, std::nullopt, app.encoding);
    EXPECT_EQ(shownText.utf8, std::string(static_cast<std::size_t>(kPreviewTextBytes), 'w'));
    EXPECT_EQ(TextDetails(shownText), "UTF-8, the first 1 MiB");

    const PreviewShown texture = DescribePreview(app, Item("tex"), images);
    ASSERT_TRUE(texture.texture);
    EXPECT_EQ(texture.texture->rgba, TestPattern(8, 4, true).pixels);
    const PreviewShown sound = DescribePreview(app, Item("snd"), images);
    ASSERT_TRUE(sound.sound);
    EXPECT_EQ(sound.sound->samples, (std::vector<std::int16_t>{0, 1, -1, 5}));

    // The hex rows read the file itself, the last line too.
    const PreviewShown hex = DescribePreview(app, Item("badtex"), images);
    ASSERT_TRUE(hex.hex);
    const std::vector<std::uint8_t> tga = MakeTga(TestPattern(8, 4, true), {});
    ASSERT_EQ(hex.hex->LineCount(), static_cast<std::int64_t>((tga.size() + 15) / 16));
    const std::int64_t last = hex.hex->LineCount() - 1;
    EXPECT_EQ(hex.hex->Line(last), HexLine(last * 16, std::span(tga).subspan(static_cast<std::size_t>(last * 16))));
    // Only a file that would be hex asks whether the reader takes its type (lower case).
    EXPECT_TRUE(images.asked.empty());
    const PreviewShown blob = DescribePreview(app, Item("blob"), images);
    EXPECT_EQ(blob.kind, PreviewKind::Hex);
    EXPECT_EQ(images.asked, (std::vector<std::string>{"bin"}));
}

TEST_F(DescribePreviewTest, NothingOrWhyNot) {
    FakeImages images;
    for (const std::int32_t item : {0, -3, Item("folder"), app.table.Count() + 1}) {
        const PreviewShown shown = DescribePreview(app, item, images);
        EXPECT_EQ(shown.kind, PreviewKind::None) << item;
        EXPECT_EQ(shown.message, "") << item;
    }
    // A file whose data the volume does not hold: why, in place of a preview.
    const PreviewShown cut = DescribePreview(app, Item("cut"), images);
    EXPECT_EQ(cut.kind, PreviewKind::None);
    EXPECT_EQ(cut.message, FixedText(Cause::VolumeShort));
    EXPECT_TRUE(cut.details.empty());
    EXPECT_TRUE(images.read.empty());
    EXPECT_TRUE(images.asked.empty());
}

TEST(HexRowsTest, LineLayout) {
    // Fifteen letters and 0x7F, which is not printable and so appears as a dot in the text column.
    const auto full = Bytes("ABCDEFGHIJKLMNO\x7F");
    EXPECT_EQ(HexLine(0x1230, full), "00001230  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 7f  |ABCDEFGHIJKLMNO.|");
    // A short last line keeps the text column where the full lines have it.
    const auto part = Bytes(std::string_view("\0a", 2));
    // This offset needs nine digits: eight is the least width, not a limit. Each of the 14 missing
    // bytes is padded with three spaces.
    const std::string last = HexLine(0x100000000LL, part);
    EXPECT_EQ(last, "100000000  00 61" + std::string(14 * 3, ' ') + "  |.a|");
    // The offset and its gap take 10 characters, the 16 bytes 47 with the spaces between them, and
    // the gap after them 2, so the bar stands at index 59.
    EXPECT_EQ(HexLine(0, full).find('|'), std::string("00000000  ").size() + 16 * 3 + 1);
}

// A file of `size` bytes whose byte k is k % 251, read through a reader that records each read.
struct FakeFile {
    std::int64_t size;
    // Holds the offset and length as they were asked for, before any clipping at the file's end,
    // so the tests see exactly what HexRows requested.
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;
    // When set, a read is still recorded but returns no bytes.
    bool fail = false;

    // The returned reader keeps a pointer to this object, so the FakeFile must stay in place and
    // outlive the HexRows that uses it.
    RangeReader Reader() {
        return [this](std::int64_t offset, std::int64_t length) {
            reads.emplace_back(offset, length);
            std::vector<std::uint8_t> out;
            if (fail) return out;
            // The period of 251 does not divide a window's size, so neighbouring windows begin
            // with different bytes and a mix-up would be seen.
            for (std::int64_t k = offset; k < std::min(size, offset + length); ++k)
                out.push_back(static_cast<std::uint8_t>(k % 251));
            return out;
        };
    }
};

TEST(HexRowsTest, ScrollsThroughAFileReadInWindows) {
    FakeFile file{3 * kHexWindowBytes + 5, {}};  // three full windows and five bytes
    HexRows rows(file.size, file.Reader());
    // The five extra bytes still take a line of their own, hence the + 1.
    ASSERT_EQ(rows.LineCount(), 3 * kHexWindowBytes / 16 + 1);

    // The last line, then the first, then one in the middle: each read is one window at most.
    const std::int64_t last = rows.LineCount() - 1;
    // The last line starts exactly where the fourth window does and holds only the five bytes
    // left.
    EXPECT_EQ(rows.Line(last),
              HexLine(last * 16, std::vector<std::uint8_t>{static_cast<std::uint8_t>((last * 16) % 251),
                                                           static_cast<std::uint8_t>((last * 16 + 1) % 251),
                                                           static_cast<std::uint8_t>((last * 16 + 2) % 251),
                                                           static_cast<std::uint8_t>((last * 16 + 3) % 251),
                                                           static_cast<std::uint8_t>((last * 16 + 4) % 251)}));
    EXPECT_EQ(rows.Line(0).substr(0, 21), "00000000  00 01 02 03");
    // 4096 bytes into the second window. The expected offset 00011000 is 65536 + 4096 in hex.
    const std::int64_t middle = (kHexWindowBytes + 4096) / 16;
    EXPECT_EQ(rows.Line(middle).substr(0, 8), "00011000");
    using Read = std::pair<std::int64_t, std::int64_t>;
    // One read for each line asked for, starting at a window's edge and not at the line. The first
    // asks for 5 bytes, so HexRows itself limits the length to the file's size.
    EXPECT_EQ(file.reads,
              (std::vector<Read>{{3 * kHexWindowBytes, 5}, {0, kHexWindowBytes}, {kHexWindowBytes, kHexWindowBytes}}));

    // Scrolling to and fro across a window's edge reads nothing again; a third window replaces the older.
    for (std::int64_t i = middle - 300; i < middle; ++i) rows.Line(i);
    // Makes the first window the one used last. That matters for the next step, where the third
    // window must push out the second.
    for (std::int64_t i = 0; i < 10; ++i) rows.Line(i);
    EXPECT_EQ(file.reads.size(), 3u);
    rows.Line(2 * kHexWindowBytes / 16);
    // Still held, so the count stays at 4. Had the window loaded first been dropped instead, this
    // line would need a fifth read.
    rows.Line(0);
    EXPECT_EQ(file.reads.size(), 4u);
    // The second window was the one pushed out, so going back to it reads again.
    rows.Line(kHexWindowBytes / 16);
    EXPECT_EQ(file.reads.size(), 5u);

    // A line number on either side of the range gives an empty string.
    EXPECT_EQ(rows.Line(-1), "");
    EXPECT_EQ(rows.Line(rows.LineCount()), "");
}

TEST(HexRowsTest, FailedReadsAndEmptyFiles) {
    FakeFile broken{100, {}, true};
    HexRows rows(broken.size, broken.Reader());
    // The count comes from the size alone, 100 / 16 rounded up to 7, so it holds even though no
    // read succeeds. A line whose read failed is empty, with no offset shown.
    EXPECT_EQ(rows.LineCount(), 7);
    EXPECT_EQ(rows.Line(3), "");

    FakeFile empty{0, {}};
    HexRows none(empty.size, empty.Reader());
    EXPECT_EQ(none.LineCount(), 0);
    EXPECT_EQ(none.Line(0), "");
    // With no lines there is nothing to fetch, so the reader is not called at all.
    EXPECT_TRUE(empty.reads.empty());
}

TEST(PreviewDetailsTest, Lines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(TextureDetails("BC1 (DXT1)", 256, 128, 9, 0, 256, 128), (V{"BC1 (DXT1)", "256 x 128", "9 mip levels"}));
    EXPECT_EQ(TextureDetails("TGA RLE 24-bit", 64, 64, 1, 0, 64, 64), (V{"TGA RLE 24-bit", "64 x 64", "1 mip level"}));
    // The "Shown" line appears only when the level on display is not level 0, here because the
    // picture shown is half the texture's size each way.
    EXPECT_EQ(TextureDetails("BC3 (DXT5)", 8192, 8192, 14, 1, 4096, 4096),
              (V{"BC3 (DXT5)", "8192 x 8192", "14 mip levels", "Shown: level 1, 4096 x 4096"}));

    EXPECT_EQ(SoundDetails("PCM 16-bit", 2.5, 22050, 1), (V{"PCM 16-bit", "0:02.50", "22050 Hz", "Mono"}));
    EXPECT_EQ(SoundDetails("Vorbis", 65.254, 44100, 2), (V{"Vorbis", "1:05.25", "44100 Hz", "Stereo"}));
    EXPECT_EQ(SoundDetails("PCM 8-bit", 0, 8000, 6), (V{"PCM 8-bit", "0:00.00", "8000 Hz", "6 channels"}));
    // The time is rounded to hundredths before it is split into minutes and seconds; otherwise
    // this would read 0:60.00.
    EXPECT_EQ(Duration(59.999), "1:00.00");
}

// The decoders each pane calls, picked by the type, and the detail lines made from what they give.
TEST(PreviewDecodeTest, TexturesAndSoundsByType) {
    const Rgba image = TestPattern(8, 4, true);
    preview::Picture picture;
    preview::Refusal problem;
    ASSERT_TRUE(DecodeTexture("DDS", MakeDds(image, DdsLayout::Bgra32, true), picture, problem)) << problem.Text();
    EXPECT_EQ(picture.rgba, image.pixels);
    EXPECT_EQ(TextureDetails(picture)[1], "8 x 4");
    // 8 x 4 halves to 4 x 2, 2 x 1 and 1 x 1, which makes four levels.
    EXPECT_EQ(TextureDetails(picture)[2], "4 mip levels");
    ASSERT_TRUE(DecodeTexture("tga", MakeTga(image, {}), picture, problem)) << problem.Text();
    EXPECT_EQ(picture.rgba, image.pixels);
    // The type picks the decoder: a TGA named DDS is refused as not a DDS, not shown as something else.
    EXPECT_FALSE(DecodeTexture("dds", MakeTga(image, {}), picture, problem));
    EXPECT_EQ(problem.cause, preview::RefusalCause::NotDds);
    // The bytes are a good TGA, but "png" has no decoder here, so the type alone refuses it.
    EXPECT_FALSE(DecodeTexture("png", MakeTga(image, {}), picture, problem));

    // Eight samples in two channels are four frames. At 22050 Hz that is under a hundredth of a
    // second, hence the 0:00.00 below.
    const std::vector<std::int16_t> stereo = {0, 1, -1, 32767, -32768, 5, 100, -100};
    preview::Sound sound;
    ASSERT_TRUE(DecodeSound("WAV", MakeWav(stereo, 22050, 2), sound, problem)) << problem.Text();
    EXPECT_EQ(SoundDetails(sound), (std::vector<std::string>{sound.format, "0:00.00", "22050 Hz", "Stereo"}));
    EXPECT_FALSE(DecodeSound("ogg", MakeWav(stereo, 22050, 2), sound, problem));
    EXPECT_EQ(problem.cause, preview::RefusalCause::NotVorbis);
}

// What a system player is given: the decoded samples as a WAV file that reads back to the same sound.
TEST(PreviewDecodeTest, PcmWaveReadsBack) {
    preview::Sound tone;
    tone.rate = 8000;
    tone.channels = 1;
    tone.samples = Tone(440, 0.25, 8000);
    // Frames equal samples only because the tone has one channel: 0.25 s at 8000 Hz is 2000 of
    // each.
    tone.frames = static_cast<std::int64_t>(tone.samples.size());
    const std::vector<std::uint8_t> file = PcmWave(tone);
    // Compared byte for byte with the test builder's file, and then read back through the decoder
    // below, so both the layout and the samples are checked.
    EXPECT_EQ(file, MakeWav(tone.samples, 8000, 1));
    preview::Sound back;
    preview::Refusal problem;
    ASSERT_TRUE(preview::DecodeWav(file, back, problem)) << problem.Text();
    EXPECT_EQ(back.samples, tone.samples);
    EXPECT_EQ(back.rate, 8000);
}

TEST(PreviewTextTest, DetectedOrChosen) {
    const NameEncoding names;
    const auto utf16 = Bytes(std::string_view("\xFF\xFEh\0\xE9\0", 6));
    const auto latin = Bytes("caf\xE9!");
    const auto utf8 = Bytes("caf\xC3\xA9");
    using E = preview::TextEncoding;
    // Without a choice, a byte order mark wins, then valid UTF-8, then the name encoding. A chosen
    // encoding skips that detection: in Latin bytes read as UTF-8, 0xE9 opens a sequence that '!'
    // cannot continue, so it becomes U+FFFD and the '!' is kept. The mark itself is not part of
    // the text.
    const struct {
        const char* label;
        std::span<const std::uint8_t> data;
        std::optional<E> forced;
        const char* text;
        const char* caption;
    } cases[] = {
        {"UTF-16 from its mark", utf16, std::nullopt, "h\u00E9", "UTF-16 LE"},
        {"valid UTF-8", utf8, std::nullopt, "caf\u00E9", "UTF-8"},
        {"else the name encoding", latin, std::nullopt, "caf\u00E9!", "Windows-1252"},
        {"UTF-8 chosen for bytes that are not", latin, E::Utf8, "caf\uFFFD!", "UTF-8"},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        // Wrapping one side in a string_view compares the characters, not the two pointers.
        if (c.caption == std::string_view("Windows-1252")) continue;  // the ANSI code page there
#endif
        const PreviewText text = DecodePreviewText(c.data, c.forced, names);
        EXPECT_EQ(text.utf8, c.text) << c.label;
        EXPECT_EQ(text.caption, c.caption) << c.label;
    }
    // The menu offers Automatic first, then every encoding once.
    const auto choices = TextEncodingChoices();
    // Must stop the test here, since front() on an empty list is undefined.
    ASSERT_FALSE(choices.empty());
    EXPECT_FALSE(choices.front().encoding.has_value());
    for (std::size_t i = 1; i < choices.size(); ++i) EXPECT_TRUE(choices[i].encoding.has_value()) << i;
}

// Beside the names' own encoding, the text can be read in each 8-bit encoding the names can be shown in,
// whatever the names' encoding is.
TEST(PreviewTextTest, EveryNameEncodingIsAChoice) {
    const auto choices = TextEncodingChoices();
    const auto find = [&](std::string_view caption) -> const TextEncodingChoice* {
        for (const TextEncodingChoice& c : choices)
            if (caption == c.caption) return &c;
        return nullptr;
    };
    for (const EncodingChoice& names : NameEncodingChoices()) {
        if (!*names.name || names.name == std::string_view("UTF-8")) continue;  // Automatic; UTF-8 is one already
        const std::string caption = std::string(names.caption).substr(std::string_view("Names: ").size());
        const TextEncodingChoice* c = find(caption);
        ASSERT_NE(c, nullptr) << caption;
        ASSERT_TRUE(c->named);
        EXPECT_TRUE(NameEncoding::Named(c->named).has_value()) << c->named;
    }
    const struct {
        const char* choice;
        std::string_view bytes;
        const char* text;
    } cases[] = {
        {"Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"CP932", "\x93\xFA\x96\x7B", "\u65E5\u672C"},
        {"GBK", "\xD6\xD0\xCE\xC4", "\u4E2D\u6587"},
        {"Windows-1252", "caf\xE9", "caf\u00E9"},
    };
    const NameEncoding names = *NameEncoding::Named("UTF-8");
    for (const auto& c : cases) {
        const TextEncodingChoice* choice = find(c.choice);
        ASSERT_NE(choice, nullptr) << c.choice;
        const PreviewText text = DecodePreviewText(Bytes(c.bytes), *choice, names);
        EXPECT_EQ(text.utf8, c.text) << c.choice;
        EXPECT_EQ(text.caption, c.choice);
    }
}

}  // namespace
}  // namespace qm::testing
