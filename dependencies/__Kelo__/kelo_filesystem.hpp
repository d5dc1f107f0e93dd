#pragma once

// Whole-file load and save, folders, links and moves, paths and their pieces,
// queries about the running process, and the open stream for growing files.

#include "kelo_array.hpp"
#include "kelo_extend.hpp"
#include "kelo_string.hpp"

namespace Kelo {

class FileSystemProc {
public:
	// Files and buffers must be strictly smaller.
	static constexpr __int64 load_file_size () noexcept {
		return 4294967294LL;
	}

	// The whole regular file; anything else (a pipe, a folder) fails
	// without waiting.
	static Buffer<unsigned char, ARGC<-2>> load_file (const String<char> &path);

	// Runs read () for the file at path: a failure inside that names no file
	// names this one, so a document that cannot be parsed is reported like
	// a file that cannot be opened.
	template <class READ>
	static decltype (auto) on_file (const String<char> &path, READ &&read) {
		try {
			return read ();
		} catch (Exception &e) {
			e.about_file (path.empty () ? "" : path.raw ().self (), 0);
			throw;
		}
	}

	// Written to a temporary file in the same folder, then renamed over the
	// target: a failed save leaves the old content in place, and a crash
	// leaves no temporary file for long (the next save in the folder removes
	// those of processes that are gone).
	static void save_file (const String<char> &path, const Buffer<unsigned char, ARGC<-4>> &data);

	// Saved like save_file, of what fill (file) writes into the temporary
	// file's open descriptor, from its start (open for reading and writing,
	// so fill may also map it). fill runs again, into a fresh file, when the
	// first kind of temporary file cannot be named.
	static void save_file_from (const String<char> &path, const Function<void (const int &)> &fill);

	// size bytes of an open file from offset into data; false when the file
	// ends first or a read fails.
	static bool read_at (const int &file, unsigned char *data, const __int64 &size, const __int64 &offset) noexcept;

	// All size bytes of data to an open file; false when a write fails.
	static bool write_to (const int &file, const unsigned char *data, const __int64 &size) noexcept;

	// The path names an existing regular file.
	static bool find_file (const String<char> &path);

	// Why find_file (path) is false: the operating system's reason, or what
	// else is there.
	static std::string why_not_a_file (const String<char> &path);

	static void erase_file (const String<char> &path);

	// Both paths reach the same regular file.
	static bool identical_file (const String<char> &a, const String<char> &b);

	// A hard link; never replaces an existing file.
	static void link_file (const String<char> &link, const String<char> &existing);

	// A rename that never replaces an existing target.
	static void move_file (const String<char> &from, const String<char> &to);

	// Creates every missing folder of the path.
	static void build_directory (const String<char> &path);

	static Deque<String<char>, ARGC<-2>> decouple_path_name (const String<char> &path);

	// The lexically normalised folder path, ending with "/".
	static String<char> absolute_path (const String<char> &path);

	static String<char> file_name (const String<char> &path);

	static String<char> parent_path (const String<char> &path);

	// A name taken from input that may become one path component: not empty,
	// no "/", not "." or "..".
	static bool plain_name (const String<char> &name);

	// The positions of the components that survive "." and "..".
	static Deque<__int64, ARGC<-2>> fold_path_name (const Deque<String<char>, ARGC<-2>> &components);
};

class RuntimeProc {
public:
	// Folder of the executable of the host process, ending with "/".
	static const String<char> &module_directory ();

	// The current directory, ending with "/".
	static String<char> working_directory ();

	// Resident bytes of the process; 0 when unknown.
	static __int64 working_set_size () noexcept;

	// Hardware threads this process may run on; 0 when unknown.
	static __int64 thread_concurrency () noexcept;
};

// A file opened twice: read from its start and appended at its end. Created
// when missing, never truncated; a symbolic link or anything but a regular
// file in its place fails.
class StreamLoader {
public:
	class Abstract : public Interface {
	public:
		virtual void read (const Buffer<unsigned char, ARGC<-5>> &data) = 0;
		virtual void write (const Buffer<unsigned char, ARGC<-4>> &data) = 0;
		virtual void flush () = 0;
	};

	struct Private {
		class Implement;
	};

	StreamLoader () = delete;

	explicit StreamLoader (const String<char> &path);

	// Fills the whole view; bytes past the end of the file read as 0.
	void read (const Buffer<unsigned char, ARGC<-5>> &data) {
		mThis.to ().read (data);
	}

	// Appends the whole view or fails.
	void write (const Buffer<unsigned char, ARGC<-4>> &data) {
		mThis.to ().write (data);
	}

	// Forces the appended bytes to the disk.
	void flush () {
		mThis.to ().flush ();
	}

private:
	StrongRef<Abstract> mThis;
};

} // namespace Kelo
