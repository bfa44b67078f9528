#include "index/count_lines.h"

#include <atomic>
#include <cerrno>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/file_chunks.h"

namespace {

constexpr uint64_t read_size = 254;

// The reads that one line takes. A line feed ends a read; a last line
// without one ends with the read that meets the end of the file.
uint64_t reads_of(uint64_t size, bool has_line_feed) {
    return has_line_feed ? (size + read_size - 1) / read_size : size / read_size + 1;
}

uint32_t count_plain(platform::InputFile& stream, uint64_t size_limit, Progress& progress) {
    stream.rewind();
    uint32_t count = 0;
    platform::LineView line;
    while (!stream.eof()) {
        if (progress.stop_requested()) return 0;
        progress.tick(activity::outline);
        // Lines of one read each, as many as were read at once: only their
        // number counts.
        if (const size_t lines = stream.skip_short_lines(read_size); lines > 0) {
            count += static_cast<uint32_t>(lines);
            if (stream.tell() > size_limit) abort_with_error(error::scan_too_large, "");
            continue;
        }
        // Only the length counts: nothing of the line is kept.
        if (!stream.next_line(line, 0)) {
            ++count;  // the read that finds nothing
            break;
        }
        // A file that grew past the limit since it was opened (or that told
        // no size) is refused as soon as the pass gets there.
        if (stream.tell() > size_limit) abort_with_error(error::scan_too_large, "");
        count += static_cast<uint32_t>(reads_of(line.length, line.has_line_feed));
    }
    if (stream.failed()) abort_with_error(error::disk_failure, stream.name(), failed_on(stream.name(), stream.error()));
    if (progress.stop_requested_now()) return 0;
    return count;
}

// The same count, chunk by chunk on the worker threads; the sum does not
// depend on the order in which the chunks are done. False when the file
// changed under the pass and the plain count must say what it holds now.
bool count_in_chunks(platform::InputFile& stream, uint32_t& result, Progress& progress) {
    if (progress.stop_requested()) {
        result = 0;
        return true;
    }
    std::atomic<uint64_t> total {0};  // added to by every worker; read once the pass is done
    const PassResult end = run_chunked_pass(
        stream,
        [&](size_t, ChunkLines& lines) {
            uint64_t reads = 0;
            ChunkLine line;
            while (lines.next(line)) reads += reads_of(line.size, line.has_line_feed);
            total += reads;
            return true;
        },
        [&progress] {
            progress.tick(activity::outline);
            return !progress.stop_requested();
        });
    return end_chunked_pass(
        stream, end, [&] { result = 0; },
        [&] {
            // A file that ends with a line feed takes one more read, which
            // finds nothing.
            char last = 0;
            if (stream.read_block_at(stream.size() - 1, &last, 1) != 1) raise_failed_read(stream, errno);
            if (last == '\n') total += 1;
            result = progress.stop_requested_now() ? 0 : static_cast<uint32_t>(total.load());
        });
}

}  // namespace

uint32_t count_lines(platform::InputFile& stream, Progress& progress, uint64_t size_limit) {
    progress.phase("Analyzing file\n", "Analyzing File     ");
    uint32_t count = 0;
    // The chunks are read by positioned reads; the stream ends where a
    // plain pass leaves it.
    if (chunked_pass_applies(stream) && count_in_chunks(stream, count, progress)) {
        if (!progress.stop_requested()) stream.skip_to_end();
        return count;
    }
    return count_plain(stream, size_limit, progress);
}
