/*
 * Lays the help out once as 56 text lines and shows it in one of two ways before ending the
 * program. On a terminal that detection accepted, three pages are drawn from those lines, with a
 * key awaited after the first and after the second. Otherwise the same lines, stripped of their
 * frame and followed by a block of further options, go to standard output. Both ways take the
 * lines from help_text() and leave them unchanged, adding headings to a copy or straight on the
 * screen.
 */
#include "screen/help_screen.h"

#include <cstdio>
#include <cstring>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "platform/keyboard.h"
#include "platform/terminal_detect.h"
#include "screen/adapter.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace {

// line counts from 0, as an index into the 56 help lines; column counts from 1, as on the screen,
// so column 10 is string index 9.
struct Placed {
    int line;
    int column;
    const char* text;
};

const Placed help_items[] = {
    {3, 10, "JEX <inputfile> <scanfile[.lst]> [outputfile] [options]"},
    {4, 10, "JEX <wildcards> <scanfile[.lst]> [outputfile] [options]"},
    {7, 10, "/?"},
    {7, 25, "Display help screen"},
    {8, 10, "/F=#"},
    {8, 25, "Fuzzy match minumum threshold % {75}"},
    {9, 10, "/T=#"},
    {9, 25, "Tab expansion length {8}"},
    {10, 10, "/M"},
    {10, 25, "Minimal screen display, redirectable"},
    {11, 10, "/C"},
    {11, 25, "Case sensitive search on filenames"},
    {12, 10, "/O"},
    {12, 25, "Overwrite old comments with new matches"},
    {13, 10, "/S"},
    {13, 25, "Strip leading/trailing spaces from filenames"},
    {14, 10, "/I<F,E>"},
    {14, 25, "Indicate fuzzy or exact match with an asterisk"},
    {15, 10, "/CLS=#"},
    {15, 25, "Comment length in scan file {45}"},
    {16, 10, "/CO<O,S>=#"},
    {16, 25, "Comment offset in output or scan file {34}"},
    {17, 10, "/FO<I,S>=#"},
    {17, 25, "Filename offset in input or scan file {1}"},
    {18, 10, "/FL<I,S>=#"},
    {18, 25, "Filename length in input or scan file {8}"},
    {19, 10, "/C=file[.cfg]"},
    {19, 25, "Read options from specified configuration file"},
    {20, 10, "/EMS=#"},
    {20, 25, "Restrict expanded memory usage to # Kbytes"},
    {25, 4, "Filetypes:"},
    {26, 11, "<inputfile>"},
    {26, 25, "ASCII text file containing filenames that need"},
    {27, 25, "to be identified."},
    {29, 11, "<wildcards>"},
    {29, 25, "Generates a file list (similar to DIR) and appends"},
    {30, 25, "it to inputfile.  If inputfile is not specified,"},
    {31, 25, "FILELIST.TXT is created.  Multiple wildcards may"},
    {32, 25, "be used.  (ex: *.zip *.arc *.doc)"},
    {34, 6, "<scanfile[.lst]>"},
    {34, 25, "ASCII text file containing filenames and comments."},
    {35, 25, "A .LST extension is assumed if none is specified."},
    {36, 25, "Comments are extracted from this file."},
    {38, 10, "[outputfile]"},
    {38, 25, "Contains new information created by the search."},
    {39, 25, "By default, inputfile is used as outputfile"},
    {41, 4, "Examples:"},
    {42, 10, "JEX MYFILES.TXT BBSFILES.LST"},
    {43, 10, "Compares all filenames in myfiles.txt to those in bbsfiles.lst."},
    {45, 10, "JEX C:\\DL\\*.ZIP BBSFILES.LST FINAL.TXT"},
    {46, 10, "Directory listing of all *.zip files is stored in filelist.txt"},
    {47, 10, "which serves as the inputfile.  Output is stored in final.txt."},
    {49, 10, "JEX MYFILES.TXT BBSFILES.LST /C=PCBOARD.CFG"},
    {50, 10, "Reads configuration file pcboard.cfg which contains parameters"},
    {51, 10, "for scanfile."},
    {53, 10, "JEX MYFILES.TXT BBSFILES.LST /IF /F=50 /COS=30"},
    {54, 10, "Indicates fuzzy matches, sets fuzzy match level to 50%, and"},
    {55, 10, "sets the comment offset in scanfile to 30 characters."},
};

