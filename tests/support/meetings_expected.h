// The meetings database as a schema value and as the exact `_schema.yaml` text.
#pragma once

#include <string_view>

#include "vault/schema.h"

namespace velmor::test {

inline const Schema MEETINGS{
    "Meetings",
    {
        {"Date", PropertyType::Date, {}},
        {"Attendees", PropertyType::Multiselect, {}},
        {"Status", PropertyType::Select, {"Agendada", "Realizada", "Cancelada"}},
        {"Project", PropertyType::Text, {}},
    },
};

inline constexpr std::string_view MEETINGS_YAML =
    "name: Meetings\n"
    "properties:\n"
    "- name: Date\n"
    "  type: date\n"
    "- name: Attendees\n"
    "  type: multiselect\n"
    "- name: Status\n"
    "  type: select\n"
    "  options:\n"
    "  - Agendada\n"
    "  - Realizada\n"
    "  - Cancelada\n"
    "- name: Project\n"
    "  type: text\n";

}  // namespace velmor::test
