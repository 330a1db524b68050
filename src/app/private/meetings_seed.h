// The "Meetings" database that every vault gets at start-up.
#pragma once
#ifndef VELMOR_APP_INTERNALS
#error "app/private/ belongs to the app module: include app/startup.h"
#endif

#include <string>

#include "vault/vault.h"

namespace velmor {

// Date (date), Attendees (multiselect), Status (select: Agendada, Realizada,
// Cancelada), Project (text).
extern const Schema MEETINGS_SCHEMA;

// The meetings database's `_template.md`: Status "Agendada" and three
// sections, the last two under the headings that meeting notes fill in.
extern const std::string MEETINGS_TEMPLATE;

// Creates "databases/meetings" with its schema and template when nothing is
// at that path; an existing entry, whatever it holds, is left alone, also one
// that appears between the look and the creation (another program seeding the
// same vault).
VaultResult<Ok> seed_meetings_database(const Vault& vault);

}  // namespace velmor
