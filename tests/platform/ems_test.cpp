// The stand-in expanded-memory manager: its size, pages, windows, statuses
// and test hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/ems.h"

namespace {

namespace ems = platform::ems;
namespace status = platform::ems::status;

// Every test starts from the same state: JEX_EMS unset, so 2048 pages, no handle given out and the
// call counts at zero. The manager is shared by the whole process, so TearDown also clears what a
// test set, and nothing passes to whichever test runs next.
class EmsManager : public ::testing::Test {
protected:
    void SetUp() override { use_size(nullptr); }
    void TearDown() override {
        ::unsetenv(ems::size_variable);
        ems::reset();
    }
    // JEX_EMS as given (nullptr: unset), read afresh.
    void use_size(const char* value) {
        if (value == nullptr)
            ::unsetenv(ems::size_variable);
        else
            ::setenv(ems::size_variable, value, 1);
        // Comes after the change to the environment, so that the manager works from the new value
        // and not from the one before.
        ems::reset();
    }
    // Asks the manager itself, so each use counts as a call in calls().all. EXPECT is used because
    // ASSERT cannot stand in a function that returns a value; a failed query shows up as 0 free
    // pages if nothing was stored.
    uint16_t free_pages() {
        uint16_t free = 0, total = 0;
        EXPECT_EQ(ems::get_unallocated_page_count(free, total), status::ok);
        return free;
    }
};

struct SizeCase {
    const char* value;  // nullptr: unset
    bool installed;
    // Not looked at when installed is false.
    uint16_t total_pages;
};

// Found by GoogleTest to name a failing case. The null check keeps a null pointer out of the
// stream and tells an unset variable from an empty one.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << "JEX_EMS=" << (c.value ? c.value : "(unset)"); }

class EmsSize : public EmsManager, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EmsSize, SetsTheTotalPages) {
    const SizeCase& c = GetParam();
    use_size(c.value);
    EXPECT_EQ(ems::installed(), c.installed);
    if (c.installed) {
        uint16_t free = 0, total = 0;
        EXPECT_EQ(ems::get_unallocated_page_count(free, total), status::ok);
        EXPECT_EQ(total, c.total_pages);
        EXPECT_EQ(free, c.total_pages);
    }
    // The page count query is the one call made here, and it is skipped without a manager.
    EXPECT_EQ(ems::calls().all, c.installed ? 1u : 0u);  // installed() is no call
}

// A page is 16K, so 1M gives 64 pages and 40000 bytes give 2, the rest being dropped. 16383 bytes
// are one short of a page: the manager is there but has none, unlike "0". 4000M would be 256000
// pages and is held to 65535, the largest uint16_t.
INSTANTIATE_TEST_SUITE_P(Values, EmsSize,
                         ::testing::Values(SizeCase {nullptr, true, 2048},     // default 32M
                                           SizeCase {"0", false, 0},           // no manager
                                           SizeCase {"0K", false, 0},
                                           SizeCase {"1M", true, 64},
                                           SizeCase {"40000", true, 2},        // whole pages only
                                           SizeCase {"16383", true, 0},
                                           SizeCase {"1048560K", true, 65535},  // the most there can be
                                           SizeCase {"4000M", true, 65535},
                                           SizeCase {"32m", true, 2048},       // not a size: default
                                           SizeCase {"", true, 2048}));

TEST_F(EmsManager, AllocatesPagesUnderOneHandleAndGivesThemBack) {
    uint16_t handle = 0;
    ASSERT_EQ(ems::get_status(), status::ok);
    ASSERT_EQ(ems::allocate_pages(10, handle), status::ok);
    EXPECT_EQ(free_pages(), 2038);
    EXPECT_EQ(ems::allocated_pages(), 10u);
    uint16_t second = 0;
    // Refused for want of a handle, not of pages: 2038 are still free.
    EXPECT_EQ(ems::allocate_pages(1, second), status::no_free_handle);
    EXPECT_EQ(ems::deallocate_pages(handle), status::ok);
    EXPECT_EQ(free_pages(), 2048);
    EXPECT_EQ(ems::deallocate_pages(handle), status::invalid_handle);
    // The refused second release is counted too.
    EXPECT_EQ(ems::calls().deallocate_pages, 2u);
}

TEST_F(EmsManager, RefusesWhatItCannotGive) {
    // 64K is four pages, so 5 is one too many and the valid logical pages are 0 to 3.
    use_size("64K");
    uint16_t handle = 0;
    EXPECT_EQ(ems::allocate_pages(0, handle), status::zero_pages);
    // Asked while the handle is still free, so only the page count can be the reason for the
    // refusal.
    EXPECT_EQ(ems::allocate_pages(5, handle), status::more_than_total);
    ASSERT_EQ(ems::allocate_pages(4, handle), status::ok);
    EXPECT_EQ(ems::map_handle_page(0, 4, handle), status::logical_page_out_of_range);
    // There are two windows, 0 and 1, so 2 is the first number out of range.
    EXPECT_EQ(ems::map_handle_page(2, 0, handle), status::physical_page_out_of_range);
    EXPECT_EQ(ems::map_handle_page(0, 0, static_cast<uint16_t>(handle + 1)), status::invalid_handle);
    EXPECT_EQ(ems::calls().map_handle_page, 3u);
}

