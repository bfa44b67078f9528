#include "platform/terminal.h"

#include "platform/keyboard.h"
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <clocale>
#include <fstream>
#include <langinfo.h>
#include <iterator>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "screen/cp437.h"

namespace platform::terminal {

namespace {

// ------------------------------------------------------------ detection

bool same_word(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char c = *a;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != *b) return false;
    }
    return *a == *b;
}

int forced_class(const char* value) {
    static const char* const names[] = {"minimal", "mono", "cga", "ega", "vga"};
    for (int i = 0; i < 5; ++i)
        if (same_word(value, names[i])) return i;
    return -1;
}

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

    // False when the file cannot be read as a description.
    bool read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        b.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// ------------------------------------------------------------ rendering

// PC colour numbers have blue in bit 0 and red in bit 2; ANSI the reverse.
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint32_t vga_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void append_number(std::string& out, int n) {
    char digits[12];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0) out += digits[--k];
}

void append_rgb(std::string& out, int base, uint32_t rgb) {
    out += ';';
    append_number(out, base);
    out += ";2;";
    append_number(out, static_cast<int>(rgb >> 16 & 0xFF));
    out += ';';
    append_number(out, static_cast<int>(rgb >> 8 & 0xFF));
    out += ';';
    append_number(out, static_cast<int>(rgb & 0xFF));
}

// SGR parameters for an attribute byte; sets hidden when the character
// cannot be seen (monochrome foreground equal to background).
std::string sgr_for(uint8_t attribute, const RenderMode& mode, bool& hidden) {
    const int fg = attribute & 0x0F;
    const int bg = attribute >> 4 & 0x07;
    const bool bit7 = (attribute & 0x80) != 0;
    std::string s = "\x1b[0";
    hidden = false;
    if (mode.adapter == display_mono) {
        // Monochrome: light backgrounds (those with green in them) read as
        // reverse video; foreground 1 underlines; intensity is bold.
        if ((fg & 7) == bg) hidden = true;
        if (bg & 2) {
            s += ";7";
        } else {
            if (fg & 8) s += ";1";
            if ((fg & 7) == 1) s += ";4";
        }
        if (bit7) s += ";5";
        s += 'm';
        return s;
    }
    const bool bright = bit7 && mode.bright_background && mode.adapter >= display_ega;
    const bool blink = bit7 && !bright;
    const int bg_colour = bg + (bright ? 8 : 0);
    if (mode.direct_colour && mode.adapter >= display_ega) {
        append_rgb(s, 38, vga_palette[fg]);
        append_rgb(s, 48, vga_palette[bg_colour]);
    } else if (mode.adapter >= display_ega) {
        s += ';';
        append_number(s, (fg < 8 ? 30 : 90) + ansi_colour[fg & 7]);
        s += ';';
        append_number(s, (bg_colour < 8 ? 40 : 100) + ansi_colour[bg_colour & 7]);
    } else {
        // Eight colours: the bright half of the foregrounds as bold.
        if (fg & 8) s += ";1";
        s += ';';
        append_number(s, 30 + ansi_colour[fg & 7]);
        s += ';';
        append_number(s, 40 + ansi_colour[bg]);
    }
    if (blink) s += ";5";
    s += 'm';
    return s;
}

// ------------------------------------------------------------ the screen in use

struct TerminalState {
    int detected = display_minimal;
    bool direct = false;
    Charset charset = Charset::utf8;
    LineDrawing line_drawing;
    bool active = false;
    bool alternate = false;
    bool exit_hooks = false;
    std::string* sink = nullptr;
    Renderer renderer;
    std::string out;
    struct sigaction previous_winch {};
    struct sigaction previous_tstp {};
    std::terminate_handler previous_terminate = nullptr;
};

TerminalState& state() {
    static TerminalState* s = new TerminalState();
    return *s;
}

volatile std::sig_atomic_t resized = 0;

void on_resize(int) {
    resized = 1;
    platform::signals::wake();
}

// Ctrl-Z: the terminal as the user had it while the program is stopped, the
// screen again (repainted whole) when it goes on. Only signal-safe calls.
volatile std::sig_atomic_t on_alternate_screen = 0;

