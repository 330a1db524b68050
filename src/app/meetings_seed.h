// The "Meetings" database that every vault gets at start-up.
#pragma once

#include <string_view>

#include "vault/vault.h"

namespace velmor {

// Date (date), Attendees (multiselect), Status (select: Agendada, Realizada,
// Cancelada), Project (text).
extern const Schema MEETINGS_SCHEMA;

// The meetings database's `_template.md`: Status "Agendada" and three sections.
inline constexpr std::string_view MEETINGS_TEMPLATE =
    "---\n"
    "Status: Agendada\n"
    "---\n"
    "\n"
    "## Pauta\n"
    "\n"
    "- \n"
    "\n"
    "## Decisões\n"
    "\n"
    "- \n"
    "\n"
    "## Action items\n"
    "\n"
    "- [ ] \n";

// Creates "databases/meetings" with its schema and template when nothing is
// at that path; an existing entry, whatever it holds, is left alone.
VaultResult<Ok> seed_meetings_database(const Vault& vault);

}  // namespace velmor
