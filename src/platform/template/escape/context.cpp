/*
 * Gives contexts their textual forms and builds the failed ones. The name_of overloads supply the
 * words for both forms: to_string writes out every field for error messages, while mangle writes
 * only what differs from the defaults, to name template copies. ErrorStore::fail ties a failed
 * context to an error the store owns, and the two predicates at the end group states.
 */
#include "platform/template/escape/context.h"

#include <utility>

namespace platform::tmpl::escape {

// These names become part of the names of template copies through mangle, so no two states may
// share one, or copies for different contexts would be taken for the same. With no default label,
// a compiler that checks switches over enums can point out a state without a name.
std::string_view name_of(State s) noexcept {
    switch (s) {
        case State::Text: return "stateText";
        case State::Tag: return "stateTag";
        case State::AttrName: return "stateAttrName";
        case State::AfterName: return "stateAfterName";
        case State::BeforeValue: return "stateBeforeValue";
        case State::HTMLCmt: return "stateHTMLCmt";
        case State::RCDATA: return "stateRCDATA";
        case State::Attr: return "stateAttr";
        case State::URL: return "stateURL";
        case State::Srcset: return "stateSrcset";
        case State::JS: return "stateJS";
        case State::JSDqStr: return "stateJSDqStr";
        case State::JSSqStr: return "stateJSSqStr";
        case State::JSBqStr: return "stateJSBqStr";
        case State::JSRegexp: return "stateJSRegexp";
        case State::JSBlockCmt: return "stateJSBlockCmt";
        case State::JSLineCmt: return "stateJSLineCmt";
        case State::CSS: return "stateCSS";
        case State::CSSDqStr: return "stateCSSDqStr";
        case State::CSSSqStr: return "stateCSSSqStr";
        case State::CSSDqURL: return "stateCSSDqURL";
        case State::CSSSqURL: return "stateCSSSqURL";
        case State::CSSURL: return "stateCSSURL";
        case State::CSSBlockCmt: return "stateCSSBlockCmt";
        case State::CSSLineCmt: return "stateCSSLineCmt";
        case State::Error: return "stateError";
        case State::Dead: return "stateDead";
    }
    // Reached only by a value outside the enum. It reads as an error here, while the other
    // overloads fall back to the name of their first enumerator.
    return "stateError";
}

std::string_view name_of(Delim d) noexcept {
    switch (d) {
        case Delim::None: return "delimNone";
        case Delim::DoubleQuote: return "delimDoubleQuote";
        case Delim::SingleQuote: return "delimSingleQuote";
        case Delim::SpaceOrTagEnd: return "delimSpaceOrTagEnd";
    }
    return "delimNone";
}

std::string_view name_of(UrlPart u) noexcept {
    switch (u) {
        case UrlPart::None: return "urlPartNone";
        case UrlPart::PreQuery: return "urlPartPreQuery";
        case UrlPart::QueryOrFrag: return "urlPartQueryOrFrag";
        case UrlPart::Unknown: return "urlPartUnknown";
    }
    return "urlPartNone";
}

std::string_view name_of(JsCtx j) noexcept {
    switch (j) {
        case JsCtx::Regexp: return "jsCtxRegexp";
        case JsCtx::DivOp: return "jsCtxDivOp";
        case JsCtx::Unknown: return "jsCtxUnknown";
    }
    return "jsCtxRegexp";
}

std::string_view name_of(Attr a) noexcept {
    switch (a) {
        case Attr::None: return "attrNone";
        case Attr::Script: return "attrScript";
        case Attr::ScriptType: return "attrScriptType";
        case Attr::Style: return "attrStyle";
        case Attr::URL: return "attrURL";
        case Attr::Srcset: return "attrSrcset";
    }
    return "attrNone";
}

std::string_view name_of(Element e) noexcept {
    switch (e) {
        case Element::None: return "elementNone";
        case Element::Script: return "elementScript";
        case Element::Style: return "elementStyle";
        case Element::Textarea: return "elementTextarea";
        case Element::Title: return "elementTitle";
    }
    return "elementNone";
}

// The context returned points into this store and must not be used after the store is gone.
Context ErrorStore::fail(EscapeError e) {
    // Each error has its own allocation, so growing the vector moves the owning pointers but
    // leaves the errors where contexts point at them.
    errors_.push_back(std::make_unique<EscapeError>(std::move(e)));
    // The other fields keep their defaults, so any two contexts made here compare equal whatever
    // their errors say.
    Context c;
    c.state = State::Error;
    c.err = errors_.back().get();
    return c;
}

std::string Context::to_string() const {
    std::string s = "{";
    s += name_of(state);
    s += ' ';
    s += name_of(delim);
    s += ' ';
    s += name_of(url_part);
    s += ' ';
    s += name_of(js_ctx);
    s += ' ';
    s += name_of(attr);
    s += ' ';
    s += name_of(element);
    s += ' ';
    // A failed context shows its reason in the last place, including prefixes added to the shared
    // error since it was made.
    s += err ? err->description : "<nil>";
    s += '}';
    return s;
}

// Contexts that compare equal give the same text and different ones differ: each field has its own
// word prefix, and a missing field can only mean its first value. A double-quoted URL value past
// its start gives "stateURL_delimDoubleQuote_urlPartPreQuery". The error takes no part, as in the
// comparison.
std::string Context::mangle() const {
    std::string s(name_of(state));
    auto add = [&s](std::string_view part) {
        s += '_';
        s += part;
    };
    if (delim != Delim::None) add(name_of(delim));
    if (url_part != UrlPart::None) add(name_of(url_part));
    // The value left out is Regexp, as this enum has no None: the start of a script element gives
    // "stateJS_elementScript", and after an operand it is "stateJS_jsCtxDivOp_elementScript".
    if (js_ctx != JsCtx::Regexp) add(name_of(js_ctx));
    if (attr != Attr::None) add(name_of(attr));
    if (element != Element::None) add(name_of(element));
    return s;
}

// The escaper asks this for states it has no case of its own for, and gives values there the
// comment function. A new comment state has to be listed here, or its values would get no such
// function.
bool is_comment(State s) noexcept {
    switch (s) {
        case State::HTMLCmt:
        case State::JSBlockCmt:
        case State::JSLineCmt:
        case State::CSSBlockCmt:
        case State::CSSLineCmt: return true;
        default: return false;
    }
}

// A plain attribute value counts as well, through State::Attr; values read as URL, srcset, script
// or style do not.
bool is_in_tag(State s) noexcept {
    switch (s) {
        case State::Tag:
        case State::AttrName:
        case State::AfterName:
        case State::BeforeValue:
        case State::Attr: return true;
        default: return false;
    }
}

}  // namespace platform::tmpl::escape
