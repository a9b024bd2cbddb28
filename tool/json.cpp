/*
 * Appends JSON text straight to one string, with no tree in between. Each begin call pushes a flag
 * onto first_ and its end call pops it, so the calls must pair up: an end with nothing open would
 * pop an empty vector. Members and elements go through separate, which settles the comma and the
 * key before their own text is added. Keys and string values pass json_quote, which relies on
 * utf8_length to let only well-formed sequences through.
 */
#include "json.h"

#include <cstdio>

namespace lumtool {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, which fits in one byte, so it is refused; two-byte forms need no
    // test because C2 is the lowest lead.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string q = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c == '\n') {
            q += "\\n";
        } else if (c == '\t') {
            q += "\\t";
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            q += buf;
        } else if (c < 0x80) {
            q += static_cast<char>(c);
        } else if (std::size_t n = utf8_length(text, i)) {
            q.append(text.substr(i, n));
            i += n;
            continue;
        } else {
            // One replacement per bad byte, then on by one: a text cut off after E2 82 ends in two
            // of them.
            q += "\\ufffd";
        }
        ++i;
    }
    q += '"';
    return q;
}

void Json::separate(std::string_view key) {
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    if (!key.empty()) {
        out_ += json_quote(key);
        out_ += ':';
    }
}

Json &Json::begin_object(std::string_view key) {
    separate(key);
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Json &Json::end_object() {
    out_ += '}';
    // The parent's flag was cleared when this container began, so its next member gets a comma.
    first_.pop_back();
    return *this;
}

Json &Json::begin_array(std::string_view key) {
    separate(key);
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Json &Json::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Json &Json::value(std::string_view key, std::int64_t v) {
    separate(key);
    out_ += std::to_string(v);
    return *this;
}

Json &Json::value(std::string_view key, std::string_view v) {
    separate(key);
    out_ += json_quote(v);
    return *this;
}

Json &Json::flag(std::string_view key, bool v) {
    separate(key);
    out_ += v ? "true" : "false";
    return *this;
}

Json &Json::element(std::int64_t v) {
    separate({});
    out_ += std::to_string(v);
    return *this;
}

Json &Json::array(std::string_view key, const std::uint32_t *v, std::size_t n) {
    begin_array(key);
    for (std::size_t i = 0; i < n; ++i) element(v[i]);
    return end_array();
}

void Json::flush(std::FILE *out) {
    std::fwrite(out_.data(), 1, out_.size(), out);
    // first_ stays, so a comma due before the next member still comes, at the head of the next
    // piece.
    out_.clear();
}

}  // namespace lumtool
