// The scan-file index: one record per scan line with a filename field, a
// 32-bit reference to each record, and the references in key order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/ems.h"
#include "platform/pages.h"

// A record's slot: 4 bytes of line offset (signed, low byte first), the key
// with its zero byte, and at least one spare byte: field length + 6 bytes.
constexpr size_t slot_key_at = 4;
constexpr int slot_bytes_beyond_field = 6;
inline uint64_t slot_size(int field_length) { return static_cast<uint64_t>(field_length) + slot_bytes_beyond_field; }

// A reference to a record: in conventional memory the slot's byte offset in
// the block; in expanded memory the page (high 16 bits) and the slot's byte
// offset in it (low 16 bits).
using RecordRef = uint32_t;
constexpr int ref_page_shift = 16;
constexpr RecordRef ref_offset_bits = 0xFFFF;
inline uint32_t page_of(RecordRef ref) { return ref >> ref_page_shift; }
inline uint32_t offset_in_page(RecordRef ref) { return ref & ref_offset_bits; }
inline RecordRef expanded_ref(uint32_t page, uint32_t offset) {
    return static_cast<RecordRef>(page << ref_page_shift | offset);
}

// Line offsets are signed 32-bit numbers: a scan file larger than the
// largest of them cannot be indexed (error 1). Its lines then number at most
// as many, and their count fits the 32-bit counters.
constexpr uint64_t max_scan_file_size = INT32_MAX;

struct IndexRecord {
    const uint8_t* slot;

    int32_t line_offset() const {
        return static_cast<int32_t>(static_cast<uint32_t>(slot[0]) | static_cast<uint32_t>(slot[1]) << 8 |
                                    static_cast<uint32_t>(slot[2]) << 16 | static_cast<uint32_t>(slot[3]) << 24);
    }
    const char* key() const { return reinterpret_cast<const char*>(slot + slot_key_at); }
};

// The first eight key bytes as one number, zero after the key's end, so that
// comparing two of them orders keys as comparing the keys does whenever they
// differ.
inline uint64_t key_prefix(const char* key) {
    uint64_t p = 0;
    int i = 0;
    for (; i < 8 && key[i] != '\0'; ++i) p = p << 8 | static_cast<uint8_t>(key[i]);
    return i == 0 ? 0 : p << (8 * (8 - i));
}

// key_prefix of a key followed by at least 8 readable bytes (its zero byte
// among them or after them): one load of eight bytes, cut at the first
// zero.
inline uint64_t key_prefix_of_eight(const char* key) {
    if constexpr (std::endian::native != std::endian::little) {
        return key_prefix(key);
    } else {
        uint64_t v;
        std::memcpy(&v, key, sizeof v);
        // The lowest byte flagged is the first zero byte: a flag above it
        // may be false, one below it never is.
        const uint64_t zero = (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL;
        if (zero != 0) {
            const int kept = __builtin_ctzll(zero) / 8;
            v = kept == 0 ? 0 : v & (~uint64_t {0} >> (64 - 8 * kept));
        }
        return __builtin_bswap64(v);
    }
}

// The key of a record whose key fits its prefix: the prefix's bytes, high
// byte first, up to the first zero; returns its length.
inline size_t key_of_prefix(uint64_t prefix, char* out) {
    size_t n = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((prefix >> shift) & 0xFF);
        if (c == '\0') break;
        out[n++] = c;
    }
    out[n] = '\0';
    return n;
}

// Keys compare as zero-terminated strings of unsigned bytes.
inline int compare_keys(const char* a, const char* b) {
    int r = std::strcmp(a, b);
    return (r > 0) - (r < 0);
}

// Orders two keys by their prefixes first; reads the rest of the keys (from
// their ninth byte) only when the prefixes are equal and not already ended.
template <typename RestA, typename RestB>
inline int compare_prefixed(uint64_t prefix_a, uint64_t prefix_b, RestA rest_a, RestB rest_b) {
    if (prefix_a != prefix_b) return prefix_a < prefix_b ? -1 : 1;
    if ((prefix_a & 0xFF) == 0) return 0;
    return compare_keys(rest_a(), rest_b());
}

