#include "core/tuning.h"

#include "platform/threads.h"

namespace {

Tuning current;

}  // namespace

const Tuning& tuning() { return current; }

ScopedTuning::ScopedTuning(const Tuning& tuning) : before_(current) {
    current = tuning;
    // The thread count is the platform's to answer.
    platform::threads::set_available(tuning.threads);
}

ScopedTuning::~ScopedTuning() {
    current = before_;
    platform::threads::set_available(before_.threads);
}
