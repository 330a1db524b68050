// A moment written as UTC in ISO 8601, with whole seconds and "Z".
#pragma once

#include <ctime>
#include <string>

namespace velmor {

enum class StampForm {
  Extended,  // "2026-12-17T07:16:05Z" (RFC 3339): the pages' time stamps
  Basic,     // "20261217T071605Z": names of files and folders
};

std::string utc_stamp(std::time_t t, StampForm form);

}  // namespace velmor
