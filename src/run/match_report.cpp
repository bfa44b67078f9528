#include "run/match_report.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "core/constants.h"
#include "core/tuning.h"
#include "core/fatal_error.h"
#include "platform/system_calls.h"

namespace {

std::string temporary_name_of(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + "jexrep.$$$";
}

void append_escaped(std::string& out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += text[i];
        }
    }
}

// The 1-based line number of the scan line at each offset (sorted, none
// twice): one more than the line feeds before it.
std::vector<uint64_t> number_lines(const platform::InputFile& scan, const std::vector<uint32_t>& offsets) {
    std::vector<uint64_t> numbers(offsets.size());
    std::vector<char> piece(std::max<size_t>(tuning().report_piece_bytes, 1));
    uint64_t line_feeds = 0;
    uint64_t at = 0;
    size_t next = 0;
    while (next < offsets.size()) {
        const int64_t got = scan.read_block_at(at, piece.data(), piece.size());
        if (got < 0) abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), errno));
        const uint64_t end = at + static_cast<uint64_t>(got);
        const char* p = piece.data();
        for (; next < offsets.size() && offsets[next] < end; ++next) {
            const char* stop = piece.data() + (offsets[next] - at);
            line_feeds += static_cast<uint64_t>(std::count(p, stop, '\n'));
            p = stop;
            numbers[next] = line_feeds + 1;
        }
        // Offsets past the end (a file cut short) take the last line's number.
        if (got == 0) {
            for (; next < offsets.size(); ++next) numbers[next] = line_feeds + 1;
            break;
        }
        line_feeds += static_cast<uint64_t>(std::count(p, static_cast<const char*>(piece.data()) + got, '\n'));
        at = end;
    }
    return numbers;
}

}  // namespace

void MatchReport::open(const std::string& name) {
    name_ = name;
    const std::string temp = temporary_name_of(name);
    if (!temp_.open(temp, platform::OutputFile::Mode::exclusive_temp))
        abort_with_error(error::temp_create, temp, failed_on(temp, temp_.error()));
}

void MatchReport::add(const MatchRows& rows) {
    for (size_t k = 0; k < rows.size(); ++k) rows_.add(rows, k);
}

void MatchReport::append_row(std::string& out, uint64_t line, const MatchRows& rows, size_t k, uint64_t scan_line) {
    const MatchRow& r = rows.row(k);
    out += std::to_string(line);
    out += '\t';
    append_escaped(out, rows.key(k), r.key_length);
    out += '\t';
    append_escaped(out, rows.found(k), r.found_length);
    out += '\t';
    if (r.has_record) out += std::to_string(scan_line);
    out += '\t';
    if (r.score >= 0) out += std::to_string(r.score);
    out += '\t';
    out += outcome_name(r.outcome);
    out += '\n';
}

void MatchReport::write(const platform::InputFile& scan) {
    if (!on()) return;
    std::vector<uint32_t> offsets;
    for (size_t k = 0; k < rows_.size(); ++k)
        if (rows_.row(k).has_record) offsets.push_back(rows_.row(k).scan_offset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::vector<uint64_t> numbers = number_lines(scan, offsets);
    std::string out = header();
    for (size_t k = 0; k < rows_.size(); ++k) {
        const MatchRow& r = rows_.row(k);
        uint64_t scan_line = 0;
        if (r.has_record)
            scan_line = numbers[static_cast<size_t>(std::lower_bound(offsets.begin(), offsets.end(), r.scan_offset) -
                                                    offsets.begin())];
        append_row(out, k + 1, rows_, k, scan_line);
        if (out.size() >= tuning().report_piece_bytes) {
            temp_.write(out);
            out.clear();
        }
    }
    temp_.write(out);
    MatchRows().swap_out(rows_);
    if (!temp_.flush()) abort_with_error(error::disk_failure, temp_.name(), failed_on(temp_.name(), temp_.error()));
}

void MatchReport::put_in_place() {
    if (!on()) return;
    // Made readable by the user alone while written; the report is an
    // ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    platform::sys_fchmod(temp_.descriptor(), 0666 & ~mask);
    if (!temp_.close()) abort_with_error(error::disk_failure, temp_.name(), failed_on(temp_.name(), temp_.error()));
    if (platform::sys_rename(temp_.name().c_str(), name_.c_str(), 0) != 0) {
        const int error = errno;
        temp_.remove_created();
        abort_with_error(error::output_create, name_, failed_on(name_, error));
    }
    temp_.forget_created();
}

void MatchReport::discard() {
    temp_.close();
    temp_.remove_created();
}
