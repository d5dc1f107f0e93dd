#pragma once

// Project folders on disk for the process and host tests.

#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace reconstruction_test {

using kelo_test::read_file;
using kelo_test::TempFolder;
using kelo_test::write_file;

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
