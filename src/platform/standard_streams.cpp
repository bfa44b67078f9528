#include "platform/standard_streams.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/system_calls.h"

namespace platform::standard_streams {

void open_closed_ones() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys_get_flags(fd) != -1 || errno != EBADF) continue;
        // An open takes the lowest free number: this one, as those below it
        // are open by now.
        const int opened = sys_open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) sys_close(opened);
    }
}

}  // namespace platform::standard_streams
