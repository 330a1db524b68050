#include "app/private/meetings_seed.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "meeting/headings.h"
#include "vault/layout.h"

namespace velmor {

namespace fs = std::filesystem;

const Schema MEETINGS_SCHEMA{
    "Meetings",
    {
        {"Date", PropertyType::Date, {}},
        {"Attendees", PropertyType::Multiselect, {}},
        {"Status", PropertyType::Select, {"Agendada", "Realizada", "Cancelada"}},
        {"Project", PropertyType::Text, {}},
    },
};

const std::string MEETINGS_TEMPLATE = fmt::format(
    "---\n"
    "Status: Agendada\n"
    "---\n"
    "\n"
    "## Pauta\n"
    "\n"
    "- \n"
    "\n"
    "{}\n"
    "\n"
    "- \n"
    "\n"
    "{}\n"
    "\n"
    "- [ ] \n",
    meeting::DECISIONS_HEADING, meeting::ACTION_ITEMS_HEADING);

VaultResult<Ok> seed_meetings_database(const Vault& vault) {
  // Any readable entry, even a plain file or an emptied folder, means the
  // user's vault already has its say; nothing is restored.
  std::error_code ec;
  const fs::file_status st = fs::status(vault.root / DATABASES_DIR / MEETINGS_DIR, ec);
  if (!ec && st.type() != fs::file_type::not_found) return Ok{};

  auto made = vault.create_database(MEETINGS_SCHEMA);
  // Something came to stand there since the look above, most often the seed
  // of another copy of the program starting on the same vault: that entry is
  // left alone like any other.
  if (!made && made.error().kind == VaultError::Kind::AlreadyExists) return Ok{};
  VELMOR_TRY(DatabaseInfo info, std::move(made));
  return write_file_atomic(vault.root / DATABASES_DIR / info.dir / TEMPLATE_FILE,
                           MEETINGS_TEMPLATE);
}

}  // namespace velmor
