#include "run/match_report.h"

#include <cerrno>
#include <sys/stat.h>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "platform/system_calls.h"

namespace {

std::string temporary_name_of(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + "jexrep.$$$";
}

}  // namespace

void MatchReport::open(const std::string& name) {
    name_ = name;
    const std::string temp = temporary_name_of(name);
    if (!temp_.open(temp, platform::OutputFile::Mode::exclusive_temp))
        abort_with_error(error::temp_create, temp, failed_on(temp, temp_.error()));
    // Written out as the system sees fit: starting it here made the run
    // with a report a sixth longer, the result's flush waiting behind it.
    temp_.leave_writing_out();
}

void MatchReport::begin(const platform::InputFile& scan, unsigned threads) {
    if (!on()) return;
    numbers_ = std::make_unique<ScanLineNumbers>(scan, threads);
    temp_.write(header());
}

void MatchReport::add(const std::string& rows, size_t lines) {
    temp_.write(rows);
    lines_ += lines;
}

void MatchReport::add(const LineFacts& facts) {
    row_.clear();
    append_report_row(row_, ++lines_, facts, *numbers_);
    temp_.write(row_);
}

void MatchReport::finish() {
    if (!on()) return;
    numbers_.reset();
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
