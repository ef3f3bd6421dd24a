// The per-user settings file through which the host's settings form hands
// the strategy its progression: %APPDATA%/Zenwheel_Roulette/form_data.txt,
// a JSON object whose "trio_tempo_prog" names the progression.
// tabletop.settings_file writes the same file for the simulated table.
#pragma once

namespace trio_tempo::settings_file {

inline constexpr const char* user_data_variable = "APPDATA";
inline constexpr const char* user_data_folder = "Zenwheel_Roulette";
inline constexpr const char* file_name = "form_data.txt";
inline constexpr const char* progression_key = "trio_tempo_prog";

}  // namespace trio_tempo::settings_file
