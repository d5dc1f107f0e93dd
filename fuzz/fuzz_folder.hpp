#pragma once

// A folder of the fuzz process's own for the files a target writes, in
// memory where it can be, removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzz_folder {

inline std::string &folder_slot () {
	static std::string ret;
	return ret;
}

inline void remove_own_folder () {
	std::error_code ignored;
	std::filesystem::remove_all (folder_slot (), ignored);
}

// The folder, its name starting with stem, made by the first call; no
// trailing slash.
inline const std::string &own_folder (const char *stem) {
	static const bool made = [stem] () {
		std::string &folder = folder_slot ();
		folder = (::access ("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + std::string (stem) + "_XXXXXX";
		if (::mkdtemp (folder.data ()) == nullptr)
			std::abort ();
		std::atexit (remove_own_folder);
		return true;
	}();
	(void) made;
	return folder_slot ();
}

} // namespace fuzz_folder
