// Text the program must never hold in reading order among its own bytes (the data-block markers
// and the XML openers): kept encoded and turned back at run time with a key the optimizer can't
// know, so no build type can fold it back into a plain constant.
#pragma once

#include <cstddef>
#include <string>

namespace wf {

// Read through volatile on every use: the compiler must assume it can change.
inline volatile unsigned char gHiddenTextKey = 0x5A;

template <size_t N>
class HiddenText {
public:
    consteval HiddenText(const char (&text)[N]) {
        for (size_t i = 0; i < N - 1; ++i) m_bytes[i] = static_cast<unsigned char>(text[i]) ^ Mix(0x5A, i);
    }
    std::string Reveal() const {
        const unsigned char key = gHiddenTextKey;
        std::string out(N - 1, '\0');
        for (size_t i = 0; i < N - 1; ++i) out[i] = static_cast<char>(m_bytes[i] ^ Mix(key, i));
        return out;
    }

private:
    static constexpr unsigned char Mix(unsigned char key, size_t i) {
        return static_cast<unsigned char>(key + i * 29u);
    }
    unsigned char m_bytes[N - 1]{};
};

}  // namespace wf
