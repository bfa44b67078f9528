// Exact-match comment merge as a tuned hash join: the floor the bench
// holds jex against.  Usage: peer_hash [-t THREADS] input scan output
//
// The same merge as peer.py, byte for byte: the key is the run of filename
// characters at column 1 (printable but space, "*", "." and "~"), at most
// 8, lower-cased; the first scan line of a key wins; its text from column
// 34, at most 45 characters, goes into column 34 of the input line.  Lines
// are cut at their first CR; every output line ends with CR LF.
//
// Nothing more: no near names, no temporary file, no fsync.  Both files are
// mapped; a key of at most 8 characters is one 64-bit word, so the table
// is open addressing over (key, first line) word pairs, filled by every
// thread at once; the input is cut into chunks that the threads merge into
// buffers of their own, which the main thread writes in order, each with
// one large write, while the later chunks are still being merged.
// THREADS defaults to the cores this process may run on; with 1 all is
// done on the main thread, without atomics.
//
// Built by bench/run_bench.py with the system compiler; not part of jex.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kCommentAt = 33;
constexpr size_t kCommentMax = 45;
constexpr size_t kKeyMax = 8;
// Above this an output line can only be as long as its input line.
constexpr size_t kLongestMerge = kCommentAt + kCommentMax + 2;

[[noreturn]] void fail(const char* what, const char* name) {
    std::fprintf(stderr, "peer_hash: %s %s: %s\n", what, name,
                 std::strerror(errno));
    std::exit(2);
}

struct Mapped {
    const char* data = nullptr;
    size_t size = 0;
};

Mapped map_file(const char* name) {
    int fd = open(name, O_RDONLY);
    if (fd < 0) fail("cannot open", name);
    struct stat st;
    if (fstat(fd, &st) != 0) fail("cannot stat", name);
    Mapped m;
    m.size = static_cast<size_t>(st.st_size);
    if (m.size > 0) {
        void* p = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) fail("cannot map", name);
        madvise(p, m.size, MADV_SEQUENTIAL);
        m.data = static_cast<const char*>(p);
    }
    close(fd);
    return m;
}

inline bool name_char(unsigned char c) {
    return c >= 0x21 && c <= 0x7d && c != '*' && c != '.';
}

// The key of the line at p (its text ends at end) as one word, first
// character lowest; 0 when the line starts with no filename character.
inline uint64_t take_key(const char* p, const char* end) {
    uint64_t key = 0;
    size_t n = std::min(kKeyMax, static_cast<size_t>(end - p));
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (!name_char(c)) break;
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        key |= static_cast<uint64_t>(c) << (8 * i);
    }
    return key;
}

struct Line {
    const char* text;   // the line's first byte
    const char* cut;    // its first CR or LF, or the end of the file
    const char* next;   // the byte after its LF
};

inline Line line_at(const char* p, const char* end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', stop - p));
    return {p, cr ? cr : stop, lf ? lf + 1 : end};
}

// The start of the line holding byte at, or at itself: a piece boundary.
const char* line_start(const char* begin, const char* end, const char* at) {
    if (at <= begin) return begin;
    if (at >= end) return end;
    const char* lf = static_cast<const char*>(
        std::memchr(at - 1, '\n', end - (at - 1)));
    return lf ? lf + 1 : end;
}

// A slot holds a key and its line: the scan offset of the line shifted
// past six bits that hold its comment's length, stored inverted, so that
// 0 is an empty slot and the first line of a key is the largest value.
struct Slot {
    std::atomic<uint64_t> key{0};
    std::atomic<uint64_t> value{0};
};

inline uint64_t pack(size_t offset, size_t comment_length) {
    return ~((static_cast<uint64_t>(offset) << 6) | comment_length);
}

class Table {
public:
    explicit Table(size_t lines) {
        size_t want = std::max<size_t>(16, lines * 2);
        bits_ = 4;
        while ((size_t{1} << bits_) < want) ++bits_;
        mask_ = (size_t{1} << bits_) - 1;
        // Fresh zero pages: each thread faults in the part it fills.
        void* p = mmap(nullptr, (mask_ + 1) * sizeof(Slot),
                       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) fail("cannot allocate", "the table");
        // Random probes: huge pages spare most of the TLB misses.
        madvise(p, (mask_ + 1) * sizeof(Slot), MADV_HUGEPAGE);
        slots_ = static_cast<Slot*>(p);
    }

