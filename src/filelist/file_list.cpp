/*
 * Builds a text listing of the files that match a specification and writes it to a list file as a
 * new section. The search comes first, so a failed or empty one ends in an error before the user
 * is asked or the list is opened. An existing list is truncated or extended according to the key
 * pressed. One string is refilled for each entry and written out before the next.
 */
#include "filelist/file_list.h"

#include <cstdio>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "core/visible_text.h"
#include "platform/dir_search.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "screen/prompt.h"

namespace {

// A column that widens for a longer text, as "%-8s" does.
void append_padded(std::string& out, const std::string& text, size_t from, size_t count, size_t width) {
    out.append(text, from, count);
    if (count < width) out.append(width - count, ' ');
}

}  // namespace

const char* format_file_date(uint16_t dos_date) {
    static char text[9];
    // The word holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 in bits
    // 9-15. 0x5A67 gives day 7, month 3 and 45 + 1980 = 2025, so "03-07-25". No field can exceed
    // two digits, so the nine bytes always suffice.
    unsigned day = dos_date & 0x1Fu;
    unsigned month = (dos_date >> 5) & 0x0Fu;
    unsigned year = ((dos_date >> 9) + 1980u) % 100u;
    std::snprintf(text, sizeof text, "%02u-%02u-%02u", month, day, year);
    return text;
}

void format_file_list_line(std::string& line, const std::string& name, uint64_t size, uint16_t dos_date) {
    // Split at the last dot: 'archive.tar.gz' is 'archive.tar' and 'gz'.
    size_t dot = name.rfind('.');
    size_t base = dot == std::string::npos ? name.size() : dot;
    // Without a dot this equals the name's length, a start that append accepts: nothing is copied
    // and the extension column is four spaces. A name such as '.profile' has an empty base and
    // eight spaces before its extension.
    size_t extension_from = dot == std::string::npos ? name.size() : dot + 1;
    line.clear();
    append_padded(line, name, 0, base, 8);
    line += ' ';
    append_padded(line, name, extension_from, name.size() - extension_from, 4);
    // Room for the largest 64-bit size: 20 digits, two spaces and the closing zero.
    char size_text[24];
    std::snprintf(size_text, sizeof size_text, " %8llu ", static_cast<unsigned long long>(size));
    line += size_text;
    line += format_file_date(dos_date);
    line += "\r\n";
}

ListResult append_file_list(const std::string& specification, const std::string& list_name,
                            const std::string& temp_name) {
    bool append = false;
    std::printf("Creating File List: %s\n", visible_text(specification).c_str());
    // Every entry is found before the list is opened. A list written
    // before, and the run's own temporary file, are no files of the user's
    // to describe.
    int read_error = 0;
    const std::vector<platform::DirEntry> entries =
        platform::find_files(specification, {list_name, temp_name}, &read_error);
    // A list that would leave files out is not written.
    if (read_error != 0) abort_with_error(error::disk_failure, specification, failed_on(specification, read_error));
    if (entries.empty()) abort_with_error(error::bad_filespec, specification);
    if (platform::file_exists(list_name)) {
        std::fprintf(question_stream(),
                     "Input file `%s' exists\nWould you like to [R]eplace it, [A]ppend it, or [ESC] Abort? ",
                     visible_text(list_name).c_str());
        int key = prompt_key();
        std::fputs("\n", question_stream());
        // A key that is neither A nor caught by the two checks below leaves append false, so the
        // list is replaced.
        if (key == 'a' || key == 'A') append = true;
        if (key == key::no_answer) return ListResult::unanswered;
        if (answers_no(key)) return ListResult::declined;
    }
    platform::OutputFile list;
    if (!list.open(list_name, append ? platform::OutputFile::Mode::append : platform::OutputFile::Mode::truncate))
        abort_with_error(error::list_access, list_name, failed_on(list_name, list.error()));
    list.write("\r\nFilespec: ");
    list.write(specification);
    list.write("\r\n\r\n");
    std::string line;
    for (const platform::DirEntry& e : entries) {
        format_file_list_line(line, e.name, e.size, e.dos_date);
        list.write(line);
    }
    if (!list.close()) abort_with_error(error::disk_failure, list_name, failed_on(list_name, list.error()));
    return ListResult::written;
}
