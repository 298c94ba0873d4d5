/*
 * Breaks Unix seconds into local calendar fields; false if the runtime refuses.
 */
#include <ctime>

#include "platform/clock.h"

namespace wf {

bool LocalCalendarTime(int64_t unixSeconds, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    return ::localtime_s(&out, &t) == 0;
}

}  // namespace wf
