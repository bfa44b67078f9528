// The file list's date and line formatting. The input is a date word (two
// bytes, low first), a size (eight bytes), and the file name (the rest).
// Checked: the date is always "MM-DD-YY" in digits, and the line is the
// padded name and extension, the size, the date and a line end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "filelist/file_list.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    const uint16_t date = static_cast<uint16_t>(data[0] | data[1] << 8);
    uint64_t file_size = 0;
    for (int i = 9; i >= 2; --i) file_size = file_size << 8 | data[i];
    const std::string name(reinterpret_cast<const char*>(data + 10), size - 10);

    const std::string date_text = format_file_date(date);
    if (date_text.size() != 8 || date_text[2] != '-' || date_text[5] != '-')
        fuzz_support::fail("date not in MM-DD-YY form");
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (date_text[i] < '0' || date_text[i] > '9') fuzz_support::fail("date with a non-digit");
    unsigned month = std::stoul(date_text.substr(0, 2));
    unsigned day = std::stoul(date_text.substr(3, 2));
    if (month != ((date >> 5) & 0x0Fu) || day != (date & 0x1Fu)) fuzz_support::fail("date fields misplaced");

    std::string line = "left over";
    format_file_list_line(line, name, file_size, date);
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::string expected = base;
    if (expected.size() < 8) expected.append(8 - expected.size(), ' ');
    expected += ' ';
    expected += extension;
    if (extension.size() < 4) expected.append(4 - extension.size(), ' ');
    std::string size_text = std::to_string(file_size);
    if (size_text.size() < 8) size_text.insert(0, 8 - size_text.size(), ' ');
    expected += ' ' + size_text + ' ' + date_text + "\r\n";
    if (line != expected) fuzz_support::fail("list line not as laid out");
    return 0;
}
