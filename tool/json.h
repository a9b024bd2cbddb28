// A minimal JSON writer: one object built into a string, commas and nesting
// tracked so the callers read like the structure they emit.
#ifndef LUMTOOL_JSON_H
#define LUMTOOL_JSON_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace lumtool {

class Json {
public:
    Json &begin_object(std::string_view key = {});
    Json &end_object();
    Json &begin_array(std::string_view key = {});
    Json &end_array();
    Json &value(std::string_view key, std::int64_t v);
    Json &value(std::string_view key, std::string_view v);
    Json &element(std::int64_t v);
    Json &flag(std::string_view key, bool v);  // true or false
    Json &array(std::string_view key, const std::uint32_t *v, std::size_t n);
    const std::string &str() const { return out_; }
    // Writes what is built so far to out and forgets it, the nesting kept:
    // a long document goes out piece by piece in flat memory.
    void flush(std::FILE *out);

private:
    void separate(std::string_view key);
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written yet
};

// Quotes text as a JSON string. Bytes that are not valid UTF-8 become U+FFFD,
// since file names need not be UTF-8 but JSON must be.
std::string json_quote(std::string_view text);

}  // namespace lumtool

#endif