    size_t home(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >>
                                   (64 - bits_));
    }

    void prefetch(size_t home) const { __builtin_prefetch(&slots_[home]); }

    template <bool kShared>
    void insert(uint64_t key, uint64_t value, size_t home) {
        constexpr auto relaxed = std::memory_order_relaxed;
        for (size_t i = home;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            uint64_t k = s.key.load(relaxed);
            if (k == 0) {
                if (!kShared) {
                    s.key.store(key, relaxed);
                    s.value.store(value, relaxed);
                    return;
                }
                if (s.key.compare_exchange_strong(k, key, relaxed)) k = key;
            }
            if (k != key) continue;
            uint64_t v = s.value.load(relaxed);
            if (!kShared) {
                if (value > v) s.value.store(value, relaxed);
                return;
            }
            while (value > v &&
                   !s.value.compare_exchange_weak(v, value, relaxed)) {
            }
            return;
        }
    }

    // The packed value of key, or 0.
    uint64_t find(uint64_t key, size_t home) const {
        for (size_t i = home;; i = (i + 1) & mask_) {
            uint64_t k = slots_[i].key.load(std::memory_order_relaxed);
            if (k == key) return slots_[i].value.load(std::memory_order_relaxed);
            if (k == 0) return 0;
        }
    }

private:
    Slot* slots_ = nullptr;
    size_t mask_ = 0;
    unsigned bits_ = 0;
};

template <typename Fn>
void on_threads(unsigned threads, Fn fn) {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(fn, t);
    fn(0u);
    for (auto& th : pool) th.join();
}

// Piece t of n of [begin, end), cut at line starts.
std::pair<const char*, const char*> piece(const char* begin, const char* end,
                                          unsigned t, unsigned n) {
    size_t size = static_cast<size_t>(end - begin);
    return {line_start(begin, end, begin + size / n * t),
            t + 1 == n ? end : line_start(begin, end, begin + size / n * (t + 1))};
}

// Lines are taken a batch at a time: the slots of a whole batch are
// fetched from memory at once instead of one miss after the other.
constexpr size_t kBatch = 16;

template <bool kShared>
void fill(Table& table, const char* scan, const char* from, const char* to) {
    uint64_t keys[kBatch], values[kBatch];
    size_t homes[kBatch];
    for (const char* p = from; p < to;) {
        size_t n = 0;
        while (n < kBatch && p < to) {
            Line line = line_at(p, to);
            p = line.next;
            uint64_t key = take_key(line.text, line.cut);
            if (key == 0) continue;
            size_t length = static_cast<size_t>(line.cut - line.text);
            size_t comment = length > kCommentAt
                                 ? std::min(kCommentMax, length - kCommentAt)
                                 : 0;
            keys[n] = key;
            values[n] = pack(line.text - scan, comment);
            homes[n] = table.home(key);
            table.prefetch(homes[n]);
            ++n;
        }
        for (size_t i = 0; i < n; ++i)
            table.insert<kShared>(keys[i], values[i], homes[i]);
    }
}

// Output bytes, not cleared before they are written (as a vector's are).
struct Buffer {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    ~Buffer() { std::free(data); }
    void reserve(size_t want) {
        if (want <= capacity) return;
        char* p = static_cast<char*>(std::realloc(data, want));
        if (p == nullptr) fail("cannot allocate", "an output buffer");
        data = p;
        capacity = want;
    }
    void release() {
        std::free(data);
        data = nullptr;
        size = capacity = 0;
    }
};

