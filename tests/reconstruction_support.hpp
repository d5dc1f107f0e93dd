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
		std::string rax = (std::filesystem::temp_directory_path () / (std::string (stem) + "_XXXXXX")).string ();
		if (::mkdtemp (rax.data ()) != nullptr)
			mPath = rax;
	}

	TempFolder (const TempFolder &) = delete;
	TempFolder &operator= (const TempFolder &) = delete;

	~TempFolder () {
		std::error_code r1x;
		if (!mPath.empty ())
			std::filesystem::remove_all (mPath, r1x);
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
	std::ifstream r1x (path, std::ios::binary);
	std::ostringstream r2x;
	r2x << r1x.rdbuf ();
	return r2x.str ();
}

// Every file and folder below root with the file sizes, in a fixed order:
// equal listings mean nothing was written.
inline std::vector<std::string> tree_listing (const std::filesystem::path &root) {
	std::vector<std::string> ret;
	for (const auto &i : std::filesystem::recursive_directory_iterator (root)) {
		std::string rax = std::filesystem::relative (i.path (), root).string ();
		if (i.is_regular_file ())
			rax += " " + std::to_string (i.file_size ());
		ret.push_back (rax);
	}
	std::sort (ret.begin (), ret.end ());
	return ret;
}

// The lines of a console log without their "[HH:MM:SS]" stamps and CR LF.
inline std::vector<std::string> log_lines (const std::string &log) {
	std::vector<std::string> ret;
	std::istringstream r1x (log);
	for (std::string rax; std::getline (r1x, rax);) {
		if (!rax.empty () && rax.back () == '\r')
			rax.pop_back ();
		ret.push_back (rax.size () >= 10 && rax[0] == '[' && rax[9] == ']' ? rax.substr (10) : rax);
	}
	return ret;
}

} // namespace reconstruction_test
