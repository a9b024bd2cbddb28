// SHA-256 for the tool's fixity output: fed in pieces, read as 64 hex digits.
// The library itself stays free of it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumtool {

class Sha256 {
public:
    Sha256();
    void update(const unsigned char *data, std::size_t n);
    // The digest in lower-case hex; the state is spent afterwards.
    std::string hex();

private:
    void block(const unsigned char *p);
    std::array<std::uint32_t, 8> h_;
    std::array<unsigned char, 64> buf_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;  // bytes fed
};

}  // namespace lumtool
