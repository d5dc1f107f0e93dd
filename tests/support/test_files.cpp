/*
 * Makes and removes scratch folders and moves whole files through binary streams, which leave
 * bytes such as "\r\n" untranslated.
 */
#include "test_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kelo_test {

TempFolder::TempFolder (const char *stem) {
	std::string folder = (std::filesystem::temp_directory_path () / (std::string (stem) + "_XXXXXX")).string ();
	// mkdtemp replaces the six X in folder's own buffer, so mPath can only be set afterwards.
	if (::mkdtemp (folder.data ()) == nullptr)
		throw std::runtime_error ("mkdtemp " + folder + ": " + std::strerror (errno));
	mPath = folder;
}

TempFolder::~TempFolder () {
	std::error_code ignored;
	// With the error_code a failed removal does not throw, which in a destructor would terminate
	// the program.
	std::filesystem::remove_all (mPath, ignored);
}

std::string read_file (const std::filesystem::path &path, const Unreadable &unreadable) {
	std::ifstream in (path, std::ios::binary);
	if (!in && unreadable == Unreadable::THROWS)
		throw std::runtime_error ("cannot open " + path.string ());
	std::ostringstream content;
	content << in.rdbuf ();
	return content.str ();
}

void write_file (const std::filesystem::path &path, const std::string &bytes) {
	// A bare name such as "a.txt" has no parent folder to create.
	if (path.has_parent_path ())
		std::filesystem::create_directories (path.parent_path ());
	std::ofstream (path, std::ios::binary) << bytes;
}

} // namespace kelo_test
