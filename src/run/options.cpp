/*
 * Turns arguments and configuration lines into fields of the run's shared Settings. An argument is
 * first normalised by lower_option; apply_option then tries the smart and review options and after
 * them the prefix table through find_key, while option_kind goes the same way without changing
 * anything. Arguments that are not options end up as names: take_name fills the slots in order,
 * and write_file_list fills the input slot with a generated list. The given flags record what the
 * user set, so that later choices can respect it.
 */
#include "run/options.h"

#include <iterator>

#include "core/ascii.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "filelist/file_list.h"
#include "run/advice.h"
#include "run/run_state.h"
#include "run/smart_options.h"
#include "run/text_files.h"
#include "screen/help_screen.h"

namespace {


// Each effect has its case in apply_option's switch; a new one needs a table row and a case there.
enum class Effect {
    input_name_offset,
    input_name_length,
    output_comment_offset,
    scan_name_offset,
    scan_name_length,
    scan_comment_offset,
    comment_length,
    ems_limit,
    mark_fuzzy,
    mark_exact,
    minimal,
    tab_width,
    fuzzy_threshold,
    overwrite,
    config_file,
    case_sensitive,
    strip_spaces,
    help,
};

// Bits, so that find_key can test a row against its source with one &; both is 1 | 2.
enum Where : uint8_t { command_line_only = 1, config_file_only = 2, both = 3 };

struct OptionKey {
    const char* key;
    // How many characters must match, which may be fewer than the key has: "/help" compares 2, so
    // "/h" is enough.
    size_t compared;
    Effect effect;
    Where where;
};

// The order of the tests matters: an argument that begins like a short key
// takes that key's effect ('/mono' is /m, '/cos' is /c). A configuration
// file has "/t=" and no "/c=", so its "/c=..." line is /c.
const OptionKey option_keys[] = {
    {"/foi=", 5, Effect::input_name_offset, both},
    {"/fli=", 5, Effect::input_name_length, both},
    {"/coo=", 5, Effect::output_comment_offset, both},
    {"/fos=", 5, Effect::scan_name_offset, both},
    {"/fls=", 5, Effect::scan_name_length, both},
    {"/cos=", 5, Effect::scan_comment_offset, both},
    {"/cls=", 5, Effect::comment_length, both},
    {"/ems=", 5, Effect::ems_limit, both},
    {"/if", 3, Effect::mark_fuzzy, both},
    {"/ie", 3, Effect::mark_exact, both},
    {"/m", 2, Effect::minimal, both},
    {"/t=", 3, Effect::tab_width, config_file_only},
    {"/f=", 3, Effect::fuzzy_threshold, both},
    {"/o", 2, Effect::overwrite, both},
    {"/c=", 3, Effect::config_file, command_line_only},
    {"/c", 2, Effect::case_sensitive, both},
    {"/s", 2, Effect::strip_spaces, both},
    {"/?", 2, Effect::help, both},
    {"/help", 2, Effect::help, both},
};

// The first key of the table that the argument begins with, among those of
// its source; null for none.
const OptionKey* find_key(const std::string& lowered, OptionSource source) {
    const Where here = source == OptionSource::config_file ? config_file_only : command_line_only;
    for (const OptionKey* k = std::begin(option_keys); k != std::end(option_keys); ++k) {
        // A row for the other source is passed over rather than ending the search, so a later,
        // shorter key can still match.
        if (!(k->where & here)) continue;
        // The length test comes first: an argument shorter than the compared part, such as "/f"
        // for "/f=", is no match.
        if (lowered.size() < k->compared || lowered.compare(0, k->compared, k->key, k->compared) != 0) continue;
        return k;
    }
    return nullptr;
}

}  // namespace

int16_t parse_number(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    // Steps past either sign, but only a minus is remembered. A sign or a key with no digits after
    // it gives 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint16_t value = 0;
    // Cut to 16 bits at every digit, so long numbers wrap instead of overflowing: 70000 becomes
    // 70000 - 65536 = 4464.
    for (; *text >= '0' && *text <= '9'; ++text) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
    if (negative) value = static_cast<uint16_t>(0u - value);
    // Values above 32767 come out negative: 40000 gives -25536.
    return static_cast<int16_t>(value);
}

std::string lower_option(const std::string& text) {
    std::string lowered = ascii_lowered(text);
    // Only the first dash changes, so "-F=50" becomes "/f=50" and "--smart" becomes "/-smart". The
    // length stays the same, which apply_option relies on when it cuts the original at an offset
    // of the lowered text.
    if (!lowered.empty() && lowered[0] == '-') lowered[0] = '/';
    return lowered;
}

