// A stand-in for a LIM expanded-memory manager: the functions 40h to 45h with
// their results and statuses. Logical pages of 16384 bytes belong to one
// handle; the page frame has two windows of 16384 bytes, and mapping a page
// into a window makes the window show that page's bytes (no copy is made).
// JEX_EMS sets the total memory (default 32M, at most 65535 pages);
// JEX_EMS=0 means that no manager is installed.
#pragma once

#include <cstdint>

namespace platform::ems {

constexpr const char* size_variable = "JEX_EMS";
constexpr uint64_t default_size = 32 * 1048576;
constexpr uint32_t page_size = 16384;
constexpr uint32_t max_pages = 65535;
constexpr int window_count = 2;

// Statuses as the manager reports them; 0 is success.
namespace status {
constexpr uint8_t ok = 0x00;
constexpr uint8_t software_failure = 0x80;
constexpr uint8_t hardware_failure = 0x81;
constexpr uint8_t invalid_handle = 0x83;
constexpr uint8_t no_free_handle = 0x85;
constexpr uint8_t more_than_total = 0x87;
constexpr uint8_t more_than_free = 0x88;
constexpr uint8_t zero_pages = 0x89;
constexpr uint8_t logical_page_out_of_range = 0x8A;
constexpr uint8_t physical_page_out_of_range = 0x8B;
}  // namespace status

// The frame's windows. Each points into the pages of the page last mapped
// into it; a window that has never been given a page, or whose page was
// released, shows nothing (null).
struct PageFrame {
    uint8_t* window[window_count];
};

// Whether a manager is present; asked before the first call, which must not
// be made when there is none. Calls no function.
bool installed();

uint8_t get_status();                                                        // 40h
uint8_t get_page_frame_address(const PageFrame*& frame);                     // 41h
uint8_t get_unallocated_page_count(uint16_t& free_pages, uint16_t& total_pages);  // 42h
uint8_t allocate_pages(uint16_t count, uint16_t& handle);                    // 43h
uint8_t map_handle_page(uint8_t physical_page, uint16_t logical_page, uint16_t handle);  // 44h
uint8_t deallocate_pages(uint16_t handle);                                   // 45h

// Test hooks. A function made to fail reports a failure from then on, until
// reset().
enum class Function { get_status, get_page_frame_address, allocate_pages };
void make_fail(Function function);

// From the next allocation until reset(): the frame is one fixed area whose
// windows show the pages mapped into them, as on the real machine, so that a
// record read through a window after the window has moved shows the other
// page's bytes, and a window without a page cannot be read at all. Every
// mapping is then a system call; the program itself uses the windows that
// point into the pages.
void use_fixed_frame();

struct CallCounts {
    uint64_t all = 0;  // every function, also when none is installed
    uint64_t map_handle_page = 0;
    uint64_t allocate_pages = 0;
    uint64_t deallocate_pages = 0;
};
const CallCounts& calls();
// Pages held by the handle now.
uint32_t allocated_pages();

// Gives every page back, clears the counts and the failures, and reads
// JEX_EMS again at the next use.
void reset();

}  // namespace platform::ems
