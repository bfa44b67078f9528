// The main loop's merge for a large group of input lines at a time, the work
// split over threads step by step: the keys of each piece of the group are
// searched in their sorted order, so the searches read the index front to
// back; the comments of the whole group are read in the order of their place
// in the scan file, a run of nearby ones with one read; the lines are then
// merged piece by piece, in line order, for the caller to write. Every byte
// and count is the one the line-by-line merge gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "core/line_buffer.h"
#include "match/line_blocks.h"

// The lines of one group.
struct LineGroup : InputLines {
    // 0, or what went wrong in prepare, as a LineBlock's error.
    int error = 0;
};

// Runs pieces 0 .. count - 1 of a step on the threads the runner keeps
// (the calling thread among them, looking at the keyboard between its own)
// and returns when all are done; false when the run stopped meanwhile and
// some of them were left. worker tells the threads apart: 0 .. the threads
// given to the merger - 1.
using Piece = std::function<void(size_t piece, unsigned worker)>;
using PieceRunner = std::function<bool(size_t count, const Piece& piece)>;

// Merges groups; holds the work buffers, so that a group allocates nothing
// once they have grown to its size. Runs on the calling thread, handing the
// pieces of each step to the runner.
class GroupMerger {
public:
    GroupMerger(const BlockSources& sources, unsigned threads, PieceRunner run_pieces)
        : sources_(sources), threads_(threads == 0 ? 1 : threads), run_pieces_(std::move(run_pieces)), spans_(threads_) {}
    // Takes the room for groups of up to `lines` lines at once, so that the
    // buffers never grow piecemeal (which leaves freed pieces behind).
    void take_rooms_for(size_t lines);
    // Searches the group's keys and reads its comments; stops between its
    // steps once a step was left unfinished by a stop (the group is then
    // not to be merged).
    void prepare(LineGroup& group);
    // Then merges lines first .. end - 1 of it into out (with the counts
    // after each line when out.keep_counts), counts from zero. Any thread,
    // each with an out of its own.
    void merge_lines(const LineGroup& group, LineBlock& out, size_t first, size_t end) const;
    // Of the comments the last prepare read (each one is written), how many
    // begin inside a word of their scan line.
    uint32_t comments_inside_word() const { return inside_word_; }

private:
    // A comment to read: where its scan line is. Each line that reads a
    // comment has a slot in comments_, the slots in the order of the
    // fetches (the slot of fetch f is f), so that the reads fill them front
    // to back and the merge, which reads them in no order, asks for them
    // ahead: its length in a byte (a comment is at most 249 bytes long),
    // then its bytes.
    struct Fetch {
        uint32_t offset;
    };
    // A line's key that fits a prefix, with what its score and comment need
    // of the line, so that the search of the sorted keys reads no line.
    struct Key {
        uint64_t prefix;
        uint32_t line;
        uint8_t length;  // the whole key's, up to 255
        bool slot_free;  // the comment's column is free, or overwriting is on
        uint16_t part;   // where in the index it falls: see split_index
    };
    static constexpr uint32_t no_line = UINT32_MAX;
    // Longer keys' work buffers, by piece.
    struct LinePiece {
        std::vector<int64_t> landing;
        std::vector<char> key_text;
        std::vector<const char*> key_list;
        std::vector<uint32_t> key_lines;
    };
    struct FetchPiece {
        int error = 0;
        uint32_t inside_word = 0;  // comments read that begin inside a word
    };

    void line_at(const LineGroup& g, size_t k, const char*& text, size_t& size) const {
        const size_t begin = k == 0 ? 0 : g.ends[k - 1];
        text = g.text.data() + begin;
        size = g.ends[k] - begin;
    }
    void split_index(size_t parts);
    size_t part_of(uint64_t prefix) const;
    void take_keys(const LineGroup& g, size_t piece, size_t first, size_t end);
    void part_keys(size_t piece, size_t first, size_t end);
    void search_part(const LineGroup& g, size_t part);
    void search_piece(const LineGroup& g, size_t piece, size_t first, size_t end);
    void score_line(const LineGroup& g, size_t k, const char* record_key, size_t record_key_length,
                    uint32_t line_offset);
    void score_key(const LineGroup& g, const Key& key, uint64_t record_prefix, uint32_t line_offset);
    bool slot_free(const char* text, size_t size) const;
    // False when the run stopped during it.
    bool sort_fetches(size_t lines);
    char* slot(size_t slot) { return comments_ + slot * slot_bytes_; }
    const char* slot(size_t slot) const { return comments_ + slot * slot_bytes_; }
    void keep_comment(uint32_t at, const char* comment, size_t length) {
        char* room = slot(at);
        room[0] = static_cast<char>(length);
        if (length > 0) std::memcpy(room + 1, comment, length);
    }
    void fetch_piece(size_t piece, size_t first_bucket, size_t end_bucket, unsigned worker);
    void take_row(const char* text, size_t size, size_t k, LineFacts& facts) const;
    // --report: the landings are kept.
    bool keep_rows() const { return sources_.numbers != nullptr; }

    const BlockSources& sources_;
    const unsigned threads_;
    PieceRunner run_pieces_;
    // Each thread's room for a read.
    std::vector<std::vector<char>> spans_;
    std::vector<LinePiece> line_pieces_;
    std::vector<FetchPiece> fetch_pieces_;
    // Per line: the score of a comment to place (-1: none), and the scan
    // line to read it from (none: UINT32_MAX), which the sort of the
    // fetches turns into the comment's slot.
    // On large pages where they are large, since the searches write them
    // in no order.
    UnsetVector<int8_t> score_;
    UnsetVector<uint32_t> fetch_offset_;
    // --report: per line, the sorted entry its search landed on (-1: none);
    // with keys that fit a prefix, that entry's prefix and line offset, kept
    // as the search reads them.
    std::vector<int64_t> landing_;
    std::vector<uint64_t> found_prefix_;
    std::vector<uint32_t> found_offset_;
    // The room the steps of a group take in turn: the keys for the search,
    // then the fetches and the comments. It is kept from group to group
    // (giving memory back stops every thread for a moment), and never
    // holds two steps' buffers at once.
    UnsetVector<uint64_t> step_room_;
    char* take_step_room(size_t bytes);
    // The comments' slots, each slot_bytes_ long.
    char* comments_ = nullptr;
    size_t slot_bytes_ = 1;
    // The fetches by span of the scan file, and where each span's start.
    Fetch* fetches_ = nullptr;
    size_t fetch_count_ = 0;
    std::vector<uint32_t> bucket_start_;
    // The sort of the fetches: each stretch of lines' largest offset, and
    // its counts by span, then where its next fetch of each span goes.
    std::vector<uint32_t> stretch_last_;
    std::vector<uint32_t> stretch_buckets_;
    // Keys that fit a prefix: each line's, then all of them in parts by
    // where they fall in the index (the splitters), sorted within each (the
    // first array the room of the sort once they are parted).
    Key* keys_ = nullptr;
    Key* parted_ = nullptr;
    std::vector<uint64_t> splitters_;
    // The first part whose stretch may hold a prefix, by its top 16 bits.
    std::vector<uint16_t> first_part_;
    size_t parts_ = 0;
    std::vector<size_t> part_start_;
    // Keys of piece i in part j: counted, then where the next one goes.
    std::vector<size_t> piece_parts_;
    // Where the fetch pieces start, by span.
    std::vector<size_t> cuts_;
    uint32_t inside_word_ = 0;
};
