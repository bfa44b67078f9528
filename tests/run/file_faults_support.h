// What the tests of the file layer's faults share: the small run they make
// (two input lines, each matched in a scan file of two), the faults they
// arm, and the errors that end it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/system_calls.h"

namespace file_faults {

inline const std::string scan =
    "ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\n"
    "README            1200 07-04-03  Read this first\n";
inline const std::string input = "ORCHARD  ZIP     48213 03-15-91\nREADME            1200 07-04-03\n";
inline const std::string result =
    "ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\r\n"
    "README            1200 07-04-03  Read this first\r\n";
inline const std::string old_output = "the old output\r\n";
constexpr uid_t nobody = 65534;

// The nth call of a kind from the moment it is armed fails with the errno.
struct Fault {
    platform::faults::Call call;
    uint64_t nth;
    int error_number;
};

// What becomes of the output's file: any, the same file written in place,
// or another file renamed over it.
enum class Inode { any, kept, replaced };

inline const std::string temp_failed = "11: Disk read/write faliure: jextemp.$$$";
inline const std::string output_failed = "11: Disk read/write faliure: out.txt";
inline const std::string not_opened = "6: Cannot create output file: out.txt";
// The line on standard error after an error at the copy, which keeps the result.
inline std::string kept(const std::string& cause) { return "jex: " + cause + "; the result is in jextemp.$$$\n"; }

}  // namespace file_faults
