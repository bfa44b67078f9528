#include "platform/terminal_detect.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/system_calls.h"

namespace platform::terminal {

namespace {

// The ground floor has no helper of the project's: its own ASCII case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Only a is lowered, so b must be given in lower case. Both must end together: "VGA" matches
// "vga", "vga2" does not.
bool same_word(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != *b) return false;
    return *a == *b;
}

// The position in the list is returned as the class, so the order must agree with the adapter
// constants: "EGA" gives 3. An unknown word gives -1, and classify then goes by the other facts.
int forced_class(const char* value) {
    static const char* const names[] = {"minimal", "mono", "cga", "ega", "vga"};
    for (int i = 0; i < 5; ++i)
        if (same_word(value, names[i])) return i;
    return -1;
}

// Low byte first: 0x1A, 0x01 gives 0x011A, which is octal 0432. The caller makes sure that at + 1
// lies within the data.
int le16(const std::vector<unsigned char>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// A compiled terminal description: its numbers and strings by their place.
struct Description {
    std::vector<unsigned char> b;
    size_t number_size = 2;
    size_t numbers_at = 0;
    size_t numbers = 0;
    size_t strings_at = 0;  // the offsets of the strings
    size_t strings = 0;
    size_t table_at = 0;    // the strings themselves

    // False when the file cannot be read as a description: only a regular
    // file of a description's size is read, so that a folder, a fifo or an
    // endless device named by the environment holds nothing up.
    bool read(const std::string& path) {
        std::string bytes;
        if (!read_small_file(path, bytes)) return false;
        b.assign(bytes.begin(), bytes.end());
        if (b.size() < 12) return false;
        const int magic = le16(b, 0);
        if (magic == 0432)
            number_size = 2;
        else if (magic == 01036)
            number_size = 4;
        else
            return false;
        const size_t names = static_cast<size_t>(le16(b, 2));
        const size_t booleans = static_cast<size_t>(le16(b, 4));
        numbers = static_cast<size_t>(le16(b, 6));
        strings = static_cast<size_t>(le16(b, 8));
        numbers_at = 12 + names + booleans;
        if (numbers_at % 2 != 0) ++numbers_at;
        strings_at = numbers_at + numbers * number_size;
        table_at = strings_at + 2 * strings;
        return true;
    }
    // 0 when the description has none; -1 when it is cut short.
    long number(size_t index) const {
        if (index >= numbers) return 0;
        const size_t at = numbers_at + index * number_size;
        if (at + number_size > b.size()) return -1;
        long value;
        if (number_size == 2) {
            value = static_cast<int16_t>(le16(b, at));
        } else {
            value = static_cast<int32_t>(static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                         static_cast<uint32_t>(b[at + 2]) << 16 |
                                         static_cast<uint32_t>(b[at + 3]) << 24);
        }
        return value < 0 ? 0 : (value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
    }
    // Empty when the description has none.
    std::string string(size_t index) const {
        if (index >= strings || strings_at + 2 * index + 2 > b.size()) return {};
        const int offset = static_cast<int16_t>(le16(b, strings_at + 2 * index));
        if (offset < 0 || table_at + static_cast<size_t>(offset) >= b.size()) return {};
        std::string s;
        for (size_t at = table_at + static_cast<size_t>(offset); at < b.size() && b[at] != 0; ++at)
            s += static_cast<char>(b[at]);
        return s;
    }
};

// Places in a description (the order of the terminfo capabilities).
constexpr size_t max_colors = 13;
constexpr size_t enter_alt_charset_mode = 25;
constexpr size_t exit_alt_charset_mode = 38;
constexpr size_t acs_chars = 146;

// Accepts digits only: "80" gives 80, while "80x", "-5" and an unset variable give 0, which
// classify takes as unknown. The limit also keeps n from overflowing.
int env_number(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return 0;
    int n = 0;
    for (; *v >= '0' && *v <= '9'; ++v) {
        n = n * 10 + (*v - '0');
        if (n > 100000) return 0;
    }
    return *v == '\0' ? n : 0;
}

bool direct_colour_announced() {
    const char* v = std::getenv("COLORTERM");
    return v != nullptr && (same_word(v, "truecolor") || same_word(v, "24bit"));
}

// What detect_class found, for the screen that is drawn later.
Detection found;

// The description of the terminal named term, searched where the terminfo
// library searches; false when there is none that can be read.
bool find_description(const char* term, Description& found) {
    // The name becomes the last part of a file path, so one with a slash would lead out of the
    // directories searched.
    if (term == nullptr || *term == '\0' || std::strchr(term, '/') != nullptr) return false;
    std::vector<std::string> dirs;
    if (const char* d = std::getenv("TERMINFO"); d != nullptr && *d) dirs.emplace_back(d);
    if (const char* h = std::getenv("HOME"); h != nullptr && *h) dirs.emplace_back(std::string(h) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
        std::string all = list;
        size_t start = 0;
        for (;;) {
            size_t colon = all.find(':', start);
            std::string d = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty entry stands for the system directory: "/a::/b" searches /a,
            // /usr/share/terminfo and /b, in that order.
            dirs.push_back(d.empty() ? "/usr/share/terminfo" : d);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"}) dirs.emplace_back(d);
    char hex[3];
    // Descriptions are filed under the first character or its hex code: xterm is tried as x/xterm,
    // then 78/xterm. The cast keeps a byte above 127 from being widened as a negative number.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
    for (const std::string& d : dirs)
        for (const std::string& sub : {std::string(1, term[0]), std::string(hex)})
            if (found.read(d + "/" + sub + "/" + term)) return true;
    return false;
}

}  // namespace

// Keeps 0 and -1 apart: 0 is a description that names no colours, -1 is none that can be read, and
// only -1 makes detect_class guess from the name.
int terminfo_colours(const char* term) {
    Description d;
    if (!find_description(term, d)) return -1;
    const long n = d.number(max_colors);
    return n < 0 ? -1 : static_cast<int>(n);
}

LineDrawing terminfo_line_drawing(const char* term) {
    Description d;
    LineDrawing set;
    if (!find_description(term, d)) return set;
    set.pairs = d.string(acs_chars);
    set.enter = d.string(enter_alt_charset_mode);
    set.exit = d.string(exit_alt_charset_mode);
    // Without all three the set cannot be used.
    if (set.pairs.empty() || set.enter.empty() || set.exit.empty()) set = LineDrawing {};
    return set;
}

// The order of the tests is the precedence. A valid forced class wins even when output is not a
// terminal, and a non-empty NO_COLOR outweighs any colour count. A size of 0 is unknown and
// passes, but 80 by 24 is too small. With room enough, 256 colours give vga, 8 give cga, and fewer
// give mono.
int classify(const Facts& f) {
    if (f.forced != nullptr) {
        int forced = forced_class(f.forced);
        if (forced >= 0) return forced;
    }
    if (!f.is_terminal) return adapter_minimal;
    if (f.term == nullptr || *f.term == '\0' || same_word(f.term, "dumb")) return adapter_minimal;
    if ((f.columns > 0 && f.columns < 80) || (f.rows > 0 && f.rows < 25)) return adapter_minimal;
    if (f.no_color != nullptr && *f.no_color != '\0') return adapter_mono;
    if (f.colours >= 16) return adapter_vga;
    if (f.colours >= 8) return adapter_cga;
    return adapter_mono;
}

int detect_class() {
    Facts f;
    f.is_terminal = ::isatty(1) == 1;
    winsize ws {};
    if (f.is_terminal && ::ioctl(1, TIOCGWINSZ, &ws) == 0) {
        f.columns = ws.ws_col;
        f.rows = ws.ws_row;
    }
    // Each dimension is filled in separately, as a terminal may report a size of zero.
    if (f.columns == 0) f.columns = env_number("COLUMNS");
    if (f.rows == 0) f.rows = env_number("LINES");
    f.term = std::getenv("TERM");
    f.no_color = std::getenv("NO_COLOR");
    f.forced = std::getenv("JEX_DISPLAY");
    const bool direct = direct_colour_announced();
    found.line_drawing = {};
    found.charset = Charset::utf8;
    if (!locale_is_utf8()) {
        found.line_drawing = terminfo_line_drawing(f.term);
        found.charset = found.line_drawing.pairs.empty() ? Charset::ascii : Charset::line_drawing;
    }
    if (direct) {
        // 16777216 colours, well past the 16 that classify asks for, so the description need not
        // be read for them.
        f.colours = 1 << 24;
    } else {
        f.colours = terminfo_colours(f.term);
        // Without a description, the name still tells the common cases; any
        // other terminal is taken to know the eight ANSI colours.
        if (f.colours < 0 && f.term != nullptr) {
            // So "xterm-256color" counts as 256 and ends as vga, while "xterm" counts as 8 and
            // ends as cga.
            std::string name = f.term;
            if (name.find("256color") != std::string::npos || name.find("direct") != std::string::npos ||
                name.find("16color") != std::string::npos)
                f.colours = 256;
            else
                f.colours = 8;
        }
    }
    int adapter = classify(f);
    set_detected_class(adapter, direct);
    return adapter;
}

bool output_is_terminal() { return ::isatty(1) == 1; }

bool error_is_terminal() { return ::isatty(2) == 1; }

int detected_class() { return found.adapter; }

const Detection& detection() { return found; }

void set_detected_class(int adapter, bool direct_colour) {
    found.adapter = adapter;
    // Direct colour holds only from ega upwards: with NO_COLOR set, the class is mono and
    // COLORTERM=truecolor has no effect.
    found.direct = direct_colour && adapter >= adapter_ega;
}

void reset_detection() { found = Detection {}; }

bool locale_is_utf8() {
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* set = nl_langinfo(CODESET);
        // Compared before the locale is set back, since a later setlocale may overwrite the text
        // that set points to.
        utf8 = set != nullptr && (same_word(set, "utf-8") || same_word(set, "utf8"));
    } else {
        // A locale that is not installed: its name still tells.
        const char* name = nullptr;
        // The first variable that is set and not empty decides, in the C library's own order of
        // precedence: LC_ALL=C hides a UTF-8 LANG.
        for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"})
            if ((name = std::getenv(v)) != nullptr && *name != '\0') break;
        if (name != nullptr) {
            std::string lowered = name;
            for (char& ch : lowered) ch = lower(ch);
            utf8 = lowered.find("utf-8") != std::string::npos || lowered.find("utf8") != std::string::npos;
        }
    }
    // The program itself keeps the "C" locale.
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

}  // namespace platform::terminal
