// The untyped record store on POSIX: open(2) with flock(2) for the sharing
// rules, posix_fallocate(3) for the length, mmap(2) views for a writer and
// pread(2) copies for a reader.
#include "DatabaseLite.hpp"
#include "kelo_filesystem.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace Ardan {

using Kelo::ARGC;

namespace {

// An owned file descriptor: "null" while it holds no open file.
struct FILE_PACK {
	int mFile = -1;

	bool operator== (std::nullptr_t) const noexcept {
		return mFile < 0;
	}
};

void close_handle (FILE_PACK &me) noexcept {
	if (me.mFile >= 0)
		::close (me.mFile);
	me.mFile = -1;
}

int open_retry (const char *path, const int &flags) noexcept {
	while (true) {
		const int ret = ::open (path, flags | O_CLOEXEC | O_NONBLOCK, 0644);
		if (ret >= 0 || errno != EINTR)
			return ret;
	}
}

int lock_retry (const int &file, const int &operation) noexcept {
	while (true) {
		const int ret = ::flock (file, operation | LOCK_NB);
		if (ret == 0 || errno != EINTR)
			return ret;
	}
}

// A descriptor on a regular file, locked exclusively for a writer and shared
// for a reader, so that a writer keeps everyone out and readers keep writers
// out. A writer's file is emptied only once it holds the lock; a link in its
// place is refused, never followed. A failure names the file and why.
Kelo::UniqueRef<FILE_PACK> open_file (const char *path, const bool &writer) {
	return Kelo::UniqueRef<FILE_PACK> (
		[&] (FILE_PACK &me) {
			me.mFile = open_retry (path, writer ? O_RDWR | O_CREAT | O_NOFOLLOW : O_RDONLY | O_CREAT);
			int error = errno;
			const char *refusal = nullptr;
			struct stat status {};
			if (me.mFile >= 0 && ::fstat (me.mFile, &status) != 0) {
				error = errno;
				close_handle (me);
			} else if (me.mFile >= 0 && !S_ISREG (status.st_mode)) {
				refusal = S_ISDIR (status.st_mode) ? "is a folder, not a file" : "not a regular file";
				close_handle (me);
			} else if (me.mFile >= 0 && lock_retry (me.mFile, writer ? LOCK_EX : LOCK_SH) != 0) {
				refusal = "held by another store";
				close_handle (me);
			} else if (me.mFile >= 0 && writer && ::ftruncate (me.mFile, 0) != 0) {
				error = errno;
				close_handle (me);
			}
			if (refusal != nullptr)
				dynamic_assert_file (path, refusal, me != nullptr);
			dynamic_assert_file (path, error, me != nullptr);
		},
		[] (FILE_PACK &me) { close_handle (me); });
}

// A writer's own descriptor on a file its caller opened (a temporary file
// that only this store writes), emptied.
Kelo::UniqueRef<FILE_PACK> adopt_file (const int &file, const char *path) {
	return Kelo::UniqueRef<FILE_PACK> (
		[&] (FILE_PACK &me) {
			me.mFile = file >= 0 ? ::fcntl (file, F_DUPFD_CLOEXEC, 0) : -1;
			int error = file >= 0 ? errno : EBADF;
			struct stat status {};
			if (me.mFile >= 0 && (::fstat (me.mFile, &status) != 0 || !S_ISREG (status.st_mode) || ::ftruncate (me.mFile, 0) != 0)) {
				error = S_ISREG (status.st_mode) ? errno : EINVAL;
				close_handle (me);
			}
			dynamic_assert_file (path, error, me != nullptr);
		},
		[] (FILE_PACK &me) { close_handle (me); });
}

// The mapping: a second descriptor on the file, from which the views are
// mapped, and the length it may map. Length 0 cannot be mapped; a writer's
// length is allocated on the disk, so that a write through a view never
// meets a full disk (a disk without the room fails here, naming the file).
struct MAPPING_PACK {
	int mFile = -1;
	__int64 mSize = 0;

