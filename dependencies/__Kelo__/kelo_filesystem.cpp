// File operations, process queries and the stream loader on POSIX.
#include "kelo_filesystem.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <string>
#include <thread>

namespace Kelo {

namespace {

// An owned file descriptor: "null" while it holds no open file.
struct FILE_PACK {
	int mFile = -1;

	bool operator== (std::nullptr_t) const noexcept {
		return mFile < 0;
	}
};

// One system call moves at most this much; larger transfers loop.
constexpr std::size_t IO_CHUNK = std::size_t (1) << 30;

const char *text_of (const String<char> &path) {
	if (path.empty ())
		return "";
	return path.raw ().self ();
}

__int64 text_length (const String<char> &path) {
	return path.empty () ? 0 : path.length ();
}

void close_handle (FILE_PACK &me) noexcept {
	if (me.mFile >= 0)
		::close (me.mFile);
	me.mFile = -1;
}

int open_retry (const char *path, const int &flags, const mode_t &mode) noexcept {
	while (true) {
		const int ret = ::open (path, flags | O_CLOEXEC, mode);
		if (ret >= 0 || errno != EINTR)
			return ret;
	}
}

// A descriptor on a regular file, or a failure that names the file and
// why; never blocks on a pipe.
UniqueRef<FILE_PACK> open_file (const char *path, const int &flags, const mode_t &mode = 0) {
	return UniqueRef<FILE_PACK> (
		[&] (FILE_PACK &me) {
			me.mFile = open_retry (path, flags | O_NONBLOCK, mode);
			int error = errno;
			const char *refusal = nullptr;
			struct stat info {};
			if (me.mFile >= 0 && ::fstat (me.mFile, &info) != 0) {
				error = errno;
				close_handle (me);
			} else if (me.mFile >= 0 && !S_ISREG (info.st_mode)) {
				refusal = S_ISDIR (info.st_mode) ? "is a folder, not a file" : "not a regular file";
				close_handle (me);
			}
			if (refusal != nullptr)
				dynamic_assert_file (path, refusal, me != nullptr);
			dynamic_assert_file (path, error, me != nullptr);
		},
		[] (FILE_PACK &me) { close_handle (me); });
}

// errno of the last write_all of this thread that failed; a save reads it
// when its fill fails without naming a reason.
thread_local int last_write_error = 0;

// Bytes read until size or the end of the file; -1 when a call fails.
__int64 read_all (const int &file, unsigned char *data, const __int64 &size) noexcept {
	__int64 ret = 0;
	while (ret < size) {
		const std::size_t chunk = std::min (std::size_t (size - ret), IO_CHUNK);
		const ssize_t got = ::read (file, data + ret, chunk);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		if (got == 0)
			break;
		ret += __int64 (got);
	}
	return ret;
}

// Bytes written; fewer than size when a call fails.
__int64 write_all (const int &file, const unsigned char *data, const __int64 &size) noexcept {
	__int64 ret = 0;
	while (ret < size) {
		const std::size_t chunk = std::min (std::size_t (size - ret), IO_CHUNK);
		const ssize_t got = ::write (file, data + ret, chunk);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			last_write_error = errno;
			break;
		}
		if (got == 0) {
			last_write_error = ENOSPC;
			break;
		}
		ret += __int64 (got);
	}
	return ret;
}

__int64 last_separator (const char *text, const __int64 &len) noexcept {
	for (__int64 i = len - 1; i >= 0; i--)
		if (text[i] == '/')
			return i;
	return VAR_NONE;
}

// The current directory as the platform gives it (no separator added).
String<char> current_directory () {
	std::string buffer (1024, '\0');
	while (true) {
		if (::getcwd (buffer.data (), buffer.size ()) != nullptr)
			break;
		const bool r1x = errno == ERANGE && buffer.size () < (std::size_t (1) << 20);
		dynamic_assert (r1x);
		buffer.resize (buffer.size () * 2);
	}
	return String<char> (static_cast<const char *> (buffer.c_str ()));
}

String<char> with_separator (String<char> text) {
	const __int64 length = text_length (text);
	if (length == 0 || text.get (length - 1) != '/')
		text += Plain<char> ("/");
	return text;
}

bool is_dot_component (const String<char> &text) {
	return text == "." || text == "..";
}

// A save writes ".kelo-<pid>-<n>.tmp" beside its target and renames it
// over the target. Where the file system allows, the file has no name while
// it is written and gets this one just before the rename, so that a crash
// leaves nothing behind.
std::string temporary_name (const std::string &folder) {
	static std::atomic<std::uint64_t> counter {0};
	return folder + ".kelo-" + std::to_string (::getpid ()) + "-" + std::to_string (counter.fetch_add (1)) + ".tmp";
}

// The process id in a temporary name of a save; 0 for any other name.
pid_t temporary_owner (const char *name) noexcept {
	static constexpr char PREFIX[] = ".kelo-";
	if (std::strncmp (name, PREFIX, sizeof (PREFIX) - 1) != 0)
		return 0;
	const char *i = name + sizeof (PREFIX) - 1;
	long long owner = 0;
	const char *const digits = i;
	while (*i >= '0' && *i <= '9' && i - digits < 10)
		owner = owner * 10 + (*i++ - '0');
	if (i == digits || *i++ != '-' || owner > 0x7FFFFFFF)
		return 0;
	const char *const counter = i;
	while (*i >= '0' && *i <= '9')
		i++;
	if (i == counter || std::strcmp (i, ".tmp") != 0)
		return 0;
	return pid_t (owner);
}

// Removes the temporary files that saves of processes which no longer run
// left in the folder (a crash between naming and renaming, or a file system
// without unnamed files).
void remove_stale_temporaries (const std::string &folder) noexcept {
	const int listing = open_retry (folder.empty () ? "." : folder.c_str (), O_RDONLY | O_DIRECTORY, 0);
	if (listing < 0)
		return;
	DIR *const entries = ::fdopendir (listing);
	if (entries == nullptr) {
		::close (listing);
		return;
	}
	const int saved_errno = errno;
	const pid_t self = ::getpid ();
	while (const dirent *const entry = ::readdir (entries)) {
		const pid_t owner = temporary_owner (entry->d_name);
		if (owner <= 0 || owner == self)
			continue;
		if (::kill (owner, 0) == 0 || errno != ESRCH)
			continue;
		(void) ::unlinkat (::dirfd (entries), entry->d_name, 0);
	}
	::closedir (entries);
	errno = saved_errno;
}

// A file without a name in the folder, open for reading and writing (a
// fill may map it); -1 where the file system has none.
int open_unnamed (const std::string &folder) noexcept {
	return open_retry (folder.empty () ? "." : folder.c_str (), O_TMPFILE | O_RDWR, 0666);
}

// Gives the unnamed file a fresh temporary name; false when it cannot.
bool name_unnamed (const int &file, const std::string &folder, std::string &temp) {
	const std::string link_source = "/proc/self/fd/" + std::to_string (file);
	for (int i = 0; i < 64; i++) {
		temp = temporary_name (folder);
		if (::linkat (AT_FDCWD, link_source.c_str (), AT_FDCWD, temp.c_str (), AT_SYMLINK_FOLLOW) == 0)
			return true;
		if (errno == EEXIST)
			continue;
		// No /proc: the descriptor itself, where the process may link it.
		if (::linkat (file, "", AT_FDCWD, temp.c_str (), AT_EMPTY_PATH) == 0)
			return true;
		if (errno != EEXIST)
			break;
	}
	temp.clear ();
	return false;
}

// A fresh named file beside the target; one taken by another writer is skipped.
int open_named (const std::string &folder, std::string &temp) {
	for (int i = 0; i < 64; i++) {
		temp = temporary_name (folder);
		const int ret = open_retry (temp.c_str (), O_RDWR | O_CREAT | O_EXCL, 0666);
		if (ret >= 0 || errno != EEXIST) {
			if (ret < 0)
				temp.clear ();
			return ret;
		}
	}
	temp.clear ();
	return -1;
}

// Writes the data to a fresh file in the folder and renames it over the
// target, so a failed save leaves the old content in place. An unnamed
// file that cannot be made or named returns false and changes nothing.
bool write_and_rename (const std::string &folder, const char *target, const Function<void (const int &)> &fill, const bool &unnamed) {
	std::string temp;
	const int opened = unnamed ? open_unnamed (folder) : open_named (folder, temp);
	const int open_error = errno;
	if (unnamed && opened < 0)
		return false;
	UniqueRef<FILE_PACK> handle (
		[&] (FILE_PACK &me) {
			me.mFile = opened;
			dynamic_assert_file (target, open_error, me != nullptr);
		},
		[] (FILE_PACK &me) { close_handle (me); });
	try {
		const int file = handle.to ().mFile;
		last_write_error = 0;
		try {
			fill.invoke (file);
		} catch (Exception &e) {
			e.about_file (target, last_write_error);
			throw;
		}
		struct stat info {};
		if (::stat (target, &info) == 0 && S_ISREG (info.st_mode))
			::fchmod (file, info.st_mode & 07777);
		const bool r4x = ::fdatasync (file) == 0;
		dynamic_assert_file (target, errno, r4x);
		if (unnamed && !name_unnamed (file, folder, temp))
			return false;
		handle = UniqueRef<FILE_PACK> ();
		const bool r5x = ::rename (temp.c_str (), target) == 0;
		dynamic_assert_file (target, errno, r5x);
	} catch (...) {
		handle = UniqueRef<FILE_PACK> ();
		if (!temp.empty ())
			::unlink (temp.c_str ());
		throw;
	}
	return true;
}

} // namespace

