// UTF-8 decoding, padding and quoting of texts.

#include <array>

#include "platform/fmt/detail.h"
#include "platform/fmt/utf8.h"

namespace platform::fmt::detail {

// Returns the first rune and the number of bytes it takes. Malformed input gives kRuneError with
// length 1, so a caller skips one byte and tries again at the next. Length 0 comes back only for
// empty input, so loops that advance by the length always end. The length also tells a bad byte
// from the same rune properly encoded in the text.
std::pair<char32_t, int> decode_rune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  int len;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // The lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of
  // ASCII. They end in the error branch, as do stray continuation bytes and anything above 0xF4.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    r = b0 & 0x07;
    // A smaller second byte would encode a value below 0x10000, which belongs in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // Must come before the continuation bytes are read, or b() would index past the view. A sequence
  // cut short is an error of one byte: 0xE2 0x82 at the end of a text decodes as two bad bytes.
  if (s.size() < static_cast<std::size_t>(len)) return {kRuneError, 1};
  if (b(1) < lo || b(1) > hi) return {kRuneError, 1};
  // Each continuation byte adds six bits. For 0xC3 0xA9 the lead leaves 3, and 3 shifted by six
  // with 0x29 added gives U+00E9.
  r = (r << 6) | (b(1) & 0x3F);
  for (int i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return {kRuneError, 1};
    r = (r << 6) | (b(i) & 0x3F);
  }
  return {r, len};
}

// Counts each malformed byte as one rune, in step with decode_rune. ASCII bytes skip the decoder.
std::size_t rune_count(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    const std::size_t w = c < 0x80 ? 1 : static_cast<std::size_t>(decode_rune(s).second);
    s.remove_prefix(w);
    ++n;
  }
  return n;
}

// Encodes one rune in the shortest form. U+20AC takes the three-byte branch: 0xE2 from the top
// four bits, then 0x82 and 0xAC from six bits each.
void append_rune(std::string& out, char32_t r) {
  // Surrogates and values past kMaxRune have no valid UTF-8 form, so they are replaced and the
  // output stays well formed.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool is_print(char32_t r) { return is_printable(r); }

// Tells whether the text can stand between backquotes unchanged. No escape works there, so a
// backquote, a control character other than tab, or a malformed byte rules it out. Empty text
// passes.
bool can_backquote(std::string_view s) {
  while (!s.empty()) {
    const auto [r, w] = decode_rune(s);
    s.remove_prefix(static_cast<std::size_t>(w));
    if (w > 1) {
      // The byte order mark is invisible, so raw text would hide it; quoting shows it as an
      // escape. Other multi-byte runes are accepted without a printable check.
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, with leading zeros. Higher bits of v
// that do not fit are dropped.
void append_hex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

void append_escaped_rune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Comes before the printable test, because both characters are printable and would otherwise go
  // out bare and break the quoting. Only the quote in use is escaped: an apostrophe inside double
  // quotes stays as it is.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && is_print(r)) : is_print(r)) {
    append_rune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    append_hex(out, r, 2);
  } else {
    if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
    if (r < 0x10000) {
      out += "\\u";
      append_hex(out, r, 4);
    } else {
      out += "\\U";
      append_hex(out, r, 8);
    }
  }
}

}  // namespace

// The quote and escapes are appended straight to out, with no width or precision applied;
// format_text does both around this call.
void append_quoted(std::string& out, std::string_view s, char quote, bool ascii_only) {
  out += quote;
  while (!s.empty()) {
    const auto [r, w] = decode_rune(s);
    // A malformed byte keeps its own value, so 0xFF shows as \xff. The length test lets a properly
    // encoded kRuneError in the text pass as an ordinary rune.
    if (w == 1 && r == kRuneError) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      append_escaped_rune(out, r, quote, ascii_only);
    }
    s.remove_prefix(static_cast<std::size_t>(w));
  }
  out += quote;
}

// An invalid rune value is replaced before quoting. There is no source byte to show here, unlike
// in append_quoted.
void append_quoted_rune(std::string& out, char32_t r, bool ascii_only) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  out += '\'';
  append_escaped_rune(out, r, '\'', ascii_only);
  out += '\'';
}

