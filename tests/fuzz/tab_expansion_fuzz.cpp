// Tab expansion: any width 1..127 (first byte) and any line of up to 249
// characters (the rest, up to its first zero byte) in a 250-byte buffer.
// Checked: nothing written beyond the buffer (it is exactly 250 bytes on the
// heap), at most 249 characters, and the result of a plain expansion.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "text/line_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int width = 1 + data[0] % 127;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t length = strnlen(text, size - 1);
    if (length > 249) length = 249;

    std::unique_ptr<char[]> line(new char[250]);
    std::memcpy(line.get(), text, length);
    line[length] = '\0';

    std::string expected;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\t')
            expected.append(static_cast<size_t>(width) - expected.size() % static_cast<size_t>(width), ' ');
        else
            expected += text[i];
    }
    if (expected.size() > 249) expected.resize(249);

    expand_tabs(line.get(), width);
    const size_t result = strnlen(line.get(), 250);
    if (result > 249) fuzz_support::fail("result longer than 249 characters");
    if (expected != line.get()) fuzz_support::fail("result differs from a plain expansion");
    return 0;
}
