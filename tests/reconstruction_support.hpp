#pragma once

// Project folders on disk for the process and host tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace reconstruction_test {

// A fresh folder under the temporary directory, removed with its content.
class TempFolder {
public:
	explicit TempFolder (const char *stem = "ardan_test") {
		std::string folder = (std::filesystem::temp_directory_path () / (std::string (stem) + "_XXXXXX")).string ();
		if (::mkdtemp (folder.data ()) != nullptr)
			mPath = folder;
	}

	TempFolder (const TempFolder &) = delete;
	TempFolder &operator= (const TempFolder &) = delete;

	~TempFolder () {
		std::error_code ignored;
		if (!mPath.empty ())
			std::filesystem::remove_all (mPath, ignored);
	}

	const std::filesystem::path &path () const noexcept {
		return mPath;
	}

private:
	std::filesystem::path mPath;
};

inline void write_file (const std::filesystem::path &path, const std::string &text) {
	std::filesystem::create_directories (path.parent_path ());
	std::ofstream (path, std::ios::binary) << text;
}

inline std::string read_file (const std::filesystem::path &path) {
	std::ifstream in (path, std::ios::binary);
	std::ostringstream content;
	content << in.rdbuf ();
	return content.str ();
}

// Every file and folder below root with the file sizes, in a fixed order:
// equal listings mean nothing was written.
inline std::vector<std::string> tree_listing (const std::filesystem::path &root) {
	std::vector<std::string> ret;
	for (const auto &i : std::filesystem::recursive_directory_iterator (root)) {
		std::string entry = std::filesystem::relative (i.path (), root).string ();
		if (i.is_regular_file ())
			entry += " " + std::to_string (i.file_size ());
		ret.push_back (entry);
	}
	std::sort (ret.begin (), ret.end ());
	return ret;
}

// The lines of a console log without their "[HH:MM:SS]" stamps and CR LF.
inline std::vector<std::string> log_lines (const std::string &log) {
	std::vector<std::string> ret;
	std::istringstream stream (log);
	for (std::string line; std::getline (stream, line);) {
		if (!line.empty () && line.back () == '\r')
			line.pop_back ();
		ret.push_back (line.size () >= 10 && line[0] == '[' && line[9] == ']' ? line.substr (10) : line);
	}
	return ret;
}

} // namespace reconstruction_test