// An allocator whose resize leaves the new elements unset: the big arrays of
// the index are filled on several threads right after they are taken, and
// their pages are then first touched (and cleared by the system) there,
// not one after another beforehand. Big arrays are whole pages of their own:
// they go back to the system when freed, and a part already read can go
// back before the rest (give_back_read).
constexpr size_t own_pages_from = 1 << 20;

template <typename T>
struct UnsetAllocator : std::allocator<T> {
    T* allocate(size_t n) {
        if (n * sizeof(T) < own_pages_from) return std::allocator<T>::allocate(n);
        void* run = platform::pages::take(n * sizeof(T));
        if (run == nullptr) throw std::bad_alloc();
        return static_cast<T*>(run);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < own_pages_from)
            std::allocator<T>::deallocate(p, n);
        else
            platform::pages::release(p, n * sizeof(T));
    }
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

// Entries begin .. end - 1 of the array are read for the last time: the
// whole pages among them go back to the system (they read as zeros after).
template <typename T>
void give_back_read(UnsetVector<T>& array, size_t begin, size_t end) {
    if (array.capacity() * sizeof(T) < own_pages_from) return;
    platform::pages::give_back(array.data(), begin * sizeof(T), end * sizeof(T));
}

// Gives a run of whole pages back to the system.
struct PagesRelease {
    size_t bytes = 0;
    void operator()(uint8_t* run) const { platform::pages::release(run, bytes); }
};

struct ScanIndex {
    // Entry k designates the k-th record loaded; after the sort, the records
    // in ascending key order.
    UnsetVector<RecordRef> record_refs;
    // Conventional storage: all slots in one block of pages of its own; a
    // reference is the slot's byte offset in it.
    std::unique_ptr<uint8_t[], PagesRelease> records_block;
    uint64_t records_block_size = 0;
    // Whether anything reads the records after the sort. When nothing does
    // (keys that fit a prefix, merged in groups), the sort gives the block's
    // pages back as it takes its items from them, and the block with them;
    // in expanded memory it gives the pages back before it takes its items
    // from the load's notes.
    bool records_after_sort = true;
    // True once the records are in expanded-memory pages, for the rest of
    // the run; a reference is then the page (high 16 bits) and the slot's
    // byte offset in it (low 16 bits).
    bool ems_in_use = false;
    // Expanded-memory state: the handle that holds every page (and whether
    // it is still held, so that the pages are given back once), the frame,
    // and the logical page that each window shows (-1: none known).
    uint16_t ems_handle = 0;
    bool ems_handle_held = false;
    const platform::ems::PageFrame* page_frame = nullptr;
    int32_t window_page[platform::ems::window_count] = {-1, -1};
    // Expanded memory: each record's key prefix and line offset, by load
    // index, noted as the load makes its slot. The sort takes its items from
    // them on every thread, where the pages could only be read through the
    // windows one at a time; it gives them back as it goes.
    UnsetVector<uint64_t> loaded_prefixes;
    UnsetVector<uint32_t> loaded_offsets;
    // The key prefixes of the sorted records, for the search: it compares
    // these first and reads a record only when they are equal. The first
    // probes of every search go to the few records at the top of the halving
    // (search_tree, in the order the search meets them: the children of
    // position p at 2p + 1 and 2p + 2), which stay in the cache; the last
    // probes fall within a few neighbouring entries of sorted_prefixes.
    std::vector<uint64_t> search_tree;
    UnsetVector<uint64_t> sorted_prefixes;
    // The sorted records' line offsets, beside their prefixes: with keys
    // that fit a prefix the main loop then reads neither the references nor
    // the records (nor the expanded-memory windows).
    UnsetVector<uint32_t> sorted_offsets;

    // A record in conventional storage; read-only, so any thread may.
    IndexRecord conventional_record(RecordRef ref) const { return IndexRecord {records_block.get() + ref}; }
};
