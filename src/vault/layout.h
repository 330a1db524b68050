// The names of the vault's layout, each written once: where pages and
// databases live, a database's own files, where recordings wait and where
// the meetings and their audio are kept.
#pragma once

#include <string_view>

namespace velmor {

// Top-level folders of the vault.
inline constexpr std::string_view PAGES_DIR = "pages";
inline constexpr std::string_view DATABASES_DIR = "databases";
// A database folder's schema and the template its new rows start from.
inline constexpr std::string_view SCHEMA_FILE = "_schema.yaml";
inline constexpr std::string_view TEMPLATE_FILE = "_template.md";
// The folder of a database that holds its rows' audio.
inline constexpr std::string_view AUDIO_DIR = "_audio";
// The hidden folder where each recording writes its WAV files.
inline constexpr std::string_view RECORDINGS_DIR = ".tmp-rec";
// The meetings database's folder under DATABASES_DIR.
inline constexpr std::string_view MEETINGS_DIR = "meetings";

}  // namespace velmor
