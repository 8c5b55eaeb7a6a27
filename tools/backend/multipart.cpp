#include "backend/multipart.h"

#include "backend/text.h"

namespace backend {

namespace {

// Splits "a; b=c; d=\"e;f\"" at the semicolons outside quotes.
std::vector<std::string_view> params(std::string_view v) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '"' && (i == 0 || v[i - 1] != '\\')) quoted = !quoted;
        if (v[i] == ';' && !quoted) {
            out.push_back(text::trim(v.substr(start, i - start)));
            start = i + 1;
        }
    }
    out.push_back(text::trim(v.substr(start)));
    return out;
}

// A parameter value, unquoted. Browsers write '"', CR and LF in names as
// %22, %0D and %0A; those three are turned back.
std::string param_value(std::string_view v) {
    std::string out;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out += v[i];
        }
    } else {
        out = std::string(v);
    }
    std::string decoded;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::string_view three = std::string_view(out).substr(i, 3);
        if (three == "%22") { decoded += '"'; i += 2; }
        else if (three == "%0D" || three == "%0d") { decoded += '\r'; i += 2; }
        else if (three == "%0A" || three == "%0a") { decoded += '\n'; i += 2; }
        else decoded += out[i];
    }
    return decoded;
}

bool split_param(std::string_view p, std::string& key, std::string_view& value) {
    std::size_t eq = p.find('=');
    if (eq == std::string_view::npos) return false;
    key = text::to_lower(text::trim(p.substr(0, eq)));
    value = text::trim(p.substr(eq + 1));
    return true;
}

bool parse_headers(std::string_view block, FormPart& part, std::string& error) {
    bool disposition = false;
    while (!block.empty()) {
        std::size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = "a part header line has no colon";
            return false;
        }
        std::string name = text::to_lower(text::trim(line.substr(0, colon)));
        std::string_view value = text::trim(line.substr(colon + 1));
        if (name == "content-type") {
            part.content_type = std::string(value);
        } else if (name == "content-disposition") {
            auto ps = params(value);
            if (text::to_lower(ps[0]) != "form-data") {
                error = "a part is not form-data";
                return false;
            }
            std::optional<std::string> star;
            for (std::size_t i = 1; i < ps.size(); ++i) {
                std::string key;
                std::string_view v;
                if (!split_param(ps[i], key, v)) continue;
                if (key == "name") part.name = param_value(v);
                else if (key == "filename") part.filename = param_value(v);
                else if (key == "filename*") {
                    // RFC 5987: charset'language'percent-encoded; only UTF-8 is taken.
                    std::size_t q1 = v.find('\''), q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                    std::string decoded;
                    if (q2 != std::string_view::npos && text::to_lower(v.substr(0, q1)) == "utf-8" &&
                        text::percent_decode(v.substr(q2 + 1), false, decoded))
                        star = decoded;
                }
            }
            if (star) part.filename = *star;
            disposition = true;
        }
    }
    if (!disposition) {
        error = "a part has no Content-Disposition";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> form_boundary(std::string_view content_type) {
    auto ps = params(content_type);
    if (text::to_lower(ps[0]) != "multipart/form-data") return std::nullopt;
    for (std::size_t i = 1; i < ps.size(); ++i) {
        std::string key;
        std::string_view v;
        if (!split_param(ps[i], key, v) || key != "boundary") continue;
        std::string b = (v.size() >= 2 && v.front() == '"' && v.back() == '"') ? std::string(v.substr(1, v.size() - 2))
                                                                                : std::string(v);
        if (b.empty() || b.size() > 70) return std::nullopt;
        return b;
    }
    return std::nullopt;
}

bool parse_form(std::string_view body, std::string_view boundary, std::vector<FormPart>& parts, std::string& error) {
    const std::string dash = "--" + std::string(boundary);
    const std::string delim = "\r\n" + dash;
    std::size_t pos;
    if (body.substr(0, dash.size()) == dash) {
        pos = dash.size();
    } else {
        std::size_t first = body.find(delim);  // a preamble before the first boundary
        if (first == std::string_view::npos) {
            error = "the body does not contain the boundary";
            return false;
        }
        pos = first + delim.size();
    }
    for (;;) {
        if (body.substr(pos, 2) == "--") return true;  // the closing delimiter
        // Transport padding after the boundary, then the line break.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != "\r\n") {
            error = "a boundary line is not followed by a line break";
            return false;
        }
        pos += 2;
        std::size_t head_end = body.find("\r\n\r\n", pos);
        std::size_t next;
        FormPart part;
        std::size_t data;
        if (body.substr(pos, 2) == "\r\n") {  // a part without headers
            head_end = pos;
            data = pos + 2;
        } else {
            if (head_end == std::string_view::npos) {
                error = "a part's headers do not end";
                return false;
            }
            data = head_end + 4;
        }
        if (!parse_headers(body.substr(pos, head_end - pos), part, error)) return false;
        next = body.find(delim, data);
        if (next == std::string_view::npos) {
            error = "the body ends inside a part";
            return false;
        }
        part.body = body.substr(data, next - data);
        parts.push_back(std::move(part));
        pos = next + delim.size();
    }
}

}  // namespace backend
