// Expected texts were taken from Go's fmt and strconv, which this formatter
// follows.

#include <cmath>
#include <limits>

#include "platform/fmt/fmt.h"

namespace platform::fmt {
namespace {

// Infinity prints with its sign even without a plus flag, and the zero flag does not fill it:
// "%010f" gives six spaces and +Inf.
const double inf = std::numeric_limits<double>::infinity();
// NaN equals nothing, itself included, which does no harm here because the tests compare printed
// text. It takes no sign from %+v, but the space flag still puts a blank before it.
const double nan = std::numeric_limits<double>::quiet_NaN();

// One row is one call of sprintf. Many rows chain several verbs that take arguments from left to
// right, so a slip in counting shows in the text after it. Mistakes are reported inside the
// output: "%d" with "hi" gives %!d(string=hi), an absent argument gives %!d(MISSING), and leftover
// ones are listed in %!(EXTRA ...).
struct PrintfCase {
    // An index such as [2] moves the argument position, and a star takes width or precision from
    // an argument. In "%-+# 0[2]*.[1]*[3]x" with {3, 2, "héllo"}, the width is 2, the precision is
    // 3 and the third argument is printed: three bytes in hex, 0x68 0xc3 0xa9, already wider than
    // 2. Once an index was used, leftover arguments raise no EXTRA.
    std::string format;
    // The C++ type decides the printed type: 3 is int, 3L is int64 and 5ul is uint64, while Arg()
    // prints <nil>. Elements of a list, map or record get the verb and flags of their container,
    // so "%3v" pads each number of a list separately, and %d also complains about the string keys
    // of a map.
    std::vector<Arg> args;
    // Octal escapes spell out UTF-8 bytes. For text, width and precision count characters: "%21s"
    // puts 17 spaces before four Cyrillic letters of two bytes each, and "%.2s" of "héllo" keeps
    // hé, three bytes. Hex precision counts bytes instead, so "%.1x" of "hi" is 68.
    std::string expected;
};

// The last rows are every prefix of one dense format, so truncated flags,
// indexes, widths and a verb cut inside a multi-byte character are covered.
const PrintfCase kPrintfCases[] = {
    {"%v|%v|%v|%v|%v", {"hi", 5, true, -3, 7u}, "hi|5|true|-3|7"},
    {"%v %v", {1.5, Arg()}, "1.5 <nil>"},
    {"%s %d", {"hi", 42}, "hi 42"},
    {"[%21s]", {"api_url"}, "[              api_url]"},
    {"[%21s]", {"a_key_longer_than_21_chars"}, "[a_key_longer_than_21_chars]"},
    {"[%21s]", {"ключ"}, "[                 \320\272\320\273\321\216\321\207]"},
    {"[%-5s][%05s][%.2s][%10.4v]", {"ab", "ab", "héllo", "hello"}, "[ab   ][000ab][h\303\251][      hell]"},
    {"100%% sure %-5%|%d", {7}, "100% sure %|7"},
    {"%d", {"hi"}, "%!d(string=hi)"},
    {"%s", {5}, "%!s(int=5)"},
    {"%t|%d|%d|%f", {1, true, 1.5, 3}, "%!t(int=1)|%!d(bool=true)|%!d(float64=1.5)|%!f(int=3)"},
    {"%d|%s|%x", {Arg(), Arg(), Arg()}, "%!d(<nil>)|%!s(<nil>)|%!x(<nil>)"},
    {"%v|%s|%q|%x", {Error{"boom"}, Error{"boom"}, Error{"boom"}, Error{"boom"}}, "boom|boom|\"boom\"|626f6f6d"},
    {"%v %v", {}, "%!v(MISSING) %!v(MISSING)"},
    {"%d %d", {1}, "1 %!d(MISSING)"},
    {"x", {1, "y", Arg(), 2.5, 3L}, "x%!(EXTRA int=1, string=y, <nil>, float64=2.5, int64=3)"},
    {"%", {}, "%!(NOVERB)"},
    {"abc%", {1}, "abc%!(NOVERB)%!(EXTRA int=1)"},
    {"%!", {}, "%!!(MISSING)"},
    {"%z|%5z|%+z|%\303\244", {1, 3, 3, 1}, "%!z(int=1)|%!z(int=    3)|%!z(int=+3)|%!\303\244(int=1)"},
    {"%p|%T|%T|%T|%T|%T", {5, 5, "x", Arg(), 1.5, 5ul}, "%!p(int=5)|int|string|<nil>|float64|uint64"},
    {"%.", {}, "%!.(MISSING)"},
    {"[%.2T][%.T][%6T][%#.2v]", {"x", 5, Arg(), "hello"}, "[st][][ <nil>][\"he\"]"},
    {"%100000000d|", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
    {"%.d|%.s|%5.0d|", {0, "abc", 0}, "||     |"},
    {"[%5d][%-5d][%05d][%+d][% d][%-010d]", {42, 42, -42, 5, 5, 3}, "[   42][42   ][-0042][+5][ 5][3         ]"},
    {"%x %X %#x %#X %x", {255, 255, 255, 255, -255}, "ff FF 0xff 0XFF -ff"},
    {"%o %#o %#o %O %#O %b %#b", {8, 8, 0, 8, 8, 5, 5}, "10 010 0 0o10 0o010 101 0b101"},
    {"%.3d|%08.3d|%+.3d|%#08x|%+05d|% 05d", {7, 42, 7, 255, 3, 3}, "007|     042|+007|0x000000ff|+0003| 0003"},
    {"%c|%c|%c|%5c|%-3c|", {65, 0x1F600, -1, 'x', 'y'}, "A|\360\237\230\200|\357\277\275|    x|y  |"},
    {"%q|%+q|%q|%q|%#q", {'x', 0x263A, '\'', 0x7, 'x'}, "'x'|'\\u263a'|'\\''|'\\a'|'x'"},
    {"%U|%#U|%#U|%.6U|%U", {0x1F600, 'A', 0x7, 0x41, -1}, "U+1F600|U+0041 'A'|U+0007|U+000041|U+FFFFFFFFFFFFFFFF"},
    {"%#v|%#v|%+v|%v", {255u, -5, 5, 18446744073709551615ull}, "0xff|-5|5|18446744073709551615"},
    {"%d %d", {9223372036854775807LL, (-9223372036854775807LL - 1)}, "9223372036854775807 -9223372036854775808"},
    {"%q|%+q|%#q|%#q|%q|%q",
     {"hi\n", "héllo", "hi", "a`b", "\xff", "\u00a0"},
     "\"hi\\n\"|\"h\\u00e9llo\"|`hi`|\"a`b\"|\"\\xff\"|\"\\u00a0\""},
    {"%q|%q|%+q", {"\x01\x7f\t", "\U0001F600", "\U0001F600"}, "\"\\x01\\x7f\\t\"|\"\360\237\230\200\"|\"\\U0001f600\""},
    {"%x|% x|%#x|% #x|%X|%.1x|[%8x]|[%-8x]|[%x]|[%5x]",
     {"hi", "hi", "hi", "hi", "hi", "hi", "ab", "ab", "", ""},
     "6869|68 69|0x6869|0x68 0x69|6869|68|[    6162]|[6162    ]|[]|[     ]"},
    {"%#v|[%10q]|%.3q|%.3q", {"hi", "a", "héllo", "a\"bc"}, "\"hi\"|[       \"a\"]|\"h\303\251l\"|\"a\\\"b\""},
    {"%t|[%6t]|[%-6t]|%v", {true, true, false, false}, "true|[  true]|[false ]|false"},
    {"%v|%v|%v|%v|%v|%v", {1e6, 1e-5, 123456.0, 1234567.0, 1.0, 0.1}, "1e+06|1e-05|123456|1.234567e+06|1|0.1"},
    {"%v|%v|%v|%v|%v|%v", {100.0, 1e21, 1e20, -0.0, 0.0, 0.0001}, "100|1e+21|1e+20|-0|0|0.0001"},
    {"%v|%v|%v|%v",
     {123456789.0, 2.5e-5, 5e-324, 1.7976931348623157e308},
     "1.23456789e+08|2.5e-05|5e-324|1.7976931348623157e+308"},
    {"%f|%.2f|[%8.3f]|[%-8.3f]|%08.3f|%+f|% f|%F",
     {3.14159, 3.14159, 3.14159, 3.14159, -3.14159, 1.5, 1.5, 1.5},
     "3.141590|3.14|[   3.142]|[3.142   ]|-003.142|+1.500000| 1.500000|1.500000"},
    {"%e|%E|%.0e|%.3e|%e",
     {1234.5678, 1234.5678, 15.0, 0.0, 1e100},
     "1.234568e+03|1.234568E+03|2e+01|0.000e+00|1.000000e+100"},
    {"%g|%g|%.3g|%.3g|%G|%.0g|%g|%.3g|%.10g",
     {1e6, 100000.0, 1234.0, 1.0, 1e-10, 0.0, 0.0, 0.0001234, 1.0 / 3},
     "1e+06|100000|1.23e+03|1|1E-10|0|0|0.000123|0.3333333333"},
    {"%#g|%#.3g|%#v|%#.0f|%#.0e|%#g|%#g|%#.4g",
     {1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 123456.0, 1e10},
     "1.00000|1.00|1|1.|1.e+00|0.00000|123456.|1.000e+10"},
    {"%b|%b|%b|%b", {1.0, 0.0, -2.5, 5e-324}, "4503599627370496p-52|0p-1074|-5629499534213120p-51|1p-1074"},
    {"%x|%X|%x|%.2x|%.0x|%.0x|%#x|%x|%.1x|%x",
     {1.0, 3.0, 0.0, 1.0, 1.5, 2.5, 1.0, 5e-324, 0.96875, -1e300},
     "0x1p+00|0X1.8P+01|0x0p+00|0x1.00p+00|0x1p+01|0x1p+01|0x1.0000p+00|0x1p-1074|0x1.fp-01|-0x1.7e43c8800759cp+996"},
    {"%v|%f|[%5.1f]|%+v|[% f]|[%010f]|[%+010f]",
     {inf, -inf, nan, nan, nan, inf, inf},
     "+Inf|-Inf|[  NaN]|NaN|[ NaN]|[      +Inf]|[      +Inf]"},
    {"%010.2f|%.1f|%.1f|%.1f|%.0f|%.0f|% 08.2f|%+08.2f",
     {-1.5, 0.05, 0.25, 0.35, 0.5, 1.5, 2.5, 2.5},
     "-000001.50|0.1|0.2|0.3|0|2| 0002.50|+0002.50"},
    {"%.3f|%.20f|%5.2v|%.3v",
     {1e20, 0.1, 3.14159, 3.14159},
     "100000000000000000000.000|0.10000000000000000555|  3.1|3.14"},
    {"[%*d][%-*d][%*d][%.*f]", {5, 42, 5, 42, -5, 42, 2, 3.14159}, "[   42][42   ][42   ][3.14]"},
    {"%.*f|%*d|%*d", {-1, 3.14159, "x", 42}, "%!(BADPREC)3.141590|%!(BADWIDTH)42|%!(BADWIDTH)%!d(MISSING)"},
    {"%*d", {}, "%!(BADWIDTH)%!d(MISSING)"},
    {"%*s|", {uint64_t{3}, "a"}, "  a|"},
    {"%[2]d %[1]d|%[1]d %d", {1, 2}, "2 1|1 2"},
    {"%[3]d|%[0]d|%[x]d|%[1]d", {1, 2}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)|1"},
    {"%[2]*[1]d|%[1]", {12, 5}, "   12|%!(NOVERB)"},
    {"%[1]d", {1, 2}, "1"},
    {"%[1]2d|%[1].2d|%[2", {1}, "%!d(BADINDEX)|%!d(BADINDEX)|%!(NOVERB)"},
    {"%v|%d|%q|[%3v]|%v|%s",
     {Arg::list({1, "a", true}), Arg::list({1, 2}), Arg::list({"a", "b"}), Arg::list({1, 2}), Arg::list({}),
      Arg::list({1})},
     "[1 a true]|[1 2]|[\"a\" \"b\"]|[[  1   2]]|[]|[%!s(int=1)]"},
    {"%v|%x|%v",
     {Arg::list({Arg::list({1, 2}), Arg::list({})}), Arg::list({"hi", 255}), Arg::list({Arg(), Error{"boom"}, 1.5e6})},
     "[[1 2] []]|[6869 ff]|[<nil> boom 1.5e+06]"},
    {"%v|%d",
     {Arg::map({{"a", 1}, {"b", "x"}}), Arg::map({{"a", 1}, {"b", 2}})},
     "map[a:1 b:x]|map[%!d(string=a):1 %!d(string=b):2]"},
    {"%v|%+v|%d",
     {Arg::record({{"Name", "a"}, {"Other", 2}}), Arg::record({{"Name", "a"}, {"Other", 2}}),
      Arg::record({{"Name", "a"}, {"Other", 2}})},
     "{a 2}|{Name:a Other:2}|{%!d(string=a) 2}"},
    {"x", {Arg::list({1, 2})}, "x%!(EXTRA []interface {}=[1 2])"},
    {"", {3, 2, "héllo"}, "%!(EXTRA int=3, int=2, string=h\303\251llo)"},
    {"%", {3, 2, "héllo"}, "%!(NOVERB)%!(EXTRA int=3, int=2, string=h\303\251llo)"},
    {"%-", {3, 2, "héllo"}, "%!(NOVERB)%!(EXTRA int=3, int=2, string=h\303\251llo)"},
    {"%-+", {3, 2, "héllo"}, "%!(NOVERB)%!(EXTRA int=3, int=2, string=h\303\251llo)"},
    {"%-+#", {3, 2, "héllo"}, "%!(NOVERB)%!(EXTRA int=3, int=2, string=h\303\251llo)"},
    {"%-+# ", {3, 2, "héllo"}, "%!(NOVERB)%!(EXTRA int=3, int=2, string=h\303\251llo)"},
    {"%-+# 0", {3, 2, "héllo"}, "%!(NOVERB)%!(EXTRA int=3, int=2, string=h\303\251llo)"},
    {"%-+# 0[", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*.", {3, 2, "héllo"}, "%!.(string=h\303\251llo)"},
    {"%-+# 0[2]*.[", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*.[1", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*.[1]", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3", {3, 2, "héllo"}, "%!3(BADINDEX)"},
    {"%-+# 0[2]*.[1]*[3]", {3, 2, "héllo"}, "%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x", {3, 2, "héllo"}, "0x68 0xc3 0xa9"},
    {"%-+# 0[2]*.[1]*[3]x|", {3, 2, "héllo"}, "0x68 0xc3 0xa9|"},
    {"%-+# 0[2]*.[1]*[3]x|%", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x|%[", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!.(BADINDEX)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.2", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.2f", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!f(BADINDEX)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.2f|", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!f(BADINDEX)|"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.2f|%", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!f(BADINDEX)|%!(NOVERB)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.2f|%\303", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!f(BADINDEX)|%!\357\277\275(int=3)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.2f|%\303\244", {3, 2, "héllo"}, "0x68 0xc3 0xa9|%!f(BADINDEX)|%!\303\244(int=3)"},
    {"%-+# 0[2]*.[1]*[3]x|%[1]5.2f|%\303\244%",
     {3, 2, "héllo"},
     "0x68 0xc3 0xa9|%!f(BADINDEX)|%!\303\244(int=3)%!(NOVERB)"},
};

// Rounding follows the exact binary value, with ties going to the even digit: 0.25 under "%.1f" is
// a true tie and gives 0.2, 0.05 is stored slightly high and gives 0.1, 0.35 slightly low and
// gives 0.3. Under %v a float keeps plain form for exponents -4 to 5, so 123456 stays whole and
// 1e6 becomes 1e+06.
TEST(Printf, MatchesGo) {
    // The closing rows show where a failed verb leaves the argument position: after "%[1]5.2f"
    // ends in BADINDEX, the position is still the first argument, so the next verb reports int=3.
    // A verb cut to the first byte of a character comes out as U+FFFD.
    for (const auto& c : kPrintfCases) {
        // Unqualified, sprintf means the one in this namespace, which takes the arguments as a
        // vector, not the C function. The format is added on failure to name the row.
        EXPECT_EQ(sprintf(c.format, c.args), c.expected) << "format: " << c.format;
    }
}

// The same operands go to both functions, which differ in where they put spaces and in the final
// newline.
struct SprintCase {
    std::vector<Arg> args;
    // sprint puts a space between two neighbours only if neither is a string: "a", 1, 2, "b"
    // become a1 2b. An Error does not count as a string here although it prints as text, so true,
    // boom and f are spaced. sprintln puts a space between all neighbours.
    std::string sprint, sprintln;
};

// The \012 is the newline of sprintln, which is there even with no operands; sprint then returns
// an empty string.
const SprintCase kSprintCases[] = {
    {{"a", 1, 2, "b", "c", 3.5, Arg(), true, Error{"boom"}, Error{"f"}},
     "a1 2bc3.5 <nil> true boom f",
     "a 1 2 b c 3.5 <nil> true boom f\012"},
    {{}, "", "\012"},
    {{1e6, Arg::list({"x", 1})}, "1e+06 [x 1]", "1e+06 [x 1]\012"},
};

TEST(Sprint, SpacesBetweenNonTextOperandsLikeGo) {
    for (const auto& c : kSprintCases) {
        EXPECT_EQ(sprint(c.args), c.sprint);
        EXPECT_EQ(sprintln(c.args), c.sprintln);
    }
}

// Pairs two ways to write a double: the fewest digits that read back as the same value, with an
// exponent where %v would use one, and the same digits with no exponent at all.
struct FloatCase {
    double value;
    // Plain form pads with zeros instead of giving the exact binary expansion: the largest double
    // is its 17 shortest digits and 292 zeros, and 5e-324 ends in a single 5 at decimal place 324.
    std::string shortest, plain;
};

const FloatCase kFloatCases[] = {
    {1e+06, "1e+06", "1000000"},
    {1e-05, "1e-05", "0.00001"},
    {1.23456789e+08, "1.23456789e+08", "123456789"},
    {0.1, "0.1", "0.1"},
    {1e+21, "1e+21", "1000000000000000000000"},
    {100, "100", "100"},
    {123456, "123456", "123456"},
    {1.234567e+06, "1.234567e+06", "1234567"},
    {0.0001, "0.0001", "0.0001"},
    {1.234e-05, "1.234e-05", "0.00001234"},
    {-2.5, "-2.5", "-2.5"},
    {5e-324, "5e-324",
     "0."
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000005"},
    {1.7976931348623157e+308, "1.7976931348623157e+308",
     "17976931348623157000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
    {0, "0", "0"},
};

TEST(FloatText, ShortestAndPlainDecimalMatchGo) {
    for (const auto& c : kFloatCases) {
        // Each message shows the other spelling, which identifies the row when one function is
        // wrong.
        EXPECT_EQ(shortest(c.value), c.shortest) << c.plain;
        EXPECT_EQ(plain_decimal(c.value), c.plain) << c.shortest;
    }
    // Infinity and NaN have no digits, so these calls give the words that %v prints, with the sign
    // for infinity.
    EXPECT_EQ(shortest(inf), "+Inf");
    EXPECT_EQ(plain_decimal(-inf), "-Inf");
    EXPECT_EQ(shortest(nan), "NaN");
}

}  // namespace
}  // namespace platform::fmt