void write_all(const char* text, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(1, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void on_stop(int) {
    int saved_errno = errno;
    static const char leave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
    static const char leave_normal[] = "\x1b[0m\x1b[?25h";
    if (on_alternate_screen)
        write_all(leave, sizeof leave - 1);
    else
        write_all(leave_normal, sizeof leave_normal - 1);
    platform::keyboard::suspend_mode();
    struct sigaction def {}, ours {};
    def.sa_handler = SIG_DFL;
    sigemptyset(&def.sa_mask);
    sigaction(SIGTSTP, &def, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
    platform::keyboard::resume_mode();
    static const char enter[] = "\x1b[?1049h";
    if (on_alternate_screen) write_all(enter, sizeof enter - 1);
    resized = 1;
    platform::signals::wake();
    errno = saved_errno;
}

void send(const std::string& bytes) {
    TerminalState& t = state();
    if (t.sink != nullptr) {
        t.sink->append(bytes);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p {1, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else {
            return;  // the terminal is gone: nothing more can be shown
        }
    }
}

void restore_at_exit() { end(); }

[[noreturn]] void restore_on_terminate() {
    end();
    std::terminate_handler previous = state().previous_terminate;
    if (previous != nullptr) previous();
    std::abort();
}

}  // namespace

namespace {

// The description of the terminal named term, searched where the terminfo
// library searches; false when there is none that can be read.
bool find_description(const char* term, Description& found) {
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
            dirs.push_back(d.empty() ? "/usr/share/terminfo" : d);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"}) dirs.emplace_back(d);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
    for (const std::string& d : dirs)
        for (const std::string& sub : {std::string(1, term[0]), std::string(hex)})
            if (found.read(d + "/" + sub + "/" + term)) return true;
    return false;
}

}  // namespace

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

int classify(const Facts& f) {
    if (f.forced != nullptr) {
        int forced = forced_class(f.forced);
        if (forced >= 0) return forced;
    }
    if (!f.is_terminal) return display_minimal;
    if (f.term == nullptr || *f.term == '\0' || same_word(f.term, "dumb")) return display_minimal;
    if ((f.columns > 0 && f.columns < 80) || (f.rows > 0 && f.rows < 25)) return display_minimal;
    if (f.no_color != nullptr && *f.no_color != '\0') return display_mono;
    if (f.colours >= 16) return display_vga;
    if (f.colours >= 8) return display_cga;
    return display_mono;
}

int detect_class() {
    Facts f;
    f.is_terminal = ::isatty(1) == 1;
    winsize ws {};
    if (f.is_terminal && ::ioctl(1, TIOCGWINSZ, &ws) == 0) {
        f.columns = ws.ws_col;
        f.rows = ws.ws_row;
    }
    if (f.columns == 0) f.columns = env_number("COLUMNS");
    if (f.rows == 0) f.rows = env_number("LINES");
    f.term = std::getenv("TERM");
    f.no_color = std::getenv("NO_COLOR");
    f.forced = std::getenv("JEX_DISPLAY");
    const bool direct = direct_colour_announced();
    TerminalState& t = state();
    t.line_drawing = {};
    t.charset = Charset::utf8;
    if (!locale_is_utf8()) {
        t.line_drawing = terminfo_line_drawing(f.term);
        t.charset = t.line_drawing.pairs.empty() ? Charset::ascii : Charset::line_drawing;
    }
    if (direct) {
        f.colours = 1 << 24;
    } else {
        f.colours = terminfo_colours(f.term);
        // Without a description, the name still tells the common cases; any
        // other terminal is taken to know the eight ANSI colours.
        if (f.colours < 0 && f.term != nullptr) {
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

int detected_class() { return state().detected; }

void set_detected_class(int adapter, bool direct_colour) {
    TerminalState& t = state();
    t.detected = adapter;
    t.direct = direct_colour && adapter >= display_ega;
    RenderMode m = t.renderer.mode();
    m.adapter = adapter >= display_mono ? adapter : display_vga;
    m.direct_colour = t.direct;
    m.charset = t.charset;
    m.line_drawing = t.line_drawing;
    t.renderer.set_mode(m);
}

bool locale_is_utf8() {
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* set = nl_langinfo(CODESET);
        utf8 = set != nullptr && (same_word(set, "utf-8") || same_word(set, "utf8"));
    } else {
        // A locale that is not installed: its name still tells.
        const char* name = nullptr;
        for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"})
            if ((name = std::getenv(v)) != nullptr && *name != '\0') break;
        if (name != nullptr) {
            std::string lowered = name;
            for (char& ch : lowered)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
            utf8 = lowered.find("utf-8") != std::string::npos || lowered.find("utf8") != std::string::npos;
        }
    }
    // The program itself keeps the "C" locale.
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

char32_t glyph(uint8_t code, const RenderMode& mode) {
    if (mode.redefined_glyphs && mode.adapter >= display_ega) {
        // The program's own glyphs: the rotating outline of the spinner in
        // four two-cell frames, the quartered disc in two, the progress
        // block. The rest of the redefined range keeps its usual shapes.
        switch (code) {
        case 0x84: return U'\u2581';  // frame 1: lower left and upper right edges
        case 0x80: return U'\u2594';
        case 0x85: return U'\u2514';  // frame 2: those two corners
        case 0x81: return U'\u2510';
        case 0x86: return U'\u258F';  // frame 3: left and right edges
        case 0x82: return U'\u2595';
        case 0x87: return U'\u250C';  // frame 4: upper left and lower right corners
        case 0x83: return U'\u2518';
        case 0x9C: return U'\u2596';  // disc: lower left and upper right quarters
        case 0x9D: return U'\u259D';
        case 0x9E: return U'\u2598';  // disc: upper left and lower right quarters
        case 0x9F: return U'\u2597';
        case 0xA0: return U'\u25A5';  // progress block: vertical bars
        default: break;
        }
    }
    return cp437_to_unicode(code);
}

Renderer::Renderer() { build_tables(); }

void Renderer::set_mode(const RenderMode& mode) {
    if (mode == mode_) return;
    mode_ = mode;
    build_tables();
    valid_ = false;
}

void Renderer::build_tables() {
    for (int a = 0; a < 256; ++a) sgr_text_[a] = sgr_for(static_cast<uint8_t>(a), mode_, blank_[a]);
    const std::string& pairs = mode_.line_drawing.pairs;
    for (int c = 0; c < 256; ++c) {
        const char32_t g = glyph(static_cast<uint8_t>(c), mode_);
        std::string u;
        in_set_[c] = false;
        if (mode_.charset == Charset::utf8) {
            append_utf8(u, g);
        } else {
            u.assign(1, ascii_lookalike(g));
            const char key = vt100_line_drawing(g);
            if (mode_.charset == Charset::line_drawing && key != 0)
                for (size_t k = 0; k + 1 < pairs.size(); k += 2)
                    if (pairs[k] == key) {
                        u = pairs[k + 1];
                        in_set_[c] = true;
                        break;
                    }
        }
        std::memcpy(utf8_[c], u.data(), u.size());
        utf8_length_[c] = static_cast<uint8_t>(u.size());
    }
    sgr_ = -1;
}

void Renderer::send_cell(const Cell& cell, std::string& out) {
    if (cell.attribute != sgr_) {
        out += sgr_text_[cell.attribute];
        sgr_ = cell.attribute;
    }
    const bool in_set = in_set_[cell.character] && !blank_[cell.attribute];
    if (in_set != set_on_) {
        out += in_set ? mode_.line_drawing.enter : mode_.line_drawing.exit;
        set_on_ = in_set;
    }
    if (blank_[cell.attribute])
        out += ' ';
    else
        out.append(utf8_[cell.character], utf8_length_[cell.character]);
    // After the last column the terminal waits to wrap: position unknown.
    column_ = column_ >= TextScreen::columns ? 0 : column_ + 1;
}

void Renderer::move_to(int column, int row, const TextScreen& grid, std::string& out) {
    if (row_ == row && column_ == column) return;
    if (row_ == row && column_ > 0 && column_ < column && column - column_ <= 4) {
        // A short gap costs less sent again than jumped over, when it needs
        // no change of attributes.
        bool same = true;
        for (int c = column_; c < column && same; ++c) same = grid.at(c, row).attribute == sgr_;
        if (same) {
            while (column_ < column) send_cell(grid.at(column_, row), out);
            return;
        }
    }
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += 'H';
    row_ = row;
    column_ = column;
}

void Renderer::render(const TextScreen& grid, int cursor_column, int cursor_row, bool cursor_visible,
                      std::string& out) {
    if (!cursor_visible && cursor_shown_ != 0) {
        out += "\x1b[?25l";
        cursor_shown_ = 0;
    }
    const bool all = !valid_;
    if (all) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        sgr_ = -1;
        row_ = 1;
        column_ = 1;
    }
    for (int r = 1; r <= TextScreen::rows; ++r) {
        const Cell* g = &grid.at(1, r);
        Cell* s = &shown_.at(1, r);
        if (!all && std::memcmp(g, s, sizeof(Cell) * TextScreen::columns) == 0) continue;
        for (int c = 0; c < TextScreen::columns; ++c) {
            if (!all && g[c] == s[c]) continue;
            move_to(c + 1, r, grid, out);
            send_cell(g[c], out);
            s[c] = g[c];
        }
    }
    valid_ = true;
    // Whatever comes after the screen (the cursor's sequences aside) is text.
    if (set_on_) {
        out += mode_.line_drawing.exit;
        set_on_ = false;
    }
    if (cursor_visible) {
        if (cursor_column >= 1 && cursor_column <= TextScreen::columns && cursor_row >= 1 &&
            cursor_row <= TextScreen::rows)
            move_to(cursor_column, cursor_row, grid, out);
        if (cursor_shown_ != 1) {
            out += "\x1b[?25h";
            cursor_shown_ = 1;
        }
    }
}

void begin(bool alternate_screen) {
    TerminalState& t = state();
    if (t.active) return;
    // Only a terminal that detection accepted is drawn on.
    if (t.sink == nullptr && t.detected == display_minimal) return;
    std::fflush(stdout);
    t.active = true;
    t.alternate = alternate_screen;
    t.renderer = Renderer();
    RenderMode m;
    m.adapter = t.detected >= display_mono ? t.detected : display_vga;
    m.direct_colour = t.direct;
    m.charset = t.charset;
    m.line_drawing = t.line_drawing;
    t.renderer.set_mode(m);
    t.renderer.invalidate();
    resized = 0;
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &t.previous_winch);
    if (t.sink == nullptr) {
        on_alternate_screen = alternate_screen;
        struct sigaction stop {};
        stop.sa_handler = on_stop;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &stop, &t.previous_tstp);
        if (!t.exit_hooks) {
            t.exit_hooks = true;
            std::atexit(restore_at_exit);
            t.previous_terminate = std::set_terminate(restore_on_terminate);
        }
    }
    t.out.clear();
    if (alternate_screen) t.out += "\x1b[?1049h";
    send(t.out);
}

bool active() { return state().active; }

void set_mode_flags(bool bright_background, bool redefined_glyphs) {
    TerminalState& t = state();
    RenderMode m = t.renderer.mode();
    m.bright_background = bright_background;
    m.redefined_glyphs = redefined_glyphs;
    t.renderer.set_mode(m);
}

void present(const TextScreen& grid, int cursor_column, int cursor_row, bool cursor_visible) {
    TerminalState& t = state();
    if (!t.active) return;
    if (resized) {
        resized = 0;
        t.renderer.invalidate();
    }
    t.out.clear();
    t.renderer.render(grid, cursor_column, cursor_row, cursor_visible, t.out);
    if (!t.out.empty()) send(t.out);
}

void end() {
    TerminalState& t = state();
    if (!t.active) return;
    t.active = false;
    t.out.clear();
    t.out += "\x1b[0m\x1b[?25h";
    t.out += t.alternate ? "\x1b[?1049l" : "\r\n";
    send(t.out);
    sigaction(SIGWINCH, &t.previous_winch, nullptr);
    if (t.sink == nullptr) sigaction(SIGTSTP, &t.previous_tstp, nullptr);
}

bool resize_pending() { return resized != 0; }

void capture_output(std::string* sink) {
    TerminalState& t = state();
    if (t.active) sigaction(SIGWINCH, &t.previous_winch, nullptr);
    t.active = false;
    t.sink = sink;
}

void reset() {
    TerminalState& t = state();
    if (t.active) sigaction(SIGWINCH, &t.previous_winch, nullptr);
    t.active = false;
    t.sink = nullptr;
    t.detected = display_minimal;
    t.direct = false;
    t.charset = Charset::utf8;
    t.line_drawing = {};
    t.renderer = Renderer();
    resized = 0;
}

}  // namespace platform::terminal
