/*
 * Checks the matching of slash-separated paths against wildcard patterns with one table of
 * pattern, path, case flag and expected answer. Each row builds a PathPattern and asks it for a
 * match, and three checks after the loop cover IsPattern, which tells a pattern from a plain path.
 */
#include <gtest/gtest.h>

#include <string>

#include "operations/PathPattern.h"

namespace qm::testing {
namespace {

// A double star that is a whole component takes any run of components, even none: in the row with
// two of them, the first can take "a" and the second "c/b/x". The row of many a's has no z, so it
// must fail however the stars are divided.
TEST(PathPattern, MatchesPathsComponentByComponent) {
    struct Case {
        const char* pattern;
        const char* path;
        bool ignoreCase;
        bool matches;
    } cases[] = {
        {"Textures/*.DDS", "Textures/grass.DDS", false, true},
        {"Textures/*.DDS", "Textures/Sub/deep.DDS", false, false},  // "*" stays inside a component
        {"Textures/*.DDS", "Textures/grass.dds", false, false},
        {"Textures/*.DDS", "textures/grass.dds", true, true},
        {"*", "Textures", false, true},
        {"*", "Textures/grass.DDS", false, false},
        {"**", "Textures/grass.DDS", false, true},
        {"**/*.wav", "boom.wav", false, true},  // "**" may stand for no folder
        {"**/*.wav", "a/b/c/boom.wav", false, true},
        {"**/*.wav", "a/b/c/boom.wav/x", false, false},
        {"a/**/z", "a/z", false, true},
        {"a/**/z", "a/b/c/z", false, true},
        {"a/**/z", "a/b/c/zz", false, false},
        {"a/**", "a", false, false},  // the directory itself is not below itself
        {"a/**", "a/b", false, true},
        {"**/b/**/d", "a/b/c/b/x/d", false, true},
        {"a**b", "aXXb", false, true},  // not a whole component: as "*"
        {"a**b", "aX/Xb", false, false},
        {"?oor.WAV", "door.WAV", false, true},
        {"?oor.WAV", "oor.WAV", false, false},
        {"?", "\xC3\xA9", false, true},  // one character, not one byte
        {"??", "\xC3\xA9", false, false},
        {"[dc]oor.*", "coor.x", false, true},
        {"[a-c]x", "bx", false, true},
        {"[a-c]x", "dx", false, false},
        {"[!a-c]x", "dx", false, true},
        {"[^a-c]x", "bx", false, false},
        {"[]]x", "]x", false, true},
        {"[*]", "*", false, true},
        {"[*]", "a", false, false},
        {"a[b", "a[b", false, true},  // an unclosed set is a plain "["
        {"[A-Z]x", "qx", true, true},
        {"\xC3\x84pfel", "\xC3\xA4pfel", true, false},  // A-Z only, as the search folds
        {"/Textures//grass.DDS/", "Textures/grass.DDS", false, true},
        {"*x*y*z*", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaxy", false, false},
        {"", "a", false, false},
    };
    // The message carries the pattern, path and flag, because the rows have no labels to tell a
    // failing one by.
    for (const Case& c : cases)
        EXPECT_EQ(PathPattern(c.pattern, c.ignoreCase).Matches(c.path), c.matches)
            << c.pattern << " / " << c.path << (c.ignoreCase ? " -i" : "");
    // A star or a closed set is enough to make a pattern; dots and slashes are not.
    EXPECT_TRUE(PathPattern::IsPattern("a/*.b"));
    EXPECT_TRUE(PathPattern::IsPattern("[x]"));
    EXPECT_FALSE(PathPattern::IsPattern("Textures/grass.DDS"));
}

}  // namespace
}  // namespace qm::testing