TEST_F(EmsManager, WindowsShowThePagesMappedIntoThem) {
    uint16_t handle = 0;
    const ems::PageFrame* frame = nullptr;
    ASSERT_EQ(ems::get_page_frame_address(frame), status::ok);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(ems::allocate_pages(3, handle), status::ok);
    // Write a mark into every page through window 0.
    for (uint16_t page = 0; page < 3; ++page) {
        ASSERT_EQ(ems::map_handle_page(0, page, handle), status::ok);
        // The window pointer is read from the frame again after each mapping, because here mapping
        // changes the pointer. Pages 0, 1 and 2 get 'a', 'b' and 'c'.
        std::memset(frame->window[0], 'a' + page, ems::page_size);
    }
    // Window 1 shows what window 0 wrote, in place.
    ASSERT_EQ(ems::map_handle_page(1, 1, handle), status::ok);
    EXPECT_EQ(frame->window[1][0], 'b');
    EXPECT_EQ(frame->window[1][ems::page_size - 1], 'b');
    ASSERT_EQ(ems::map_handle_page(0, 1, handle), status::ok);
    // The same page in both windows is the same memory, not a copy, so the write below is seen
    // through either.
    EXPECT_EQ(frame->window[0], frame->window[1]);
    frame->window[0][100] = 'X';
    EXPECT_EQ(frame->window[1][100], 'X');
    // Remapping window 0 leaves window 1 alone.
    ASSERT_EQ(ems::map_handle_page(0, 2, handle), status::ok);
    EXPECT_EQ(frame->window[0][0], 'c');
    EXPECT_EQ(frame->window[1][0], 'b');
    // Three mappings in the loop and three after it.
    EXPECT_EQ(ems::calls().map_handle_page, 6u);
    // Released pages are shown by no window.
    ASSERT_EQ(ems::deallocate_pages(handle), status::ok);
    EXPECT_EQ(frame->window[0], nullptr);
    EXPECT_EQ(frame->window[1], nullptr);
}

// The fixed frame of the tests: what a window shows changes under a record
// read through it before, as on the real machine.
TEST_F(EmsManager, FixedFrameShowsWhateverPageIsMappedNow) {
    ems::use_fixed_frame();
    uint16_t handle = 0;
    const ems::PageFrame* frame = nullptr;
    ASSERT_EQ(ems::get_page_frame_address(frame), status::ok);
    ASSERT_EQ(ems::allocate_pages(2, handle), status::ok);
    // Taken once and kept across all the mappings below, which works only with the fixed frame;
    // otherwise a mapping would change frame->window[0] and leave this pointer behind.
    uint8_t* const window0 = frame->window[0];
    ASSERT_EQ(ems::map_handle_page(0, 0, handle), status::ok);
    std::memset(window0, 'a', ems::page_size);
    ASSERT_EQ(ems::map_handle_page(0, 1, handle), status::ok);
    EXPECT_EQ(frame->window[0], window0);  // the frame does not move
    EXPECT_EQ(window0[7], 0);              // a fresh page reads as zero
    std::memset(window0, 'b', ems::page_size);
    ASSERT_EQ(ems::map_handle_page(1, 0, handle), status::ok);
    // Page 0 kept its bytes while no window showed it.
    EXPECT_EQ(frame->window[1][ems::page_size - 1], 'a');
    ASSERT_EQ(ems::map_handle_page(0, 0, handle), status::ok);
    EXPECT_EQ(window0[0], 'a');
    frame->window[1][5] = 'Z';  // both windows show page 0
    EXPECT_EQ(window0[5], 'Z');
    ASSERT_EQ(ems::map_handle_page(0, 1, handle), status::ok);
    // Page 1 still has its own 'b': the 'Z' went to page 0 alone.
    EXPECT_EQ(window0[5], 'b');
    EXPECT_EQ(ems::deallocate_pages(handle), status::ok);
    EXPECT_EQ(ems::allocate_pages(1, handle), status::ok);  // a second run of it
    EXPECT_EQ(ems::map_handle_page(0, 0, handle), status::ok);
    // This byte last showed 'b', so the zero proves that newly allocated pages are cleared even
    // after earlier use.
    EXPECT_EQ(window0[5], 0);
}

TEST_F(EmsManager, FailureHooksReportAFailureUntilReset) {
    uint16_t handle = 0;
    const ems::PageFrame* frame = nullptr;
    ems::make_fail(ems::Function::get_status);
    // Checks only that the call fails, not with which status.
    EXPECT_NE(ems::get_status(), status::ok);
    ems::make_fail(ems::Function::get_page_frame_address);
    EXPECT_NE(ems::get_page_frame_address(frame), status::ok);
    ems::make_fail(ems::Function::allocate_pages);
    EXPECT_NE(ems::allocate_pages(1, handle), status::ok);
    // A failed allocation takes no pages.
    EXPECT_EQ(ems::allocated_pages(), 0u);
    ems::reset();
    EXPECT_EQ(ems::get_status(), status::ok);
    EXPECT_EQ(ems::get_page_frame_address(frame), status::ok);
    EXPECT_EQ(ems::allocate_pages(1, handle), status::ok);
    // Counts just the three calls since reset(); the failed ones before it are gone.
    EXPECT_EQ(ems::calls().all, 3u);
}

TEST_F(EmsManager, ResetGivesEveryPageBack) {
    uint16_t handle = 0;
    ASSERT_EQ(ems::allocate_pages(100, handle), status::ok);
    ems::reset();
    EXPECT_EQ(ems::allocated_pages(), 0u);
    EXPECT_EQ(free_pages(), 2048);
    // The handle was never released, so this success shows that reset() freed it along with the
    // pages.
    EXPECT_EQ(ems::allocate_pages(100, handle), status::ok);
}

}  // namespace
