// A module built like the host's plug-ins, with its own copy of the library:
// reaches the process-wide services through the registry.
#include "kelo_debugger.hpp"

extern "C" {

KELO_EXPORT void *kelo_module_console () {
	return &Kelo::Singleton<Kelo::ConsoleService>::instance ();
}

KELO_EXPORT void *kelo_module_random () {
	return &Kelo::Singleton<Kelo::RandomService>::instance ();
}

KELO_EXPORT void *kelo_module_engine () {
	return &Kelo::GlobalStaticEngine::static_unique ();
}

KELO_EXPORT void kelo_module_info (const char *text) {
	Kelo::Singleton<Kelo::ConsoleService>::instance ().info (Kelo::String<char> (text));
}

KELO_EXPORT void kelo_module_set_log_folder (const char *folder) {
	Kelo::Singleton<Kelo::ConsoleService>::instance ().set_log_folder (Kelo::String<char> (folder));
}
}
