// Where in an HTML document a point of a template lies: the state of an
// HTML, JavaScript and CSS reader that has read the template's text up to
// that point. Each inserted value is escaped for the context it stands in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::tmpl::escape {

enum class State : std::uint8_t {
    Text,         // element text
    Tag,          // inside a tag, before an attribute name
    AttrName,     // inside an attribute name
    AfterName,    // after an attribute name, before "=" or the next name
    BeforeValue,  // after "=", before the value
    HTMLCmt,      // inside <!-- -->
    RCDATA,       // inside title or textarea
    Attr,         // inside a plain attribute value
    URL,          // inside a URL attribute value
    Srcset,       // inside a srcset attribute value
    JS,           // JavaScript code
    JSDqStr,      // "..." in JavaScript
    JSSqStr,      // '...' in JavaScript
    JSBqStr,      // `...` in JavaScript
    JSRegexp,     // /.../ in JavaScript
    JSBlockCmt,   // /* */ in JavaScript
    JSLineCmt,    // // in JavaScript
    CSS,          // style sheet code
    CSSDqStr,     // "..." in CSS
    CSSSqStr,     // '...' in CSS
    CSSDqURL,     // url("...") in CSS
    CSSSqURL,     // url('...') in CSS
    CSSURL,       // url(...) in CSS
    CSSBlockCmt,  // /* */ in CSS
    CSSLineCmt,   // // in CSS
    Error,        // no valid context: err says why
    Dead,         // after {{break}} or {{continue}}: not reached
};

// How an attribute value ends.
enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };

// Which part of a URL the point is in.
enum class UrlPart : std::uint8_t {
    None,         // nothing of the URL read yet: a value here may set the scheme
    PreQuery,     // in the scheme, authority or path
    QueryOrFrag,  // after "?" or "#"
    Unknown,      // branches joined here disagree
};

// What a "/" means at this point of JavaScript code.
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };

// The kind of the attribute whose value is being read.
enum class Attr : std::uint8_t { None, Script, ScriptType, Style, URL, Srcset };

// The element whose content follows the tag being read.
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

enum class ErrorCode : std::uint8_t {
    OK,
    AmbigContext,
    BadHTML,
    BranchEnd,
    EndContext,
    NoSuchTemplate,
    OutputContext,
    PartialCharset,
    PartialEscape,
    RangeLoopReentry,
    SlashAmbig,
    PredefinedEscaper,
    JSTemplate,
};

// A failure found while working out contexts. Where it has a position, it
// is that of a node of the tree whose text held it.
struct EscapeError {
    ErrorCode code = ErrorCode::OK;
    std::string description;
    std::string name;  // the template whose text held the node; empty: the page
    int line = 0;      // 0: no position
    int col = -1;      // -1: line only
};

struct Context {
    State state = State::Text;
    Delim delim = Delim::None;
    UrlPart url_part = UrlPart::None;
    JsCtx js_ctx = JsCtx::Regexp;
    Attr attr = Attr::None;
    Element element = Element::None;
    // Set when state is Error, into the ErrorStore of the run. Copies of a
    // failed context share it: a prefix added where the failure passes a
    // loop's exit shows wherever it went.
    EscapeError* err = nullptr;

    // Equality ignores the error, as two failed contexts are alike.
    bool operator==(const Context& o) const noexcept {
        return state == o.state && delim == o.delim && url_part == o.url_part && js_ctx == o.js_ctx && attr == o.attr &&
               element == o.element;
    }

    bool is_error() const noexcept { return state == State::Error; }

    // "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"
    std::string to_string() const;
    // The suffix that names a template copy escaped for this context:
    // "stateRCDATA_elementTitle"; fields at their first value are left out.
    std::string mangle() const;
};

// Contexts are copied at every step and branch of the walk.
static_assert(std::is_trivially_copyable_v<Context>);

// The errors of one escaper run, kept where they are while the failed
// contexts that point at them are in use.
class ErrorStore {
public:
    // A failed context holding e.
    Context fail(EscapeError e);

private:
    std::vector<std::unique_ptr<EscapeError>> errors_;
};

std::string_view name_of(State s) noexcept;
std::string_view name_of(Delim d) noexcept;
std::string_view name_of(UrlPart u) noexcept;
std::string_view name_of(JsCtx j) noexcept;
std::string_view name_of(Attr a) noexcept;
std::string_view name_of(Element e) noexcept;

// True in states where text is a comment to drop from the output.
bool is_comment(State s) noexcept;
// True in states inside a tag but outside attribute values.
bool is_in_tag(State s) noexcept;

}  // namespace platform::tmpl::escape