Buffer<unsigned char, ARGC<-2>> FileSystemProc::load_file (const String<char> &path) {
	const char *const name = text_of (path);
	const auto handle = open_file (name, O_RDONLY);
	const int file = handle.to ().mFile;
	struct stat info {};
	const __int64 size = ::fstat (file, &info) == 0 ? __int64 (info.st_size) : -1;
	const __int64 &r2x = size;
	dynamic_assert_file (name, r2x < 0 ? errno : EFBIG, r2x >= 0 && r2x < load_file_size ());
	// Every byte is read over before it is used: no zero fill first.
	Buffer<unsigned char, ARGC<-2>> ret (size, UNWRITTEN ());
	if (size == 0)
		return ret;
	const __int64 bytes_read = read_all (file, ret.self (), size);
	const bool r3x = bytes_read >= 0;
	dynamic_assert_file (name, errno, r3x);
	// A file that shrank while it was read.
	const auto LENGTH = [] (const Buffer<unsigned char, ARGC<-2>> &buffer) { return buffer.size (); };
	const Buffer<unsigned char, ARGC<-2>> &rax = ret;
	const __int64 &r8x = bytes_read;
	dynamic_assert_file (name, "shrank while it was read", LENGTH (rax) == r8x);
	return ret;
}

void FileSystemProc::save_file (const String<char> &path, const Buffer<unsigned char, ARGC<-4>> &data) {
	dynamic_assert (data.size () < load_file_size ());
	save_file_from (path, [&data, &path] (const int &file) {
		const bool r3x = write_all (file, data.self (), data.size ()) == data.size ();
		dynamic_assert_file (text_of (path), last_write_error, r3x);
	});
}

