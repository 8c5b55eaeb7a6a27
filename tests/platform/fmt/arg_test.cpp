// Forms that have no counterpart in Go's fmt: errors under a wrong verb,
// values that print themselves, and the conversions of format().

#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "platform/fmt/fmt.h"

namespace demo {
struct Point {
    int x, y;
};
// Argument-dependent lookup finds this through Point's namespace, so a type opts in by declaring
// to_fmt_arg beside itself. The record supplies the field names for %+v, and the type name serves
// %#v and %T.
platform::fmt::Arg to_fmt_arg(const Point& p) {
    return platform::fmt::Arg::record({{"X", p.x}, {"Y", p.y}}).with_type_name("demo.Point");
}
}  // namespace demo

namespace platform::fmt {
namespace {

TEST(Format, ConvertsEachValueToAnArg) {
    EXPECT_EQ(format("%s %d %v %v", std::string("a"), 7L, false, std::string_view("sv")), "a 7 false sv");
    EXPECT_EQ(format("no values, %d stays", 1), "no values, 1 stays");
    EXPECT_EQ(format("100%%"), "100%");
    EXPECT_EQ(format("%v", Arg::list({1, 2})), "[1 2]");
}

TEST(Format, StandardErrorsPrintTheirMessage) {
    const auto ec = std::make_error_code(std::errc::permission_denied);
    // The expected text is the C library's message for the error number.
    EXPECT_EQ(format("open x: %v", ec), "open x: Permission denied");
    EXPECT_EQ(format("%s", std::runtime_error("went wrong")), "went wrong");
    EXPECT_EQ(format("%s", Error{"plain"}), "plain");
}

TEST(Format, TypeWithItsOwnConversion) {
    const demo::Point p{1, 2};
    EXPECT_EQ(format("%v %+v", p, p), "{1 2} {X:1 Y:2}");
    EXPECT_EQ(format("%#v", p), "demo.Point{X:1, Y:2}");
    EXPECT_EQ(format("%T", p), "demo.Point");
}

TEST(Format, ErrorUnderAWrongVerbShowsItsMessage) {
    EXPECT_EQ(format("%d", Error{"boom"}), "%!d(error=boom)");
    // With no verb to consume it, the argument is reported after the text.
    EXPECT_EQ(format("x", Error{"boom"}), "x%!(EXTRA error=boom)");
}

TEST(Format, CustomValueGetsTheVerbAndIsPadded) {
    // The callback appends its own text and sees the verb. Width is applied around the result, so
    // %5s puts three spaces before HI, while precision .1 does not cut it.
    const Arg shout = Arg::custom([](std::string& out, char verb) { out += verb == 'q' ? "'HI'" : "HI"; }, "shout");
    EXPECT_EQ(format("[%v][%5s][%-5q][%.1v]", shout, shout, shout, shout), "[HI][   HI]['HI' ][HI]");
}

// A pointer would otherwise turn into a boolean without a word.
static_assert(!std::is_constructible_v<Arg, const int*>);
static_assert(!std::is_constructible_v<Arg, void*>);
// char* stays allowed because it is text.
static_assert(std::is_constructible_v<Arg, char*>);

TEST(Arg, CopiesShareNothingVisible) {
    Arg a = Arg::list({1});
    // Renaming the copy leaves the type name of a as it was, and the copy still has its list item.
    Arg b = a;
    b.with_type_name("[]int");
    EXPECT_EQ(format("%T %T", a, b), "[]interface {} []int");
    EXPECT_EQ(b.items().size(), 1u);
}

}  // namespace
}  // namespace platform::fmt
