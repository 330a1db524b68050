/*
 * Converts seconds to broken-down UTC with gmtime_r and formats them with strftime, whose returned
 * length sizes the string.
 */
#include "util/utc_stamp.h"

namespace velmor {

std::string utc_stamp(std::time_t t, StampForm form) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  const char* format = form == StampForm::Extended ? "%Y-%m-%dT%H:%M:%SZ" : "%Y%m%dT%H%M%SZ";
  return std::string(text, std::strftime(text, sizeof text, format, &utc));
}

}  // namespace velmor
