#include "core/visible_text.h"

std::string visible_text(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            shown += '^';
            shown += static_cast<char>(c + 0x40);
        } else if (c == 0x7F) {
            shown += "^?";
        } else if (c >= 0x80 && c <= 0x9F) {
            // In UTF-8 too a byte of this range stays a byte: a terminal
            // that reads 8-bit controls would take it for one.
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0x0F];
        } else {
            shown += ch;
        }
    }
    return shown;
}

std::string visible_detail(std::string_view detail) {
    std::string_view line_end;
    if (detail.ends_with("\r\n"))
        line_end = detail.substr(detail.size() - 2);
    else if (detail.ends_with('\n'))
        line_end = detail.substr(detail.size() - 1);
    std::string shown = visible_text(detail.substr(0, detail.size() - line_end.size()));
    shown += line_end;
    return shown;
}
