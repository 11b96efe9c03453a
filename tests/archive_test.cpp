/*
 * Runs the built-in transform in place over short byte vectors and compares the results, as hex
 * text, with fixed values, so a change to its output for these inputs fails here.
 */
#include <gtest/gtest.h>

#include "archive/Transform.h"

namespace qm {
namespace {

std::string Hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        // High half first: 0xba gives "ba".
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

TEST(BuiltinTransform, Vectors) {
    std::vector<std::uint8_t> a(16);
    for (int i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(i);
    BuiltinTransformApply(a, 168);
    EXPECT_EQ(Hex(a), "ba4be00fcd55a2cb677993e9601d24db");
    std::vector<std::uint8_t> z(4, 0);
    BuiltinTransformApply(z, 0);
    EXPECT_EQ(Hex(z), "97741c17");
    std::vector<std::uint8_t> m(4, 0);
    BuiltinTransformApply(m, -1);
    EXPECT_EQ(Hex(m), "4618e1d2");
}

}  // namespace
}  // namespace qm