	bool operator== (std::nullptr_t) const noexcept {
		return mFile < 0;
	}
};

Kelo::UniqueRef<MAPPING_PACK> open_mapping (const FILE_PACK &file, const __int64 &size, const bool &writer, const char *path) {
	return Kelo::UniqueRef<MAPPING_PACK> (
		[&] (MAPPING_PACK &me) {
			int error = 0;
			if (size > 0 && writer)
				error = ::posix_fallocate (file.mFile, 0, off_t (size));
			if (size > 0 && error == 0) {
				me.mFile = ::fcntl (file.mFile, F_DUPFD_CLOEXEC, 0);
				error = errno;
			}
			me.mSize = size;
			if (size <= 0)
				dynamic_assert_file (path, "an empty file cannot be mapped", me != nullptr);
			dynamic_assert_file (path, error, me != nullptr);
		},
		[] (MAPPING_PACK &me) {
			if (me.mFile >= 0)
				::close (me.mFile);
			me.mFile = -1;
		});
}

} // namespace

class DatabaseLite<void>::Private::Implement final : public DatabaseLite<void>::Abstract {
public:
	static constexpr std::uint32_t MAP_READ = 4;
	static constexpr std::uint32_t MAP_WRITE = 2;

	struct CACHE {
		__int64 mOffset;
		Kelo::UniqueRef<Kelo::Buffer<unsigned char, ARGC<-5>>> mView;
	};

	void create (const Kelo::String<char, ARGC<-2>> &path, const __int64 &size) override {
		const char *const path_text = &path.get (0);
		mPath = path_text;
		mFile = open_file (path_text, true);
		map_created (size);
	}

	void create (const int &file, const Kelo::String<char, ARGC<-2>> &path, const __int64 &size) override {
		const char *const path_text = &path.get (0);
		mPath = path_text;
		mFile = adopt_file (file, path_text);
		map_created (size);
	}

	void open (const Kelo::String<char, ARGC<-2>> &path) override {
		const char *const path_text = &path.get (0);
		mPath = path_text;
		mFile = open_file (path_text, false);
		struct stat status {};
		mFileSize = ::fstat (mFile.to ().mFile, &status) == 0 ? __int64 (status.st_size) : -1;
		dynamic_assert (mFileSize >= 0);
		mMapping = open_mapping (mFile.to (), mFileSize, false, mPath.c_str ());
		mMapAccess = MAP_READ;
		set_cache_size (1);
	}

	// Fresh tables built first; the old views go with the old list.
	void set_cache_size (const __int64 &size) override {
		Kelo::Set<__int64, ARGC<-2>> cache_set (size);
		Kelo::List<CACHE, ARGC<-2>> cache_list (size);
		mCacheSet = std::move (cache_set);
		mCacheList = std::move (cache_list);
	}

	Kelo::Buffer<unsigned char, ARGC<-5>> watch (const __int64 &offset, const __int64 &size) override {
		__int64 ix = mCacheSet.find (offset);
		if (ix == Kelo::VAR_NONE) {
			if (mCacheList.length () == mCacheList.size ()) {
				const __int64 oldest = mCacheList.head ();
				mCacheSet.remove (mCacheSet.find (mCacheList[oldest].mOffset));
				mCacheList.take ();
			}
			// Mapped before it is entered: a failed mapping leaves no entry.
			auto fresh_view = map_view (offset, size);
			ix = mCacheList.add (CACHE {offset, std::move (fresh_view)});
			mCacheSet.add (offset, ix);
		} else {
			ix = mCacheSet.mapped (ix);
		}
		const __int64 newest = mCacheList.tail ();
		if (ix != newest)
			mCacheList.exchange (ix, newest);
		const auto &view = mCacheList[ix].mView.to ();
		return Kelo::Buffer<unsigned char, ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<ARGC<0>>>, view.self (), view.size ());
	}

	void flush () override {
		if (!mFile.exist ())
			return;
		mCacheSet.clear ();
		mCacheList.clear ();
		if ((mMapAccess & MAP_WRITE) == 0)
			return;
		const int r1x = ::fsync (mFile.to ().mFile);
		dynamic_assert_file (mPath.c_str (), errno, r1x == 0);
	}

	void close () override {
		flush ();
		mMapping = Kelo::UniqueRef<MAPPING_PACK> ();
		mFile = Kelo::UniqueRef<FILE_PACK> ();
	}

	__int64 length () const override {
		return mFileSize;
	}

	// A new mapping of the longer file; the new bytes read as zero and the
	// cached views stay valid.
	void extend (const __int64 &size) override {
		(void) mMapping.to ();
		dynamic_assert ((mMapAccess & MAP_WRITE) != 0);
		dynamic_assert (size >= mFileSize);
		if (size == mFileSize)
			return;
		mMapping = open_mapping (mFile.to (), size, true, mPath.c_str ());
		mFileSize = size;
	}

