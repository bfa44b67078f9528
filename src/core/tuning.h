// Every size the program chooses for its own work, and the paths a test may
// force, in one place. A size of 0 is the program's own choice, made where
// the size is used from what the run holds; tests set others through
// ScopedTuning, which gives the ones before back at its end.
#pragma once

#include <cstddef>
#include <cstdint>

struct Tuning {
    // Bytes of a file that one thread's piece of a counting pass or a load
    // takes: enough that a chunk's reads outweigh handing it out.
    uint64_t chunk_bytes = 1 << 20;
    // Ranges of at least this many sort entries that a thread puts aside go
    // to other threads, and an index of twice as many is sorted on several:
    // a range whose partition outweighs handing it over.
    int64_t sort_task_size = 16384;
    // Keys sampled before the sort for two equal prefixes, which rule the
    // sort by prefixes out before it begins (fewer than 2: none): enough to
    // meet a repeat among a tenth of repeated names, a fraction of the
    // cost of a failed sort by prefixes.
    size_t prefix_sample_keys = 16384;
    // Lines of a --smart block, and of a group when no group size is given
    // (0: the loop's own, sized so that ESC drops little).
    size_t block_lines = 0;
    // Lines of a group (0: from the index's records, between one and
    // sixteen default groups).
    size_t group_lines = 0;
    // Lines of a default group over a small index: its keys, landings and
    // comments stay within a few MB, and larger indexes take larger groups.
    size_t default_group_lines = 112 * 1024;
    // Lines of one piece of a group's searches and reads, and of a round of
    // its merge (0: the group merger's and the round's own: pieces whose
    // sorted keys walk the index in short steps, several for each thread).
    size_t piece_lines = 0;
    // Lines of a group at least for each stretch of its sort of the
    // fetches, which the threads count and place side by side: enough that
    // a stretch outweighs handing it out.
    size_t fetch_stretch_lines = 4096;
    // Bytes of a span of the scan file, whose comments one read serves when
    // they lie close together (rounded up to a power of two): about what
    // the reads of a few comments cost one by one.
    size_t span_bytes = 1 << 16;
    // Bytes of the scan file read at once while the report's scan lines are
    // numbered, and of the report written at once: reads and writes that
    // cost far less than the counting between them.
    size_t report_piece_bytes = 1 << 20;
    // The threads the run may use (0: JEX_THREADS, or the cores).
    unsigned threads = 0;
    // The calling thread writes the groups' text itself, also on several
    // threads (where a writer beside it does otherwise).
    bool calling_thread_writes = false;
    // The main loop line by line, whatever the options allow.
    bool line_by_line = false;
    // Every sort by the pivot steps, also where the prefixes alone decide.
    bool pivot_sort = false;
};

const Tuning& tuning();

// Tests: the tuning given, for the scope.
class ScopedTuning {
public:
    explicit ScopedTuning(const Tuning& tuning);
    ~ScopedTuning();
    ScopedTuning(const ScopedTuning&) = delete;
    ScopedTuning& operator=(const ScopedTuning&) = delete;

private:
    Tuning before_;
};
