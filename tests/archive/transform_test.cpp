/*
 * Tests how archive fields are encoded and which transform gets chosen. The built-in transform is
 * compared with a plain byte-by-byte computation, and a second one, loaded from a shared library,
 * proves that archives read back only through the transform that wrote them. The later tests copy
 * that library into temporary folders and ask which place wins. As a loaded transform's Describe
 * gives its path, identical copies can still be told apart. A place that names an unusable library
 * must give an error and no transform, not a quiet step to the next place.
 */
#include "archive/Transform.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>
#endif

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>

#include "ArchiveTestUtil.h"
#include "platform/Platform.h"
#include "support/NullServices.h"

namespace qm {
namespace {

using testing::ArchiveBuilder;
using testing::ExampleArchive;
using testing::ItemsOf;
using testing::TempDir;
using testing::WalkArchive;
using Items = std::vector<std::string>;

// Both libraries come from the build as paths: kOther is a complete transform, kNoEncode lacks
// EncodeData. kPlatformLibrary is the file name looked for inside a folder, so a test puts a
// library in a place by copying it there under that name.
const std::filesystem::path kOther = QM_OTHER_TRANSFORM;
const std::filesystem::path kNoEncode = QM_NO_ENCODE_TRANSFORM;
const char* const kPlatformLibrary = platform::TransformLibraryName();

std::string Hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Uses EXPECT because ASSERT needs a function that returns void. A failed load therefore returns
// null, and a caller that uses the pointer has to assert it first.
std::shared_ptr<const RecordTransform> Other() {
    auto c = LoadTransformLibrary(kOther);
    EXPECT_TRUE(c.transform) << c.error;
    return c.transform;
}

TEST(BuiltinTransform, Vectors) {
    std::vector<std::uint8_t> a(16);
    for (int i = 0; i < 16; ++i) a[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    BuiltinTransformApply(a, 168);
    EXPECT_EQ(Hex(a), "ba4be00fcd55a2cb677993e9601d24db");
    std::vector<std::uint8_t> z(4, 0);
    BuiltinTransformApply(z, 0);
    EXPECT_EQ(Hex(z), "97741c17");
    std::vector<std::uint8_t> m(4, 0);
    BuiltinTransformApply(m, -1);
    EXPECT_EQ(Hex(m), "4618e1d2");
}

// The transform computes several keystream bytes at once: every length around the blocks, at offsets
// in the buffer and with keys whose keystream counter wraps, byte for byte as the contract states it.
TEST(BuiltinTransform, EveryByteAsTheContractDefinesIt) {
    // The buffer is longer than the largest span, 280 bytes with its offset, and is compared
    // whole, so a write before or after the span shows up as well.
    std::vector<std::uint8_t> buffer(300);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int, so
    // the minus sign would come too late.
    for (std::int32_t key : {0, 168, -1, 0x7FFFFFFF, -2147483647 - 1, 123456789}) {
        for (std::size_t offset : {0u, 1u, 3u}) {
            // Lengths go up one by one to 40, where the edges of small blocks lie, and then in
            // steps of 23 (63, 86, 109 and so on) to keep the run short.
            for (std::size_t n = 0; n + offset <= 280; n += (n < 40 ? 1 : 23)) {
                auto got = buffer;
                BuiltinTransformApply(std::span(got).subspan(offset, n), key);
                auto want = buffer;
                // The length is mixed into the seed and the offset in the buffer is not: the same
                // bytes with the same key and length encode alike wherever they lie in memory.
                // Byte j is then XORed with the low byte of Fmix32(seed + j), where the sum wraps
                // as unsigned.
                const std::uint32_t seed =
                    Fmix32(static_cast<std::uint32_t>(key) ^ Fmix32(static_cast<std::uint32_t>(n) ^ 0x9E3779B9u));
                for (std::uint32_t j = 0; j < n; ++j) want[offset + j] ^= static_cast<std::uint8_t>(Fmix32(seed + j));
                ASSERT_EQ(got, want) << "key " << key << ", offset " << offset << ", length " << n;
            }
        }
    }
}

// An entry's head in one pass: the kind word's 4 bytes and the file record's 28, each its own field, as
// the contract states them; keys where key + 4 passes the largest and the smallest 32-bit values.
TEST(BuiltinTransform, HeadInOnePassIsTheKindWordAndTheRecord) {
    std::array<std::uint8_t, 32> plain{};
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 53 + 7);
    for (std::int32_t key : {0, 168, -1, -4, 0x7FFFFFFF, 0x7FFFFFFC, -2147483647 - 1, 987654321}) {
        auto got = plain;
        BuiltinTransformApplyHead(got, key);
        auto want = plain;
        // Computes one field the slow way. The key is unsigned here so that key + 4 wraps as
        // defined: 0x7FFFFFFF + 4 becomes 0x80000003, and -4 + 4 becomes 0.
        auto field = [&](std::size_t from, std::uint32_t n, std::uint32_t fieldKey) {
            const std::uint32_t seed = Fmix32(fieldKey ^ Fmix32(n ^ 0x9E3779B9u));
            for (std::uint32_t j = 0; j < n; ++j) want[from + j] ^= static_cast<std::uint8_t>(Fmix32(seed + j));
        };
        field(0, 4, static_cast<std::uint32_t>(key));
        // The record starts 4 bytes after the kind word, and its key is larger by the same 4. One
        // run of 32 bytes under a single seed would give other bytes, as each field's length is
        // part of its seed.
        field(4, 28, static_cast<std::uint32_t>(key) + 4);
        EXPECT_EQ(got, want) << "key " << key;
    }
}

// Decode undoes Encode only with the same key and the same length. The 28 bytes are the size of a
// file record, and 172 is the key of a first entry's record: 168 for its kind word plus 4.
TEST(BuiltinTransform, IsItsOwnInverseAndDependsOnKeyAndLength) {
    const std::vector<std::uint8_t> plain(28, 0x5A);
    auto enc = plain;
    BuiltinTransform t;
    t.Encode(enc, 172);
    EXPECT_NE(enc, plain);
    auto dec = enc;
    t.Decode(dec, 172);
    EXPECT_EQ(dec, plain);
    auto otherKey = plain;
    t.Encode(otherKey, 173);
    EXPECT_NE(otherKey, enc);
    // Same key and same plain bytes, but 4 of them instead of 28. If the length did not count, the
    // result would equal the first 4 bytes of the longer one.
    std::vector<std::uint8_t> shorter(plain.begin(), plain.begin() + 4);
    t.Encode(shorter, 172);
    EXPECT_FALSE(std::equal(shorter.begin(), shorter.end(), enc.begin())) << "the length is part of the key";
    std::vector<std::uint8_t> none;
    t.Encode(none, 5);  // an empty field is fine
    EXPECT_EQ(t.Describe(), "built-in");
}

TEST(TransformLibrary, LoadsAndUndoesItsOwnEncoding) {
    auto t = Other();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Describe(), kOther.string());
    const std::vector<std::uint8_t> plain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    auto enc = plain;
    t->Encode(enc, 168);
    EXPECT_NE(enc, plain);
    auto builtin = plain;
    BuiltinTransformApply(builtin, 168);
    EXPECT_NE(enc, builtin) << "a different transform";
    // Encoding twice with the built-in transform gives the plain bytes back, so swapped calls
    // would go unnoticed there. This library's transform is not its own inverse, which makes such
    // a swap visible.
    auto twice = enc;
    t->Encode(twice, 168);
    EXPECT_NE(twice, plain) << "not its own inverse: Decode and Encode are told apart";
    t->Decode(enc, 168);
    EXPECT_EQ(enc, plain);
}

// Each block builds the example archive with one transform and walks it with a chosen one. Items
// are written as name@parent index, so "B@2" is B below item 2, which is D. With the wrong
// transform the walk must give other items and at least one message.
TEST(TransformLibrary, ArchiveWrittenWithItReadsBackOnlyWithIt) {
    auto other = Other();
    ASSERT_TRUE(other);
    {
        auto b = ExampleArchive(other);
        auto w = WalkArchive(b, other);
        EXPECT_EQ(ItemsOf(w->table), (Items{"A@0", "D@0", "B@2", "C@2", "E@0"}));
        EXPECT_EQ(w->table.At(1).typeText, "DDS");
        EXPECT_TRUE(w->fake.Messages().empty());
        // A record written through the library reads back through it.
        FileRecord r = w->table.At(3).fileRecord();
        r.dataSize = 999;
        // The record goes to the reader's current position, so the seek has to come first.
        // recordPos is the position after the kind word; written elsewhere, the record would also
        // be encoded under another key.
        w->reader.Seek(SeekOrigin::Begin, w->table.At(3).recordPos);
        ASSERT_TRUE(w->reader.WriteFileRecord(r));
        w->Load();
        EXPECT_EQ(w->table.At(3).fileRecord(), r);
    }
    {
        auto b = ExampleArchive(other);
        auto w = WalkArchive(b, nullptr);  // the built-in transform
        EXPECT_NE(ItemsOf(w->table), (Items{"A@0", "D@0", "B@2", "C@2", "E@0"}));
        EXPECT_FALSE(w->fake.Messages().empty());
    }
    {
        auto b = ExampleArchive(nullptr);
        auto w = WalkArchive(b, other);
        EXPECT_NE(ItemsOf(w->table), (Items{"A@0", "D@0", "B@2", "C@2", "E@0"}));
        EXPECT_FALSE(w->fake.Messages().empty());
    }
}

class WholeEntryInOneCall : public ::testing::TestWithParam<bool> {};

// Each field is keyed by its own offset and length: an entry encoded as one unit does not read back.
TEST_P(WholeEntryInOneCall, DoesNotReadAsValid) {
    // Other() can return null, so the pointer is asserted before anything is built with it.
    std::shared_ptr<const RecordTransform> t = GetParam() ? Other() : std::make_shared<BuiltinTransform>();
    ASSERT_TRUE(t);
    // The identity transform leaves the entries readable, so the loop below can encode them
    // itself, in the wrong way.
    ArchiveBuilder plain(std::make_shared<testing::IdentityTransform>());
    plain.AddFile(0, "first", "TXT", "1");
    plain.AddFile(0, "second", "TXT", "2");
    auto bytes = plain.BuildMain();
    for (int e = 0; e < 2; ++e) {
        const auto p = static_cast<std::size_t>(plain.EntryOffset(e));
        // Covers the kind word (4), the record (28) and the name: 32 + 5 for "first" and 32 + 6
        // for "second". The trailer after the name stays as it is.
        const std::size_t length = 32 + (e == 0 ? 5 : 6);
        // The key is the entry's file position, which is right for the kind word. Only the length
        // is wrong: the seed is made from 37 instead of 4, so the kind decodes to something else.
        t->Encode(std::span(bytes).subspan(p, length), static_cast<std::int32_t>(p));
    }
    TempDir dir;
    {
        std::ofstream out(dir / "whole.rez", std::ios::binary);
        // The inner scope closes the stream, which flushes the bytes to disk before the reader
        // opens the file.
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ArchiveReader reader(t);
    ASSERT_TRUE(reader.Open((dir / "whole.rez").string()));
    ItemTable table;
    testing::FakeServices fake;
    LoadDirectory(table, reader, WalkServices{fake, fake, fake});
    // The first kind word is already bad and stands in the root block, so the walk ends there,
    // with no item and one message for the two entries.
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(fake.Messages(), (Items{testing::kBadItemTypeLine}));

    // The same archive encoded field by field reads back.
    ArchiveBuilder fields(t);
    // This half shows that the failure above comes from how the fields were grouped and not from
    // the transform or the entries.
    fields.AddFile(0, "first", "TXT", "1");
    fields.AddFile(0, "second", "TXT", "2");
    auto w = WalkArchive(fields, t);
    EXPECT_EQ(ItemsOf(w->table), (Items{"first@0", "second@0"}));
}

INSTANTIATE_TEST_SUITE_P(Transform, WholeEntryInOneCall, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "Library" : "Builtin"; });

/// Where the dynamic loader finds `soname`, or an empty path when it finds none.
std::filesystem::path SystemLibrary(const char* soname) {
#if defined(_WIN32)
    (void)soname;
    return {};
#else
    void* h = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (h == nullptr) return {};
    // The path is copied out of the loader's link map before dlclose, since the map may go away
    // with the library.
    std::filesystem::path found;
    link_map* map = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) found = map->l_name;
    dlclose(h);
    // A relative or vanished path is of no use as a library to load, so it counts as not found and
    // the test case is skipped.
    if (!found.is_absolute() || !std::filesystem::exists(found)) return {};
    return found;
#endif
}

