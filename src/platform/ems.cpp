/*
 * Keeps one block of 16384-byte pages and shows parts of it through a frame of two windows. All
 * calls share the single static manager, which takes its size from the environment on first use. A
 * caller allocates once, maps logical pages into windows as it needs them, and deallocates before
 * it can allocate again. By default mapping only moves a pointer; with the fixed frame, the window
 * addresses stay put and the memory behind them is exchanged.
 */
#include "platform/ems.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "platform/env_size.h"
#include "platform/memory_faults.h"

namespace platform::ems {

namespace {

constexpr uint16_t the_handle = 1;

// While the handle is open, the pages are held either by pages or by pages_fd, depending on
// fixed_frame, and page_count is above zero.
struct Manager {
    bool configured = false;
    bool present = false;
    uint32_t total_pages = 0;
    // The pages of the one handle, in one mapping; a window is a pointer
    // into it.
    uint8_t* pages = nullptr;
    uint32_t page_count = 0;
    bool handle_open = false;
    PageFrame frame {{nullptr, nullptr}};
    // The fixed frame of use_fixed_frame(): the pages live in a shared
    // memory object, and a window is that object's page mapped at a fixed
    // place.
    bool fixed_frame = false;
    uint8_t* frame_area = nullptr;
    int pages_fd = -1;
    bool fail_status = false;
    bool fail_frame = false;
    bool fail_allocate = false;
    CallCounts counts;
};

Manager manager;

// Reads the environment only while configured is false, so a changed variable has no effect until
// reset() clears the flag.
Manager& current() {
    if (!manager.configured) {
        manager.configured = true;
        uint64_t size = default_size;
        environment_size(size_variable, size);  // not a size: the default
        manager.present = size != 0;
        // Rounds down to whole pages: the default 33554432 bytes give 2048. A size of 1 to 16383
        // gives a manager that is present but has 0 pages. The cap keeps every count within the 16
        // bits the calls report.
        uint64_t pages = size / page_size;
        manager.total_pages = static_cast<uint32_t>(pages > max_pages ? max_pages : pages);
    }
    return manager;
}

constexpr size_t frame_size = static_cast<size_t>(window_count) * page_size;

// Makes a window of the fixed frame unreadable.
void blank_window(Manager& m, int window) {
    ::mmap(m.frame_area + static_cast<size_t>(window) * page_size, page_size, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

// Also runs when nothing is allocated, as reset() may call it at any time. The unmapping needs
// page_count, so that is cleared afterwards.
void free_pages(Manager& m) {
    if (m.pages != nullptr) ::munmap(m.pages, static_cast<size_t>(m.page_count) * page_size);
    m.pages = nullptr;
    if (m.pages_fd >= 0) {
        ::close(m.pages_fd);
        m.pages_fd = -1;
        // Closing the descriptor does not undo mappings made from it, so each window is blanked or
        // it would go on showing the released page.
        for (int w = 0; w < window_count; ++w) blank_window(m, w);
    }
    m.page_count = 0;
    m.handle_open = false;
    if (!m.fixed_frame) {
        m.frame.window[0] = nullptr;
        m.frame.window[1] = nullptr;
    }
}

// The pages of a fixed frame: an unnamed shared memory object.
bool allocate_shared_pages(Manager& m, uint16_t count) {
    char name[64];
    static unsigned serial = 0;
    // The process id and the serial keep names apart between processes and between allocations,
    // since O_EXCL refuses a name that exists.
    std::snprintf(name, sizeof name, "/jex-ems-%ld-%u", static_cast<long>(::getpid()), serial++);
    int fd = ::shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::shm_unlink(name);
    if (::ftruncate(fd, static_cast<off_t>(count) * page_size) != 0) {
        ::close(fd);
        return false;
    }
    m.pages_fd = fd;
    return true;
}

// A call reaches a manager only when one is installed.
Manager* called() {
    Manager& m = current();
    ++m.counts.all;
    return m.present ? &m : nullptr;
}

}  // namespace

bool installed() { return current().present; }

uint8_t get_status() {
    Manager* m = called();
    if (m == nullptr || m->fail_status) return status::hardware_failure;
    return status::ok;
}

// The caller gets a pointer to the manager's own frame, so later mappings show through it without
// asking again. On failure the caller's pointer is left as it was.
uint8_t get_page_frame_address(const PageFrame*& frame) {
    Manager* m = called();
    if (m == nullptr || m->fail_frame) return status::software_failure;
    frame = &m->frame;
    return status::ok;
}

uint8_t get_unallocated_page_count(uint16_t& free_pages_out, uint16_t& total_pages_out) {
    Manager* m = called();
    if (m == nullptr) return status::software_failure;
    total_pages_out = static_cast<uint16_t>(m->total_pages);
    free_pages_out = static_cast<uint16_t>(m->total_pages - m->page_count);
    return status::ok;
}

uint8_t allocate_pages(uint16_t count, uint16_t& handle) {
    Manager* m = called();
    if (m == nullptr) return status::software_failure;
    ++m->counts.allocate_pages;
    if (m->fail_allocate) return status::software_failure;
    // Checked before the count; a second allocation would overwrite the only record of the first
    // block. The handle is written only on success.
    if (m->handle_open) return status::no_free_handle;
    if (count == 0) return status::zero_pages;
    if (count > m->total_pages) return status::more_than_total;
    // The machine refusing the memory is this manager's lack of free pages.
    if (memory_faults::refused()) return status::more_than_free;
    if (m->fixed_frame) {
        if (!allocate_shared_pages(*m, count)) return status::more_than_free;
    } else {
        void* block = ::mmap(nullptr, static_cast<size_t>(count) * page_size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return status::more_than_free;
        // The load writes the pages one after another on one thread at a
        // time: in the system's big pages it meets a fault every 2 MB, not
        // every 4 KB (a 1M listing's load about 98 ms to 85 ms).
        ::madvise(block, static_cast<size_t>(count) * page_size, MADV_HUGEPAGE);
        m->pages = static_cast<uint8_t*>(block);
    }
    m->page_count = count;
    m->handle_open = true;
    handle = the_handle;
    return status::ok;
}

uint8_t map_handle_page(uint8_t physical_page, uint16_t logical_page, uint16_t handle) {
    Manager* m = called();
    if (m == nullptr) return status::software_failure;
    ++m->counts.map_handle_page;
    // The handle's number is the same for every allocation, so only handle_open tells a released
    // handle from a live one.
    if (!m->handle_open || handle != the_handle) return status::invalid_handle;
    if (physical_page >= window_count) return status::physical_page_out_of_range;
    if (logical_page >= m->page_count) return status::logical_page_out_of_range;
    if (m->fixed_frame) {
        // MAP_FIXED replaces whatever the window showed, at the same address. Logical page 3
        // starts at byte 49152 of the object.
        void* shown = ::mmap(m->frame_area + static_cast<size_t>(physical_page) * page_size, page_size,
                             PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m->pages_fd,
                             static_cast<off_t>(logical_page) * page_size);
        return shown == MAP_FAILED ? status::hardware_failure : status::ok;
    }
    m->frame.window[physical_page] = m->pages + static_cast<size_t>(logical_page) * page_size;
    return status::ok;
}

uint8_t deallocate_pages(uint16_t handle) {
    Manager* m = called();
    if (m == nullptr) return status::software_failure;
    ++m->counts.deallocate_pages;
    if (!m->handle_open || handle != the_handle) return status::invalid_handle;
    free_pages(*m);
    return status::ok;
}

void make_fail(Function function) {
    Manager& m = current();
    switch (function) {
    case Function::get_status: m.fail_status = true; break;
    case Function::get_page_frame_address: m.fail_frame = true; break;
    case Function::allocate_pages: m.fail_allocate = true; break;
    }
}

void use_fixed_frame() {
    Manager& m = current();
    // Pages already allocated lie in a private mapping with no descriptor to map windows from, so
    // the mode cannot change while the handle is open.
    if (m.fixed_frame || m.handle_open) return;
    void* area = ::mmap(nullptr, frame_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return;
    m.fixed_frame = true;
    m.frame_area = static_cast<uint8_t*>(area);
    for (int w = 0; w < window_count; ++w) m.frame.window[w] = m.frame_area + static_cast<size_t>(w) * page_size;
}

// The reference is to the live counts: it follows later calls and reads zero after reset().
const CallCounts& calls() { return current().counts; }

uint32_t allocated_pages() { return current().page_count; }

void reset() {
    // Must come before the frame area is unmapped, because blanking the windows maps memory at
    // addresses inside that area.
    free_pages(manager);
    if (manager.frame_area != nullptr) ::munmap(manager.frame_area, frame_size);
    manager = Manager {};
}

}  // namespace platform::ems