void FileSystemProc::save_file_from (const String<char> &path, const Function<void (const int &)> &fill) {
	const char *const target = text_of (path);
	const __int64 separator = last_separator (target, text_length (path));
	const std::string folder (target, std::size_t (separator + 1));
	remove_stale_temporaries (folder);
	if (!write_and_rename (folder, target, fill, true))
		write_and_rename (folder, target, fill, false);
}

bool FileSystemProc::read_at (const int &file, unsigned char *data, const __int64 &size, const __int64 &offset) noexcept {
	__int64 done = 0;
	while (done < size) {
		const ssize_t got = ::pread (file, data + done, std::min (std::size_t (size - done), IO_CHUNK), off_t (offset + done));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return false;
		done += __int64 (got);
	}
	return true;
}

bool FileSystemProc::write_to (const int &file, const unsigned char *data, const __int64 &size) noexcept {
	return write_all (file, data, size) == size;
}

bool FileSystemProc::find_file (const String<char> &path) {
	struct stat info {};
	if (::stat (text_of (path), &info) != 0)
		return false;
	return S_ISREG (info.st_mode);
}

std::string FileSystemProc::why_not_a_file (const String<char> &path) {
	struct stat info {};
	if (::stat (text_of (path), &info) != 0)
		return std::generic_category ().message (errno);
	return S_ISDIR (info.st_mode) ? "is a folder, not a file" : "not a regular file";
}

void FileSystemProc::erase_file (const String<char> &path) {
	::unlink (text_of (path));
}