bool apply_option(const std::string& lowered, const std::string& original, OptionSource source,
                  void (*read_config_file)(const std::string& name)) {
    Settings& s = run_state().settings;
    // --smart and its parts are whole words, looked at before the prefixes.
    if (apply_smart_option(lowered)) return true;
    if (apply_review_option(lowered, original, source == OptionSource::config_file)) return true;
    if (const OptionKey* k = find_key(lowered, source)) {
        // Points just behind the matched part. For keys without a number it is not used, and
        // whatever follows them is ignored.
        const char* number_text = lowered.c_str() + k->compared;
        switch (k->effect) {
        case Effect::input_name_offset: s.input_name_offset = parse_number(number_text); break;
        case Effect::input_name_length:
            s.input_name_length = parse_number(number_text);
            s.smart.name_lengths_given = true;  // wins over --long-names
            break;
        case Effect::output_comment_offset:
            s.output_comment_offset = parse_number(number_text);
            s.smart.output_comment_offset_given = true;  // wins over --fit-column
            break;
        case Effect::scan_name_offset:
            s.scan_name_offset = parse_number(number_text);
            s.smart.scan_name_offset_given = true;  // wins over a learned name column
            break;
        case Effect::scan_name_length:
            s.scan_name_length = parse_number(number_text);
            // The same flag as for the input name's length: giving either one sets it.
            s.smart.name_lengths_given = true;
            break;
        case Effect::scan_comment_offset:
            s.scan_comment_offset = parse_number(number_text);
            s.smart.scan_comment_offset_given = true;  // wins over --find-descriptions
            break;
        case Effect::comment_length: s.comment_length = parse_number(number_text); break;
        case Effect::ems_limit: s.ems_limit = parse_number(number_text); break;
        case Effect::mark_fuzzy: s.mark_fuzzy = 1; break;
        case Effect::mark_exact: s.mark_exact = 1; break;
        case Effect::minimal: s.display_type = display_minimal; break;
        // Only the low 8 bits are kept, as a signed value: 300 becomes 44 and 200 becomes -56.
        case Effect::tab_width: s.tab_width = static_cast<int8_t>(parse_number(number_text) & 0xFF); break;
        case Effect::fuzzy_threshold:
            // The wrap to 16 bits happens before the limits are applied, so 40000 arrives here as
            // -25536. Both limits fit the int8_t.
            s.fuzzy_threshold = static_cast<int8_t>(force_range(parse_number(number_text), 0, 100));
            break;
        case Effect::overwrite: s.overwrite_comments = 1; break;
        case Effect::config_file:
            // The name is taken from the original because the lowered text has lost its case. With
            // no reader given, the option still counts as applied and nothing is read.
            if (read_config_file != nullptr) read_config_file(original.substr(k->compared));
            break;
        case Effect::case_sensitive: s.case_sensitive = 1; break;
        case Effect::strip_spaces: s.strip_spaces = 1; break;
        case Effect::help: show_help_screen(s.display_type);
        }
        return true;
    }
    return false;
}

OptionKind option_kind(const std::string& lowered, OptionSource source) {
    // The same order as in apply_option, smart and review options before the table; the two must
    // stay in step or an argument would be announced as one thing and applied as another.
    if (is_smart_option(lowered) || is_review_option(lowered)) return OptionKind::other;
    const OptionKey* k = find_key(lowered, source);
    if (k == nullptr) return OptionKind::none;
    return k->effect == Effect::help ? OptionKind::help : OptionKind::other;
}

bool is_path_argument(const std::string& text) {
    if (text.size() < 2 || text[0] != '/') return false;
    const size_t slash = text.find('/', 1);
    // Without an '=', find gives npos, the largest size_t, so any second slash passes: "/etc/x" is
    // a path. In "/c=/etc/x" the slash at 3 is behind the '=' at 2, and "/tmp" has no second
    // slash, so neither is one.
    return slash != std::string::npos && slash < text.find('=');
}

void write_file_list(const std::string& specification) {
    RunState& rs = run_state();
    // The list is written into no archive, as the output is not.
    const std::string& list = rs.settings.input_name;
    // Checked before anything is appended, so a file that is not text is left untouched.
    if (file_starts_as_binary(list)) abort_with_error(error::list_access, list, not_a_text_file(list));
    switch (append_file_list(specification, rs.settings.input_name, rs.temp_name)) {
    case ListResult::written: rs.list_written = true; break;
    // Says that no answer came, then stops the run just as a refusal does.
    case ListResult::unanswered: say_unanswered(rs, false); [[fallthrough]];
    case ListResult::declined: rs.abort_requested = 1; break;
    }
    // Takes the input slot whatever the answer was, so the next plain name goes to the scan file.
    rs.settings.input_given = 1;
}

bool take_name(const std::string& name) {
    Settings& s = run_state().settings;
    // The flags decide, not whether a name is empty, so a name already present in the settings
    // without its flag is replaced. A fourth name finds no slot and changes nothing.
    if (!s.input_given) {
        s.input_name = name;
        s.input_given = 1;
    } else if (!s.scan_given) {
        s.scan_name = name;
        s.scan_given = 1;
    } else if (!s.output_given) {
        s.output_name = name;
        s.output_given = 1;
    } else {
        return false;
    }
    return true;
}
