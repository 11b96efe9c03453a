/*
 * Checks that PodArray keeps its contents through growth, appends, copies, moves and Release, and
 * that a reserve it cannot satisfy throws and leaves the array empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "archive/PodArray.h"

namespace {

using qm::PodArray;

TEST(PodArrayTest, GrowsKeepingWhatItHolds) {
    PodArray<std::int64_t> a;
    EXPECT_TRUE(a.empty());
    for (std::int64_t i = 0; i < 100000; ++i) a.push_back(i * 3);
    ASSERT_EQ(a.size(), 100000u);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], static_cast<std::int64_t>(i) * 3);
    a.reserve(10);  // never shrinks
    EXPECT_EQ(a[99999], 299997);
}

TEST(PodArrayTest, AppendsRunsAndCopiesAndMoves) {
    PodArray<char> a;
    const std::string_view words[] = {"alpha", "", "beta", "gamma"};
    for (const auto w : words) a.Append(w.data(), w.size());
    ASSERT_EQ(std::string_view(a.data(), a.size()), "alphabetagamma");

    PodArray<char> copy = a;
    // Appending to the copy must leave the source untouched, which shows that the two do not share
    // storage.
    copy.Append("!", 1);
    EXPECT_EQ(std::string_view(a.data(), a.size()), "alphabetagamma");
    EXPECT_EQ(std::string_view(copy.data(), copy.size()), "alphabetagamma!");

    PodArray<char> moved = std::move(copy);
    EXPECT_EQ(std::string_view(moved.data(), moved.size()), "alphabetagamma!");
    a = moved;
    EXPECT_EQ(a.size(), 15u);

    a.Release();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    // Release leaves a usable empty array, so a later Append has to allocate again from a null
    // pointer.
    a.Append("x", 1);
    EXPECT_EQ(std::string_view(a.data(), a.size()), "x");
}

TEST(PodArrayTest, AnImpossibleSizeIsBadAlloc) {
    PodArray<std::int64_t> a;
    // 2^62 elements of 8 bytes come to 2^65 bytes, which wraps to 0 in a 64-bit size_t; an
    // unchecked multiplication would appear to succeed.
    EXPECT_THROW(a.reserve(std::size_t{1} << 62), std::bad_alloc);
    EXPECT_TRUE(a.empty());
}

}  // namespace