// The merged lines of [from, to), appended to out.
void merge(const Table& table, const char* scan, const char* from,
           const char* to, Buffer& out) {
    Line lines[kBatch];
    uint64_t keys[kBatch], values[kBatch];
    size_t homes[kBatch];
    for (const char* p = from; p < to;) {
        size_t n = 0, most = 0;
        for (; n < kBatch && p < to; ++n) {
            Line& line = lines[n];
            line = line_at(p, to);
            p = line.next;
            most += static_cast<size_t>(line.cut - line.text) + kLongestMerge;
            keys[n] = take_key(line.text, line.cut);
            if (keys[n] != 0) {
                homes[n] = table.home(keys[n]);
                table.prefetch(homes[n]);
            }
        }
        // Then the comments of the batch, from wherever they are in the scan.
        for (size_t i = 0; i < n; ++i) {
            values[i] = keys[i] ? table.find(keys[i], homes[i]) : 0;
            if (values[i] != 0)
                __builtin_prefetch(scan + (~values[i] >> 6) + kCommentAt);
        }
        if (out.size + most > out.capacity)
            out.reserve(std::max(out.capacity * 2, out.size + most));
        char* o = out.data + out.size;
        for (size_t i = 0; i < n; ++i) {
            const Line& line = lines[i];
            size_t length = static_cast<size_t>(line.cut - line.text);
            if (values[i] == 0) {
                std::memcpy(o, line.text, length);
                o += length;
            } else {
                uint64_t packed = ~values[i];
                size_t comment = packed & 63;
                const char* text = scan + (packed >> 6) + kCommentAt;
                size_t head = std::min(length, kCommentAt);
                std::memcpy(o, line.text, head);
                std::memset(o + head, ' ', kCommentAt - head);
                std::memcpy(o + kCommentAt, text, comment);
                o += kCommentAt + comment;
                if (length > kCommentAt + comment) {
                    size_t tail = length - kCommentAt - comment;
                    std::memcpy(o, line.text + kCommentAt + comment, tail);
                    o += tail;
                }
            }
            o[0] = '\r';
            o[1] = '\n';
            o += 2;
        }
        out.size = static_cast<size_t>(o - out.data);
    }
}

void write_all(int fd, const char* data, size_t size, const char* name) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", name);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

unsigned cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 0;
    int first = 1;
    if (argc == 6 && std::strcmp(argv[1], "-t") == 0) {
        threads = static_cast<unsigned>(std::atoi(argv[2]));
        first = 3;
    }
    if (argc - first != 3 || (first == 3 && threads == 0)) {
        std::fprintf(stderr, "usage: peer_hash [-t THREADS] input scan output\n");
        return 2;
    }
    if (threads == 0) threads = cores();
    const char* input_name = argv[first];
    const char* scan_name = argv[first + 1];
    const char* output_name = argv[first + 2];

    Mapped scan = map_file(scan_name);
    Mapped input = map_file(input_name);
    int out_fd = open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0) fail("cannot create", output_name);
    const char* scan_end = scan.data + scan.size;
    const char* input_end = input.data + input.size;

    // The table's size from the scan file's line count.
    std::vector<size_t> counts(threads);
    on_threads(threads, [&](unsigned t) {
        auto [from, to] = piece(scan.data, scan_end, t, threads);
        size_t n = 0;
        for (const char* p = from; p < to; ++n) p = line_at(p, to).next;
        counts[t] = n;
    });
    size_t lines = 0;
    for (size_t n : counts) lines += n;
    Table table(lines);

    if (threads == 1) {
        fill<false>(table, scan.data, scan.data, scan_end);
        // One buffer, reused: a chunk at a time keeps it in the cache.
        Buffer out;
        out.reserve(4 << 20);
        for (const char* p = input.data; p < input_end;) {
            const char* to = line_start(p, input_end,
                                        p + std::min<size_t>(2 << 20, input_end - p));
            out.size = 0;
            merge(table, scan.data, p, to, out);
            write_all(out_fd, out.data, out.size, output_name);
            p = to;
        }
    } else {
        on_threads(threads, [&](unsigned t) {
            auto [from, to] = piece(scan.data, scan_end, t, threads);
            fill<true>(table, scan.data, from, to);
        });
        // A few chunks a thread, so that the writing overlaps the merging.
        unsigned chunks = threads * 4;
        std::vector<Buffer> outs(chunks);
        std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[chunks]);
        for (unsigned c = 0; c < chunks; ++c) done[c].store(false);
        std::atomic<unsigned> next{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (unsigned c; (c = next.fetch_add(1)) < chunks;) {
                    auto [from, to] = piece(input.data, input_end, c, chunks);
                    outs[c].reserve(static_cast<size_t>(to - from) * 5 / 4 + 4096);
                    merge(table, scan.data, from, to, outs[c]);
                    done[c].store(true, std::memory_order_release);
                    done[c].notify_one();
                }
            });
        }
        for (unsigned c = 0; c < chunks; ++c) {
            done[c].wait(false, std::memory_order_acquire);
            write_all(out_fd, outs[c].data, outs[c].size, output_name);
            outs[c].release();
        }
        for (auto& th : pool) th.join();
    }
    if (close(out_fd) != 0) fail("cannot close", output_name);
    return 0;
}