// The headings the pages draw over the frame, with the column they start at.
const Placed usage_heading = {2, 3, " Usage: "};
// These two headings are not in help_items, so the pages and the plain text each add them.
// "Filetypes:" and "Examples:" are in the table, and the plain text gets them from there.
const Placed options_heading = {6, 3, " Options: "};

std::array<std::string, 56> build_help_text() {
    std::array<std::string, 56> lines;
    for (auto& l : lines) l.assign(80, ' ');
    // The title has exactly the 21 characters it replaces; with another length the count has to
    // change too, or the line no longer has 80.
    lines[0].replace(0, 21, " JEX: Brindlemar v1.0");
    lines[1] = std::string(1, '\xDA') + std::string(78, '\xC4') + '\xBF';
    lines[24] = std::string(1, '\xC0') + std::string(78, '\xC4') + '\xD9';
    for (int i = 2; i <= 55; ++i) {
        if (i == 24) continue;
        lines[i][0] = '\xB3';
        lines[i][79] = '\xB3';
    }
    for (const Placed& p : help_items) {
        std::string text = p.text;
        lines[p.line].replace(static_cast<size_t>(p.column - 1), text.size(), text);
    }
    return lines;
}

}  // namespace

const std::array<std::string, 56>& help_text() {
    // Built on the first call and kept until the program ends, so the reference stays valid.
    static const std::array<std::string, 56> lines = build_help_text();
    return lines;
}

std::string plain_help_text() {
    // What the three pages show, in their order and once: the frame left
    // out, the headings the first page draws over it put in, a run of blank
    // rows kept as one. The title bar is the start banner, already printed.
    std::array<std::string, 56> lines = help_text();
    for (const Placed& h : {usage_heading, options_heading})
        lines[static_cast<size_t>(h.line)].replace(static_cast<size_t>(h.column - 1), std::strlen(h.text), h.text);
    std::string out;
    bool blank_before = false;
    for (size_t i = 2; i < lines.size(); ++i) {
        if (i == 24) continue;  // the frame's bottom edge
        const std::string inner = lines[i].substr(1, 78);
        const size_t end = inner.find_last_not_of(' ');
        if (end == std::string::npos) {
            blank_before = !out.empty();
            continue;
        }
        if (blank_before) out += '\n';
        blank_before = false;
        out.append(inner, 0, end + 1);
        out += '\n';
    }
    return out;
}

// Opens with a line feed because plain_help_text() ends without an empty line. The indents of 2
// and 8 blanks match what that function yields for texts at columns 4 and 10.
std::string plain_help_beyond_pages() {
    return "\n"
           "  Long options:\n"
           "        --smart                 all the parts below: listings as they are found\n"
           "        --find-descriptions     a description starts after name, size and date\n"
           "        --join-continuations    indented, | and + lines join the description\n"
           "        --entries-only          only file entries are indexed and looked up\n"
           "        --match-extensions      prefer the record of the same extension\n"
           "        --near-names            score the neighbours of the landing record too\n"
           "        --fit-column            descriptions one blank after the longest entry\n"
           "        --skip-empty            write no empty description\n"
           "        --long-names            keys as long as the listing's longest name\n"
           "        --report=FILE           each line's key, record, score and outcome\n"
           "        --dry-run               the whole run, but nothing is replaced\n"
           "        --backup                the old output kept as OUTPUT~\n"
           "        --backup=SUFFIX         the old output kept as OUTPUT and SUFFIX\n"
           "        --version               print the banner and end\n"
           "        --help                  show this help and end\n"
           "        --                      every later argument is a name or wildcards\n"
           "\n"
           "  Environment:\n"
           "        JEX_THREADS=N           threads, 1 to 256 (unset: the usable cores)\n"
           "        JEX_CONVENTIONAL=SIZE   heap for the index, as 640K or 32M\n"
           "        JEX_EMS=SIZE            expanded memory for the index (32M; 0: none)\n"
           "        JEX_DISPLAY=MODE        minimal, mono, cga, ega or vga\n"
           "        NO_COLOR                set and not empty: a monochrome display\n"
           "\n"
           "  More: man jex, and JEX.DOC (installed as share/doc/jex/JEX.DOC).\n";
}