bool FileSystemProc::identical_file (const String<char> &a, const String<char> &b) {
	struct stat info_a {};
	if (::stat (text_of (a), &info_a) != 0 || !S_ISREG (info_a.st_mode) || info_a.st_nlink == 0)
		return false;
	struct stat info_b {};
	if (::stat (text_of (b), &info_b) != 0 || !S_ISREG (info_b.st_mode) || info_b.st_nlink == 0)
		return false;
	return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

void FileSystemProc::link_file (const String<char> &link, const String<char> &existing) {
	const bool r1x = find_file (link);
	dynamic_assert_file (text_of (link), EEXIST, !r1x);
	// link(2) never replaces; a name taken by anything else stays as it is.
	(void) ::link (text_of (existing), text_of (link));
}

void FileSystemProc::move_file (const String<char> &from, const String<char> &to) {
	const bool r1x = find_file (to);
	dynamic_assert_file (text_of (to), EEXIST, !r1x);
	const char *const source = text_of (from);
	const char *const target = text_of (to);
	if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
		return;
	// A file system without the flag: a second name, then the old one goes.
	if (errno == EINVAL || errno == ENOSYS) {
		if (::link (source, target) == 0)
			::unlink (source);
	}
}

void FileSystemProc::build_directory (const String<char> &path) {
	struct stat info {};
	if (::stat (text_of (path), &info) == 0 && S_ISDIR (info.st_mode))
		return;
	const auto absolute = absolute_path (path);
	const auto components = decouple_path_name (absolute);
	const auto &r2x = components;
	dynamic_assert (r2x.length () >= 1);
	String<char> built (1023);
	// The normalised path decides: a relative path with a leading dot
	// component has become rooted.
	if (text_of (absolute)[0] == '/')
		built += Plain<char> ("/");
	bool first = true;
	for (const auto &i : components) {
		if (!first)
			built += Plain<char> ("/");
		first = false;
		built += i;
		(void) ::mkdir (text_of (built), 0777);
	}
}

Deque<String<char>, ARGC<-2>> FileSystemProc::decouple_path_name (const String<char> &path) {
	Deque<String<char>, ARGC<-2>> ret;
	if (path.empty ())
		return ret;
	const char *const text = text_of (path);
	const __int64 len = text_length (path);
	__int64 ix = text[0] == '/' ? 1 : 0;
	while (true) {
		__int64 iy = ix;
		while (iy < len && text[iy] != '/')
			iy++;
		// Repeated separators name no component: "a//b" is "a/b".
		if (iy > ix)
			ret.add (path.segment (ix, iy - 1));
		if (iy >= len)
			break;
		ix = iy + 1;
	}
	return ret;
}

bool FileSystemProc::plain_name (const String<char> &name) {
	if (name.empty () || is_dot_component (name))
		return false;
	return std::memchr (text_of (name), '/', std::size_t (text_length (name))) == nullptr;
}

Deque<__int64, ARGC<-2>> FileSystemProc::fold_path_name (const Deque<String<char>, ARGC<-2>> &components) {
	Deque<__int64, ARGC<-2>> ret;
	const __int64 count = components.length ();
	for (__int64 i = 0; i < count; i++) {
		const auto &name = components.get (components.find_pos (i));
		if (name == ".")
			continue;
		if (name == ".." && !ret.empty ()) {
			const auto &previous = components.get (components.find_pos (ret.get (ret.tail ())));
			if (previous == "..")
				ret.add (i);
			else
				ret.pop ();
			continue;
		}
		ret.add (i);
	}
	return ret;
}

String<char> FileSystemProc::absolute_path (const String<char> &path) {
	String<char> ret (1023);
	auto parts = decouple_path_name (path);
	if (text_of (path)[0] == '/') {
		ret += Plain<char> ("/");
	} else if (!parts.empty () && is_dot_component (parts.get (parts.head ()))) {
		const auto current = with_separator (current_directory ());
		auto rooted = decouple_path_name (current);
		for (auto &i : parts)
			rooted.add (std::move (i));
		parts = std::move (rooted);
		if (text_of (current)[0] == '/')
			ret += Plain<char> ("/");
	}
	const auto kept = fold_path_name (parts);
	bool first = true;
	for (const auto &i : kept) {
		if (!first)
			ret += Plain<char> ("/");
		first = false;
		ret += parts.get (parts.find_pos (i));
	}
	const __int64 length = text_length (ret);
	if (length > 0 && ret.get (length - 1) != '/')
		ret += Plain<char> ("/");
	return ret;
}

String<char> FileSystemProc::file_name (const String<char> &path) {
	const __int64 len = text_length (path);
	const __int64 separator = last_separator (text_of (path), len);
	return path.segment (separator + 1, len - 1);
}

String<char> FileSystemProc::parent_path (const String<char> &path) {
	const __int64 separator = last_separator (text_of (path), text_length (path));
	if (separator <= 0)
		return String<char> ();
	return path.segment (0, separator - 1);
}

const String<char> &RuntimeProc::module_directory () {
	static const String<char> mDirectory = [] () {
		std::string buffer (1024, '\0');
		while (true) {
			const ssize_t length = ::readlink ("/proc/self/exe", buffer.data (), buffer.size ());
			const ssize_t &r1x = length;
			dynamic_assert (r1x > 0);
			if (std::size_t (length) < buffer.size ()) {
				buffer.resize (std::size_t (length));
				break;
			}
			const bool r2x = buffer.size () < (std::size_t (1) << 20);
			dynamic_assert (r2x);
			buffer.resize (buffer.size () * 2);
		}
		const String<char> executable (static_cast<const char *> (buffer.c_str ()));
		return with_separator (FileSystemProc::parent_path (executable));
	}();
	return mDirectory;
}

String<char> RuntimeProc::working_directory () {
	return with_separator (current_directory ());
}

__int64 RuntimeProc::working_set_size () noexcept {
	__int64 ret = 0;
	try {
		const UniqueRef<FILE_PACK> handle (
			[] (FILE_PACK &me) { me.mFile = open_retry ("/proc/self/statm", O_RDONLY, 0); },
			[] (FILE_PACK &me) { close_handle (me); });
		if (handle.to () == nullptr)
			return 0;
		char text[128] = {};
		const __int64 got = read_all (handle.to ().mFile, reinterpret_cast<unsigned char *> (text), __int64 (sizeof (text) - 1));
		long long size = 0;
		long long resident = 0;
		if (got <= 0 || std::sscanf (text, "%lld %lld", &size, &resident) != 2)
			return 0;
		const long page = ::sysconf (_SC_PAGESIZE);
		if (resident < 0 || page <= 0 || __builtin_mul_overflow (resident, (long long) page, &ret))
			return 0;
	} catch (...) {
		return 0;
	}
	return ret;
}

__int64 RuntimeProc::thread_concurrency () noexcept {
	// The CPUs this process may run on, for sets of any size.
	for (std::size_t count = CPU_SETSIZE; count <= (std::size_t (1) << 16); count *= 2) {
		cpu_set_t *const mask = CPU_ALLOC (count);
		if (mask == nullptr)
			break;
		const std::size_t bytes = CPU_ALLOC_SIZE (count);
		CPU_ZERO_S (bytes, mask);
		if (::sched_getaffinity (0, bytes, mask) == 0) {
			const int cpus = CPU_COUNT_S (bytes, mask);
			CPU_FREE (mask);
			if (cpus > 0)
				return __int64 (cpus);
			break;
		}
		const int error = errno;
		CPU_FREE (mask);
		if (error != EINVAL)
			break;
	}
	return __int64 (std::thread::hardware_concurrency ());
}

class StreamLoader::Private::Implement final : public StreamLoader::Abstract {
public:
	// A link in place of the file is refused, not followed: the stream
	// writes only where its path says.
	explicit Implement (const String<char> &path)
		: mPath (text_of (path)), mReadHandle (), mWriteHandle (open_file (mPath.c_str (), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0666)) {
		mReadHandle = open_file (mPath.c_str (), O_RDONLY | O_CREAT | O_NOFOLLOW, 0666);
	}

	void read (const Buffer<unsigned char, ARGC<-5>> &data) override {
		dynamic_assert (data.size () < load_file_size ());
		__int64 bytes_read = read_all (mReadHandle.to ().mFile, data.self (), data.size ());
		if (bytes_read < 0)
			bytes_read = 0;
		const __int64 &r2x = bytes_read;
		dynamic_assert (r2x >= 0 && r2x < load_file_size ());
		if (bytes_read < data.size ())
			std::memset (data.self () + bytes_read, 0, std::size_t (data.size () - bytes_read));
	}

	void write (const Buffer<unsigned char, ARGC<-4>> &data) override {
		dynamic_assert (data.size () < load_file_size ());
		const __int64 r2x = write_all (mWriteHandle.to ().mFile, data.self (), data.size ());
		dynamic_assert_file (mPath.c_str (), last_write_error, r2x == data.size ());
	}

	void flush () override {
		(void) ::fsync (mWriteHandle.to ().mFile);
	}

private:
	static constexpr __int64 load_file_size () noexcept {
		return FileSystemProc::load_file_size ();
	}

	std::string mPath;
	// Closed in reverse: the append handle first, then the read handle.
	UniqueRef<FILE_PACK> mReadHandle;
	UniqueRef<FILE_PACK> mWriteHandle;
};

StreamLoader::StreamLoader (const String<char> &path) {
	auto object = StrongRef<Private::Implement>::make (path);
	mThis = object.recast<Abstract> ();
}

} // namespace Kelo