void append_padding(std::string& out, int n, bool zero) {
  if (n > 0) out.append(static_cast<std::size_t>(n), zero ? '0' : ' ');
}

// Measures the text with rune_count, so malformed bytes take one column each. The fill is zero
// when the text reaches the width, which also keeps the subtraction from going negative.
void pad(std::string& out, std::string_view text, const Spec& spec) {
  if (!spec.has_width || spec.width == 0) {
    out += text;
    return;
  }
  const auto len = rune_count(text);
  const int fill = len >= static_cast<std::size_t>(spec.width) ? 0 : spec.width - static_cast<int>(len);
  if (spec.minus) {
    out += text;
    append_padding(out, fill, false);
  } else {
    append_padding(out, fill, spec.zero);
    out += text;
  }
}

namespace {

std::string_view truncated(std::string_view s, const Spec& spec) {
  if (!spec.has_prec) return s;
  std::size_t at = 0;
  // The length test runs first, so a text no longer than the precision is returned whole. Decoding
  // each rune keeps the cut on a rune boundary.
  for (int n = spec.prec; at < s.size(); --n) {
    if (n <= 0) return s.substr(0, at);
    at += static_cast<std::size_t>(decode_rune(s.substr(at)).second);
  }
  return s;
}

void format_hex_text(std::string& out, std::string_view s, bool upper, const Spec& spec) {
  const char* digits = upper ? "0123456789ABCDEF" : kLowerHex;
  std::size_t length = s.size();
  if (spec.has_prec && static_cast<std::size_t>(spec.prec) < length) length = static_cast<std::size_t>(spec.prec);
  // With nothing to dump, no prefix is written either, only the fill for the whole width.
  // Returning here also keeps length - 1 below from wrapping around.
  if (length == 0) {
    if (spec.has_width) append_padding(out, spec.width, spec.zero);
    return;
  }
  std::size_t width = 2 * length;
  if (spec.space) {
    if (spec.sharp) width *= 2;
    width += length - 1;
  } else if (spec.sharp) {
    width += 2;
  }
  const bool padded = spec.has_width && static_cast<std::size_t>(spec.width) > width;
  if (padded && !spec.minus) append_padding(out, spec.width - static_cast<int>(width), spec.zero);
  const char* prefix = upper ? "0X" : "0x";
  if (spec.sharp) out += prefix;
  for (std::size_t i = 0; i < length; ++i) {
    if (spec.space && i > 0) {
      out += ' ';
      if (spec.sharp) out += prefix;
    }
    // Going through unsigned char keeps bytes from 0x80 up from turning into negative indexes
    // where char is signed.
    const auto c = static_cast<unsigned char>(s[i]);
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  if (padded && spec.minus) append_padding(out, spec.width - static_cast<int>(width), false);
}

}  // namespace

void format_text(std::string& out, std::string_view s, char32_t verb, const Spec& spec) {
  switch (verb) {
    case 'x':
    case 'X':
      format_hex_text(out, s, verb == 'X', spec);
      return;
    case 'q': {
      const auto t = truncated(s, spec);
      std::string q;
      // The test looks at the text after the cut, so a backquote beyond the precision does not
      // prevent the raw form.
      if (spec.sharp && can_backquote(t)) {
        q.reserve(t.size() + 2);
        q += '`';
        q += t;
        q += '`';
      } else {
        append_quoted(q, t, '"', spec.plus);
      }
      pad(out, q, spec);
      return;
    }
    default:
      // The sharp_v form quotes the text under the verbs that reach this branch. Unlike 'q' it
      // never uses backquotes and leaves printable non-ASCII runes as they are.
      if (spec.sharp_v) {
        std::string q;
        append_quoted(q, truncated(s, spec), '"', false);
        pad(out, q, spec);
      } else {
        pad(out, truncated(s, spec), spec);
      }
  }
}

}  // namespace platform::fmt::detail

namespace platform::fmt {

void append_utf8(std::string& out, char32_t cp) { detail::append_rune(out, cp); }

}  // namespace platform::fmt