namespace {

// A help page key: end of input and stopping signals count as ESC; the
// second byte of a two-byte key is returned separately by the caller.
int help_key() {
    const int pressed = wait_for_screen_key();
    return pressed < 0 ? key::escape : pressed;
}

// Called after a key of 0, the first byte of a two-byte key. Left unread, the second byte would
// count as the next key. The loop passes over no_key and ends at the first other result.
void drop_second_byte() {
    while (platform::keyboard::read_key() == platform::keyboard::no_key) {
    }
}

void draw_help_line(const std::array<std::string, 56>& lines, int line, int row, uint8_t attribute) {
    draw_text(lines[static_cast<size_t>(line)].c_str(), 1, row, attribute);
}

void show_help_pages(int8_t display_type) {
    const ColourRoles& roles = colour_roles();
    // The drawing works on a copy of the text.
    const std::array<std::string, 56> lines = help_text();
    open_screen(false);
    console_clear();
    set_blinking(display_type, 0);
    console_set_cursor(CursorShape::hidden);

    draw_help_line(lines, 0, 1, 0x1F);
    for (int line = 1; line <= 24; ++line) draw_help_line(lines, line, line + 1, roles.attr_normal);
    for (const Placed& h : {usage_heading, options_heading}) draw_text(h.text, h.column, h.line + 1, roles.attr_heading);
    // The button covers columns 4 to 18 of row 23; its shadow lies one column to the right and one
    // row down.
    draw_text("    More...    ", 4, 23, 0x20);
    draw_text(std::string(15, '\xDF').c_str(), 5, 24, roles.attr_shadow);
    draw_text("\xDC", 19, 23, roles.attr_shadow);

    int pressed = help_key();
    if (pressed != key::escape) {
        for (int line = 25; line <= 40; ++line) draw_help_line(lines, line, line - 18, roles.attr_normal);
        draw_text(" Filetypes: ", 3, 7, roles.attr_heading);
        if (pressed == 0) drop_second_byte();
        pressed = help_key();
        if (pressed != key::escape) {
            if (pressed == 0) drop_second_byte();
            for (int line = 41; line <= 55; ++line) draw_help_line(lines, line, line - 34, roles.attr_normal);
            draw_text(" Examples:  ", 3, 7, roles.attr_heading);
            // The example commands, whose numbers have to follow help_items. Index 1 is column 2,
            // so each text is drawn over itself in the highlight colour and the left edge is
            // spared.
            for (int line : {42, 45, 49, 53})
                draw_text(lines[static_cast<size_t>(line)].substr(1, 65).c_str(), 2, line - 34, roles.attr_highlight);
        }
    }

    // The end state: the box closed two rows higher over the More button,
    // the two rows below it blank, the cursor under the box.
    const std::string blanks(80, ' ');
    draw_text(blanks.c_str(), 1, 24, 0x07);
    draw_text(blanks.c_str(), 1, 25, 0x07);
    draw_help_line(lines, 23, 22, roles.attr_normal);
    draw_help_line(lines, 24, 23, roles.attr_normal);
    console_goto(1, 23);
    console_set_cursor(CursorShape::normal);
    present_screen();
    close_screen();
}

}  // namespace

void show_help_screen(int8_t display_type) {
    // Full pages need a terminal that detection accepted, whatever /m said.
    if (platform::terminal::detected_class() != display_minimal) {
        show_help_pages(display_type);
    } else {
        // Flushed, and a failed write reported, at the end of the program.
        std::fputs((plain_help_text() + plain_help_beyond_pages()).c_str(), stdout);
    }
    end_program(0);
}