private:
	// The length and mapping of a file just created for writing.
	void map_created (const __int64 &size) {
		mFileSize = size;
		dynamic_assert (mFileSize >= 0);
		mMapping = open_mapping (mFile.to (), mFileSize, true, mPath.c_str ());
		mMapAccess = MAP_READ | MAP_WRITE;
		set_cache_size (1);
	}

	// Only whole ranges of the file at a multiple of the granularity. A
	// writer's views are mapped: its length is allocated on the disk, so no
	// access can fault. A reader's views are copies read from the file:
	// another program may cut the file short under a reader, and a mapping
	// would then fault on access; a short read fails here instead.
	Kelo::UniqueRef<Kelo::Buffer<unsigned char, ARGC<-5>>> map_view (const __int64 &offset, const __int64 &size) {
		const MAPPING_PACK &mapping = mMapping.to ();
		__int64 end = 0;
		const bool in_range = offset >= 0 && offset % map_granularity () == 0 && size > 0 && !__builtin_add_overflow (offset, size, &end) && end <= mapping.mSize;
		if ((mMapAccess & MAP_WRITE) == 0)
			return read_view (mapping.mFile, in_range ? offset : -1, size);
		return Kelo::UniqueRef<Kelo::Buffer<unsigned char, ARGC<-5>>> (
			[&] (Kelo::Buffer<unsigned char, ARGC<-5>> &me) {
				void *pages = nullptr;
				if (in_range) {
					pages = ::mmap (nullptr, std::size_t (size), PROT_READ | PROT_WRITE, MAP_SHARED, mapping.mFile, off_t (offset));
					if (pages == MAP_FAILED)
						pages = nullptr;
				}
				void *const &r2x = pages;
				dynamic_assert (r2x != nullptr);
				me = Kelo::Buffer<unsigned char, ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<ARGC<0>>>, static_cast<unsigned char *> (pages), size);
			},
			[] (Kelo::Buffer<unsigned char, ARGC<-5>> &me) {
				// The pages are the file's own: unmapping loses nothing, and
				// the store's flush forces them to the disk.
				::msync (me.self (), std::size_t (me.size ()), MS_ASYNC);
				::munmap (me.self (), std::size_t (me.size ()));
			});
	}

	// size bytes of the file from offset (-1: a range outside the file), read
	// whole into a block of their own.
	static Kelo::UniqueRef<Kelo::Buffer<unsigned char, ARGC<-5>>> read_view (const int &file, const __int64 &offset, const __int64 &size) {
		return Kelo::UniqueRef<Kelo::Buffer<unsigned char, ARGC<-5>>> (
			[&] (Kelo::Buffer<unsigned char, ARGC<-5>> &me) {
				unsigned char *bytes = nullptr;
				if (offset >= 0) {
					auto block = Kelo::GlobalHeap::alloc (Kelo::ARGVAR<Kelo::TEMP<unsigned char>>, size);
					if (Kelo::FileSystemProc::read_at (file, block.to ()->self (), size, offset))
						bytes = block.take ()->self ();
				}
				unsigned char *const &r2x = bytes;
				dynamic_assert (r2x != nullptr);
				me = Kelo::Buffer<unsigned char, ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<ARGC<0>>>, bytes, size);
			},
			[] (Kelo::Buffer<unsigned char, ARGC<-5>> &me) {
				Kelo::GlobalHeap::free (reinterpret_cast<Kelo::TEMP<unsigned char> *> (me.self ()));
			});
	}

	// the file's path as it was given, for failures
	std::string mPath;
	Kelo::UniqueRef<FILE_PACK> mFile;
	__int64 mFileSize = 0;
	std::uint32_t mMapAccess = 0;
	Kelo::UniqueRef<MAPPING_PACK> mMapping;
	Kelo::Set<__int64, ARGC<-2>> mCacheSet;
	Kelo::List<CACHE, ARGC<-2>> mCacheList;
};

DatabaseLite<void>::DatabaseLite () {
	auto implement = Kelo::StrongRef<Private::Implement>::make ();
	mThis = implement.recast<Abstract> ();
}

} // namespace Ardan
