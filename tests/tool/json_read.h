// A small strict JSON reader for the tests, enough to check what lumtool
// prints: one object per line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace lum_test {

// Declared ahead because the two containers name it before it is complete.
struct JValue;
using JObject = std::map<std::string, JValue>;
using JArray = std::vector<JValue>;
struct JValue {
    // Arrays and objects sit behind pointers so that the recursive type has a finite size. Copying
    // a JValue therefore shares its container instead of duplicating it. A default JValue holds
    // the first alternative, null.
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<JArray>, std::shared_ptr<JObject>> v;
    bool has(const std::string &k) const { return obj().count(k) != 0; }
    // A missing key throws from at(), and a value of another kind throws from std::get, so a wrong
    // assumption in a test ends it instead of yielding a default.
    const JValue &operator[](const std::string &k) const { return obj().at(k); }
    const JValue &operator[](std::size_t i) const { return arr().at(i); }
    const JObject &obj() const { return *std::get<std::shared_ptr<JObject>>(v); }
    const JArray &arr() const { return *std::get<std::shared_ptr<JArray>>(v); }
    double num() const { return std::get<double>(v); }
    // Numbers are kept as double, so integers are exact only up to 2^53.
    std::uint64_t u() const { return static_cast<std::uint64_t>(num()); }
    const std::string &str() const { return std::get<std::string>(v); }
};

// A recursive descent parser: value() calls itself for nested values, and all methods advance the
// shared position i_. It is meant for one parse, since parse() does not set i_ back.
class JParser {
public:
    explicit JParser(const std::string &s) : s_(s) {}
    bool parse(JValue &out) {
        ok_ = true;
        out = value();
        ws();
        // Both conditions matter. Text left over after the value, as in "{} x", leaves i_ short of
        // the end, while fail() moves i_ to the end and is told apart only by ok_.
        return ok_ && i_ == s_.size();
    }

private:
    void ws() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
    }
    bool eat(char c) {
        ws();
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    JValue fail() {
        ok_ = false;
        // Jumping to the end makes each later eat() return false, so the enclosing loops stop
        // without checking ok_ themselves.
        i_ = s_.size();
        return {};
    }
    JValue value() {
        ws();
        if (i_ >= s_.size()) return fail();
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            auto o = std::make_shared<JObject>();
            // The empty object is handled apart so that a key is required after each comma:
            // {"a":1,} fails at the closing brace.
            if (!eat('}')) {
                do {
                    ws();
                    if (i_ >= s_.size() || s_[i_] != '"') return fail();
                    std::string k = string();
                    if (!eat(':')) return fail();
                    if (o->count(k)) return fail();  // keys are unique in what we print
                    (*o)[k] = value();
                } while (eat(','));
                if (!eat('}')) return fail();
            }
            return {o};
        }
        if (c == '[') {
            ++i_;
            auto a = std::make_shared<JArray>();
            if (!eat(']')) {
                do a->push_back(value());
                while (eat(','));
                if (!eat(']')) return fail();
            }
            return {a};
        }
        if (c == '"') return {string()};
        // The comma expression steps over the word before the value is returned.
        if (s_.compare(i_, 4, "true") == 0) return i_ += 4, JValue{true};
        if (s_.compare(i_, 5, "false") == 0) return i_ += 5, JValue{false};
        if (s_.compare(i_, 4, "null") == 0) return i_ += 4, JValue{nullptr};
        char *end = nullptr;
        const double d = std::strtod(s_.c_str() + i_, &end);
        // No characters converted means no value starts here. This also refuses the trailing comma
        // in [1,], where value() meets the closing bracket.
        if (end == s_.c_str() + i_) return fail();
        i_ = static_cast<std::size_t>(end - s_.c_str());
        return {d};
    }
    std::string string() {
        std::string r;
        // Steps over the opening quote, which both callers have already seen at i_.
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            // Raw control characters must be escaped in JSON. The unsigned type keeps UTF-8 bytes
            // from 0x80 up from comparing as negative and being refused here.
            if (c < 0x20) return fail(), r;
            if (c != '\\') {
                r += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return fail(), r;
            const char e = s_[i_++];
            if (e == 'u') {
                if (i_ + 4 > s_.size()) return fail(), r;
                const unsigned cp = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
                i_ += 4;
                if (cp < 0x80) {
                    r += static_cast<char>(cp);
                } else {  // only BMP code points are needed here
                    // Encodes the code point as UTF-8, in two bytes below 0x800 and three from
                    // there on. For example, 00e9 becomes C3 A9, and 20ac becomes E2 82 AC.
                    if (cp < 0x800) {
                        r += static_cast<char>(0xC0 | (cp >> 6));
                    } else {
                        r += static_cast<char>(0xE0 | (cp >> 12));
                        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    }
                    r += static_cast<char>(0x80 | (cp & 0x3F));
                }
            } else {
                // The two strings run in parallel: 'n' is at index 5 in from, and index 5 in to is
                // the newline.
                const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
                const char *p = std::strchr(from, e);
                if (!p) return fail(), r;
                r += to[p - from];
            }
        }
        if (i_ >= s_.size()) return fail(), r;
        ++i_;
        return r;
    }
    const std::string &s_;
    std::size_t i_ = 0;
    bool ok_ = true;
};

// One JSON object per output line.
inline std::vector<JValue> json_lines(const std::string &out) {
    std::vector<JValue> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        JValue j;
        // A bad line is reported without stopping, and a value is still added, so indexes into the
        // result match line numbers. An empty line counts as bad.
        EXPECT_TRUE(JParser(line).parse(j)) << "not JSON: " << line;
        v.push_back(j);
    }
    return v;
}

}  // namespace lum_test
