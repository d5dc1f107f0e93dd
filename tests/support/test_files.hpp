#pragma once

// Files for tests: a fresh folder of their own, removed with its content,
// and whole files written and read back byte for byte.
//
//   const kelo_test::TempFolder folder ("kelo_console");
//   kelo_test::write_file (folder.path () / "logs/console.log", "previous\r\n");
//   EXPECT_EQ (kelo_test::read_file (folder.path () / "logs/console.log"), "...");

#include <filesystem>
#include <string>

namespace kelo_test {

// A new folder under the temporary directory, named stem and six random
// characters (mkdtemp), removed with everything below it when the object
// goes. The constructor throws std::runtime_error when no folder can be made.
class TempFolder {
public:
	explicit TempFolder (const char *stem = "kelo_test");
	~TempFolder ();
	TempFolder (const TempFolder &) = delete;
	TempFolder &operator= (const TempFolder &) = delete;

	const std::filesystem::path &path () const noexcept {
		return mPath;
	}

	// The path with a closing '/', for names appended to it as text.
	std::string prefix () const {
		return mPath.string () + "/";
	}

private:
	std::filesystem::path mPath;
};

// What read_file gives for a file it cannot open.
enum class Unreadable { EMPTY, THROWS };

// The whole content of the file. One that cannot be opened reads as empty,
// or with Unreadable::THROWS is a std::runtime_error "cannot open <path>".
std::string read_file (const std::filesystem::path &path, const Unreadable &unreadable = Unreadable::EMPTY);

// Makes the file's folders (a std::filesystem::filesystem_error when it
// cannot), then writes the bytes as the whole file; a failed write is not
// reported.
void write_file (const std::filesystem::path &path, const std::string &bytes);

} // namespace kelo_test