struct LoadFailure {
    const char* name;
    // A function rather than a path, because some cases first have to create a file in the test's
    // own temporary folder, which does not exist when the cases are listed.
    std::function<std::filesystem::path(const TempDir&)> library;
    const char* mentions;  // besides the library's path
    friend void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }
};

class LoadFails : public ::testing::TestWithParam<LoadFailure> {};

// The error has to carry both the library's path and the reason, so that a user can tell which
// file was tried. An empty path from the case means the system has no such library, and the test
// is skipped.
TEST_P(LoadFails, NamesTheLibraryAndWhatIsMissing) {
    TempDir dir;
    const auto lib = GetParam().library(dir);
    if (lib.empty()) GTEST_SKIP() << "no such library on this system";
    const TransformChoice c = LoadTransformLibrary(lib);
    EXPECT_FALSE(c.transform);
    EXPECT_NE(c.error.find(lib.string()), std::string::npos) << c.error;
    EXPECT_NE(c.error.find(GetParam().mentions), std::string::npos) << c.error;
}

INSTANTIATE_TEST_SUITE_P(
    Transform, LoadFails,
    ::testing::Values(LoadFailure{"LacksEncodeData", [](const TempDir&) { return kNoEncode; }, "EncodeData"},
                      LoadFailure{"Missing", [](const TempDir& d) { return d / "nothing.so"; }, "load"},
                      LoadFailure{"NotALibrary",
                                  [](const TempDir& d) {
                                      // The stream is a temporary that closes at the end of this
                                      // statement, so the text is on disk before the path is
                                      // returned.
                                      std::ofstream(d / "text.so") << "not a library";
                                      return d / "text.so";
                                  },
                                  "load"},
                      // A plain shared object of the system lacks both functions.
                      LoadFailure{"LacksBoth", [](const TempDir&) { return SystemLibrary("libm.so.6"); },
                                  "DecodeData and EncodeData"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A good library waits beside the executable in both halves, so ignoring the explicit path or
// falling back after its failure would give a transform with another description or no error.
TEST(ChooseTransform, ExplicitPathWinsAndItsFailureIsAnError) {
    TempDir exe;
    std::filesystem::copy_file(kOther, exe / kPlatformLibrary);
    auto c = ChooseTransform(kOther, exe.path());
    ASSERT_TRUE(c.transform) << c.error;
    EXPECT_EQ(c.transform->Describe(), kOther.string());
    auto bad = ChooseTransform(kNoEncode, exe.path());
    EXPECT_FALSE(bad.transform) << "no fall-back to the library beside the executable";
    EXPECT_NE(bad.error.find("EncodeData"), std::string::npos);
}

TEST(ChooseTransform, UsesThePlatformLibraryInTheExecutablesFolder) {
    TempDir exe;
    std::filesystem::copy_file(kOther, exe / kPlatformLibrary);
    auto c = ChooseTransform({}, exe.path());
    ASSERT_TRUE(c.transform) << c.error;
    EXPECT_EQ(c.transform->Describe(), (exe / kPlatformLibrary).string());
    // The archive is written through the original library and read through the copy, so the copy
    // must really do the work and not just report the right path.
    auto b = ExampleArchive(Other());
    auto w = WalkArchive(b, c.transform);
    EXPECT_EQ(w->table.Count(), 5);
    EXPECT_TRUE(w->fake.Messages().empty());
}

// Two ways to be unusable: a library that loads but lacks a function, and a file that is no
// library at all. The built-in transform is for an absent library; using it here would misread
// archives made with the intended one.
TEST(ChooseTransform, AnUnusableLibraryInTheExecutablesFolderIsAnErrorNotTheBuiltIn) {
    TempDir exe;
    std::filesystem::copy_file(kNoEncode, exe / kPlatformLibrary);
    auto c = ChooseTransform({}, exe.path());
    EXPECT_FALSE(c.transform);
    EXPECT_NE(c.error.find((exe / kPlatformLibrary).string()), std::string::npos) << c.error;
    EXPECT_NE(c.error.find("EncodeData"), std::string::npos) << c.error;

    TempDir broken;
    std::ofstream(broken / kPlatformLibrary) << "garbage";
    auto g = ChooseTransform({}, broken.path());
    EXPECT_FALSE(g.transform);
    EXPECT_NE(g.error.find((broken / kPlatformLibrary).string()), std::string::npos) << g.error;
}

TEST(ChooseTransform, NeverLooksInTheWorkingFolder) {
    TempDir work;
    std::filesystem::copy_file(kOther, work / kPlatformLibrary);
    TempDir exe;  // no library here
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is restored before the assertions, since
    // a failed ASSERT leaves the test at once and later tests would start in a folder that has
    // been deleted.
    std::filesystem::current_path(work.path());
    const auto besideExe = ChooseTransform({}, exe.path());
    // An empty executable folder means it is unknown. It must not turn into a relative path, which
    // would name the working folder and find the library there.
    const auto unknownExe = ChooseTransform({}, {});
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(besideExe.transform);
    EXPECT_EQ(besideExe.transform->Describe(), "built-in");
    ASSERT_TRUE(unknownExe.transform);
    EXPECT_EQ(unknownExe.transform->Describe(), "built-in");
}

// Needs a build that puts no library named kPlatformLibrary into the test program's folder, since
// the built-in transform is expected there.
TEST(ChooseTransform, ExecutableDirIsTheTestsOwnFolder) {
    const auto dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / ("quillmarsh_archive_tests" + std::string(QM_EXE_SUFFIX)))) << dir;
    auto c = ChooseTransform({}, dir);
    ASSERT_TRUE(c.transform) << c.error;
    EXPECT_EQ(c.transform->Describe(), "built-in");
}

// The places after --transform, each holding the other transform's library when asked.
struct PlacesCase {
    const char* name;
    bool environment, exeDir, systemDir;
    const char* chosen;  // "environment", "exeDir", "systemDir" or "built-in"
    friend void PrintTo(const PlacesCase& c, std::ostream* os) { *os << c.name; }
};

class TransformPlacesOrder : public ::testing::TestWithParam<PlacesCase> {};

TEST_P(TransformPlacesOrder, TheFirstPlaceHoldingALibraryWins) {
    const PlacesCase& c = GetParam();
    TempDir env, exe, system;
    // The three places are not of one kind: fromEnvironment is the path of a library file with any
    // name, while exeDir and systemDir are folders searched for kPlatformLibrary.
    TransformPlaces places{{}, exe.path(), system.path()};
    if (c.environment) {
        places.fromEnvironment = env / "any-name.so";
        std::filesystem::copy_file(kOther, places.fromEnvironment);
    }
    if (c.exeDir) std::filesystem::copy_file(kOther, exe / kPlatformLibrary);
    if (c.systemDir) std::filesystem::copy_file(kOther, system / kPlatformLibrary);
    // Maps each place to the description its copy would have. When the environment case is off its
    // entry is an empty string, which no such case asks for.
    const std::map<std::string, std::string> described{{"environment", places.fromEnvironment.string()},
                                                       {"exeDir", (exe / kPlatformLibrary).string()},
                                                       {"systemDir", (system / kPlatformLibrary).string()},
                                                       {"built-in", "built-in"}};
    const TransformChoice choice = ChooseTransformIn({}, places);
    ASSERT_TRUE(choice.transform) << choice.error;
    EXPECT_EQ(choice.transform->Describe(), described.at(c.chosen));
}

INSTANTIATE_TEST_SUITE_P(Transform, TransformPlacesOrder,
                         ::testing::Values(PlacesCase{"All", true, true, true, "environment"},
                                           PlacesCase{"ExeAndSystem", false, true, true, "exeDir"},
                                           PlacesCase{"SystemOnly", false, false, true, "systemDir"},
                                           PlacesCase{"None", false, false, false, "built-in"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A path from the environment is a request, not a hint: a library that is unusable or absent there
// gives an error even with a good one beside the executable. A path given directly comes first,
// and the environment's bad library then does no harm.
TEST(TransformPlaces, TheEnvironmentsLibraryIsLoadedAsAGivenPathIs) {
    TempDir exe;
    std::filesystem::copy_file(kOther, exe / kPlatformLibrary);
    const auto unusable = ChooseTransformIn({}, {kNoEncode, exe.path(), {}});
    EXPECT_FALSE(unusable.transform) << "no fall-back to the library beside the executable";
    EXPECT_NE(unusable.error.find("EncodeData"), std::string::npos) << unusable.error;
    const auto missing = ChooseTransformIn({}, {exe / "no-such-library", exe.path(), {}});
    EXPECT_FALSE(missing.transform);
    EXPECT_NE(missing.error.find((exe / "no-such-library").string()), std::string::npos) << missing.error;
    const auto given = ChooseTransformIn(kOther, {kNoEncode, {}, {}});
    ASSERT_TRUE(given.transform) << given.error;
    EXPECT_EQ(given.transform->Describe(), kOther.string());
}

// An empty value removes the variable on both systems: _putenv_s does so by itself, the POSIX
// branch calls unsetenv. The value is read through the pointer, so it must not be null.
void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    if (*value != 0)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

TEST(TransformPlaces, DefaultsFromTheEnvironmentTheExecutableAndTheBuild) {
    TempDir exe;
    // The places are read while the variable is set, and it is cleared again before any check, so
    // the first result must hold its own copy of the path.
    SetEnvironment("QUILLMARSH_TRANSFORM", kOther.string().c_str());
    const TransformPlaces set = DefaultTransformPlaces(exe.path());
    SetEnvironment("QUILLMARSH_TRANSFORM", "");
    const TransformPlaces unset = DefaultTransformPlaces(exe.path());
    EXPECT_EQ(set.fromEnvironment, kOther);
    EXPECT_TRUE(unset.fromEnvironment.empty());
    EXPECT_EQ(unset.exeDir, exe.path());
#ifdef _WIN32
    EXPECT_TRUE(unset.systemDir.empty()) << "the library lies beside the program";
#else
    EXPECT_EQ(unset.systemDir, std::filesystem::path(QM_TRANSFORM_DIR));
    // The system's program folders are shared; a library found there would be anyone's.
    for (const char* shared : {"/usr/bin", "/usr/bin/", "/bin", "/usr/local/bin"})
        EXPECT_TRUE(DefaultTransformPlaces(shared).exeDir.empty()) << shared;
    // Only the shared program folders are left out, with or without a trailing slash; another
    // folder below /usr is kept.
    EXPECT_EQ(DefaultTransformPlaces("/usr/lib").exeDir, "/usr/lib");
#endif
}

}  // namespace
}  // namespace qm
