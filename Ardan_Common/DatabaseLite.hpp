#pragma once

// The memory-mapped record store: an untyped store that hands out mapped
// byte views of one file, and the typed store that lays a header and 1 MiB
// chunks of fixed-size records over it.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_extend.hpp"
#include "kelo_stream.hpp"
#include "kelo_string.hpp"
#include "kelo_thread.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace Ardan {

template <class ITEM>
class DatabaseLite;

// One file reached through mapped views, a few of them kept in a cache. The
// operations take no lock: the typed store holds mMutex around its own.
template <>
class DatabaseLite<void> {
public:
	class Abstract : public Kelo::Interface {
	public:
		virtual void create (const Kelo::String<char, Kelo::ARGC<-2>> &path, const __int64 &size) = 0;
		virtual void create (const int &file, const Kelo::String<char, Kelo::ARGC<-2>> &path, const __int64 &size) = 0;
		virtual void open (const Kelo::String<char, Kelo::ARGC<-2>> &path) = 0;
		virtual void set_cache_size (const __int64 &size) = 0;
		virtual Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> watch (const __int64 &offset, const __int64 &size) = 0;
		virtual void flush () = 0;
		virtual void close () = 0;
		// The length of the open file.
		virtual __int64 length () const = 0;
		// Lengthens the file created for writing; what it holds stays.
		virtual void extend (const __int64 &size) = 0;
	};

	struct Private {
		class Implement;
	};

	// View offsets are multiples of this.
	static constexpr __int64 map_granularity () noexcept {
		return 65536;
	}

	DatabaseLite ();

	// A new file of size bytes, all zero, for reading and writing; an
	// existing one is replaced. No one else may open it meanwhile.
	void create (const Kelo::String<char, Kelo::ARGC<-2>> &path, const __int64 &size) {
		mThis.to ().create (path, size);
	}

	// The same in a file the caller opened for reading and writing (a
	// temporary file it puts in place once the store is complete); the
	// store keeps a descriptor of its own. Failures name path.
	void create (const int &file, const Kelo::String<char, Kelo::ARGC<-2>> &path, const __int64 &size) {
		mThis.to ().create (file, path, size);
	}

	// An existing file for reading (a missing one is created empty, which
	// cannot be mapped). Other readers may open it too, writers may not.
	void open (const Kelo::String<char, Kelo::ARGC<-2>> &path) {
		mThis.to ().open (path);
	}

	// Empties the cache and gives it size slots.
	void set_cache_size (const __int64 &size) {
		mThis.to ().set_cache_size (size);
	}

	// A borrowed view of the file from offset: valid until it leaves the cache.
	Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> watch (const __int64 &offset, const __int64 &size) {
		return mThis.to ().watch (offset, size);
	}

	// Every view unmapped, then the file forced to the disk.
	void flush () {
		mThis.to ().flush ();
	}

	void close () {
		mThis.to ().close ();
	}

	__int64 length () const {
		return mThis.to ().length ();
	}

	void extend (const __int64 &size) {
		mThis.to ().extend (size);
	}

protected:
	Kelo::RecursiveMutex mMutex;
	Kelo::StrongRef<Abstract> mThis;
};

// An array of plain records in one file: a header area of CHUNK_SIZE bytes
// (86 bytes of header, big-endian), then chunks of CHUNK_SIZE bytes, each a
// whole number of records stored as copies of their memory. Every operation
// holds the store's lock.
template <class ITEM>
class DatabaseLite : protected DatabaseLite<void> {
	static_assert (std::is_trivially_copyable_v<ITEM> && std::is_default_constructible_v<ITEM>, "records are stored as copies of their memory");

public:
	template <class T>
	using SIZE_OF_TYPE = Kelo::ARGC<__int64 (sizeof (T))>;

	template <class T>
	using ALIGN_OF_TYPE = Kelo::ARGC<__int64 (alignof (T))>;

	using CHUNK_SIZE = Kelo::ARGC<1048576>;

	static_assert (SIZE_OF_TYPE<ITEM>::compile () <= CHUNK_SIZE::compile () && CHUNK_SIZE::compile () % SIZE_OF_TYPE<ITEM>::compile () == 0, "a chunk holds a whole number of records");

	struct FILE_INFO {
		std::int32_t mEndian;
		__int64 mItemSize;
		__int64 mItemAlign;
		__int64 mItemCount;
		__int64 mChunkItem;
		__int64 mChunkSize;
		__int64 mChunkCount;
	};

	static constexpr std::int32_t endian_marker () noexcept {
		return 0x03020100;
	}

	// Touches no file: link does.
	explicit DatabaseLite (const Kelo::String<char, Kelo::ARGC<-2>> &file_path, const __int64 &cache_size = 1)
		: mFilePath (file_path), mReadOnly (false), mCacheSize (cache_size) {}

	DatabaseLite (const DatabaseLite &) = delete;
	DatabaseLite &operator= (const DatabaseLite &) = delete;

	// open: reads and checks the header of an existing file; create: a new
	// file of one header area. Any other pair leaves the store unlinked. A
	// failed link leaves the store unlinked, its file closed.
	void link (const bool &open, const bool &create) {
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		dynamic_assert (!mFileInfo.exist ());
		if (open == create)
			return;
		linked ([&] () {
			if (open)
				link_open ();
			else
				link_create ();
		});
	}

	// A new store of one header area, as link (false, true) makes it, in
	// a file the caller opened for reading and writing (see create); the
	// caller puts the file in place once write_file_info completed it.
	void link (const int &file) {
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		dynamic_assert (!mFileInfo.exist ());
		linked ([&] () { link_create (file); });
	}

	// count new zero records at the end; the index of the first. The file
	// grows in place by whole chunks, so records set before are kept. Until
	// the next write_file_info the file is a store being written.
	__int64 insert (const __int64 &count) {
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		dynamic_assert (!mReadOnly);
		dynamic_assert (count >= 0);
		FILE_INFO &info = mFileInfo.to ();
		const __int64 ret = info.mItemCount;
		__int64 items = 0;
		const bool r3x = !__builtin_add_overflow (ret, count, &items);
		dynamic_assert (r3x);
		if (count == 0)
			return ret;
		const __int64 chunks = items / info.mChunkItem + (items % info.mChunkItem != 0 ? 1 : 0);
		__int64 length = 0;
		if (chunks > info.mChunkCount) {
			const bool r6x = !__builtin_mul_overflow (info.mChunkSize, chunks, &length) && !__builtin_add_overflow (length, CHUNK_SIZE::compile (), &length);
			dynamic_assert (r6x);
		}
		withdraw_file_info ();
		if (chunks > info.mChunkCount) {
			DatabaseLite<void>::extend (length);
			info.mChunkCount = chunks;
		}
		info.mItemCount = items;
		return ret;
	}

	// Until the next write_file_info the file is a store being written.
	void set (const __int64 &index, const ITEM &item) {
		dynamic_assert (index >= 0);
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		dynamic_assert (index < mFileInfo->mItemCount);
		dynamic_assert (!mReadOnly);
		withdraw_file_info ();
		unsigned char *const record = record_address (index);
		Kelo::BasicProc::mem_copy (record, reinterpret_cast<const unsigned char *> (&item), SIZE_OF_TYPE<ITEM>::compile ());
	}

	ITEM get (const __int64 &index) {
		dynamic_assert (index >= 0);
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		dynamic_assert (index < mFileInfo->mItemCount);
		const unsigned char *const record = record_address (index);
		ITEM ret {};
		Kelo::BasicProc::mem_copy (reinterpret_cast<unsigned char *> (&ret), record, SIZE_OF_TYPE<ITEM>::compile ());
		return ret;
	}

	// Completes the store: the records are forced to the disk, then the
	// header is written and forced after them, its magic last. Until then a
	// reader refuses the file. Nothing when read-only.
	void write_file_info () {
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		if (mReadOnly)
			return;
		write_header (true);
	}

	// The header as it is in memory.
	FILE_INFO file_info () {
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		return mFileInfo.to ();
	}

	bool read_only () {
		Kelo::ScopedGuard<Kelo::RecursiveMutex> guard (mMutex);
		return mReadOnly;
	}

private:
	// The header's length, and the end of the two space items and the magic.
	static constexpr __int64 HEADER_SIZE = 86;
	static constexpr __int64 MAGIC_END = 16;

	static constexpr Kelo::Plain<unsigned char> magic () noexcept {
		using namespace Kelo::Literals;
		return "DatabaseLite"_u8;
	}

	// Runs a link; a failed one names the file and leaves the store
	// unlinked, its file closed.
	template <class LINK>
	void linked (const LINK &link) {
		mViewOffset = -1;
		try {
			try {
				link ();
			} catch (Kelo::Exception &failure) {
				failure.about_file (mFilePath.raw ().self (), 0);
				throw;
			}
		} catch (...) {
			mViewOffset = -1;
			mFileInfo = Kelo::AutoRef<FILE_INFO> ();
			mReadOnly = false;
			mComplete = false;
			DatabaseLite<void>::close ();
			throw;
		}
	}

	// What a file cut short lacks: its length against the one its header
	// gives for chunk_count chunks, or against the header area when not even
	// the header can be read (chunk_count below 0).
	static std::string short_file (const __int64 &length, const __int64 &chunk_count) {
		const std::string bytes = std::to_string (length) + " bytes";
		if (chunk_count < 0)
			return "shorter than its header area: " + bytes + " of " + std::to_string (CHUNK_SIZE::compile ());
		__int64 claimed = 0;
		if (__builtin_mul_overflow (chunk_count, CHUNK_SIZE::compile (), &claimed) || __builtin_add_overflow (claimed, CHUNK_SIZE::compile (), &claimed))
			return "shorter than its header says: " + bytes + " for " + std::to_string (chunk_count) + " chunks";
		return "shorter than its header says: " + bytes + " of " + std::to_string (claimed);
	}

	// The chunk count that the header at the start of a file shorter than
	// the header area gives, -1 when that header is not there whole.
	__int64 claimed_chunks (const __int64 &length) {
		if (length < HEADER_SIZE)
			return -1;
		unsigned char header[HEADER_SIZE] = {};
		{
			const auto view = watch (0, HEADER_SIZE);
			Kelo::BasicProc::mem_copy (header, view.self (), HEADER_SIZE);
		}
		// the cache keeps views by offset: this short one must not stand for the area
		set_cache_size (mCacheSize);
		const auto text = magic ();
		for (__int64 i = 0; i < text.size (); i++)
			if (header[4 + i] != text[i])
				return -1;
		const auto number = [&header] (const __int64 &offset) {
			std::uint64_t ret = 0;
			for (__int64 i = 0; i < 8; i++)
				ret = (ret << 8) | header[offset + i];
			return ret;
		};
		// mChunkSize and mChunkCount
		if (number (64) != std::uint64_t (CHUNK_SIZE::compile ()) || number (74) > std::uint64_t (std::numeric_limits<__int64>::max ()))
			return -1;
		return __int64 (number (74));
	}

	// The header area, read whole; a file too short for it fails naming
	// what it lacks.
	Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> read_header_area () {
		const __int64 length = DatabaseLite<void>::length ();
		const std::string lacking = length < CHUNK_SIZE::compile () ? short_file (length, claimed_chunks (length)) : std::string ();
		try {
			return header_view ();
		} catch (Kelo::Exception &failure) {
			failure.about_file (mFilePath.raw ().self (), lacking);
			throw;
		}
	}

	// The header of mFileInfo; without its magic unless complete, so that a
	// new store stays one being written until its writer completes it.
	void write_header (const bool &complete) {
		const FILE_INFO &info = mFileInfo.to ();
		mViewOffset = -1;
		DatabaseLite<void>::flush ();
		unsigned char header[HEADER_SIZE] = {};
		Kelo::ByteWriter<unsigned char> writer (Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, header, HEADER_SIZE));
		writer.write_space ();
		writer.write_space ();
		const auto text = magic ();
		for (__int64 i = 0; i < text.size (); i++)
			writer.write (text[i]);
		writer.write_space ();
		writer.write (info.mEndian);
		for (const __int64 &i : {info.mItemSize, info.mItemAlign, info.mItemCount, info.mChunkItem, info.mChunkSize, info.mChunkCount}) {
			writer.write_space ();
			writer.write (i);
		}
		writer.write_space ();
		writer.write_space ();
		const auto area = watch (0, CHUNK_SIZE::compile ());
		Kelo::BasicProc::mem_copy (area.self () + MAGIC_END, header + MAGIC_END, HEADER_SIZE - MAGIC_END);
		// A process killed here leaves no magic: the header counts only with it.
		std::atomic_signal_fence (std::memory_order_seq_cst);
		if (complete)
			Kelo::BasicProc::mem_copy (area.self (), header, MAGIC_END);
		DatabaseLite<void>::flush ();
		mComplete = complete;
	}

	// The file becomes a store being written: its header is cleared and
	// forced to the disk before any record changes.
	void withdraw_file_info () {
		if (!mComplete)
			return;
		mViewOffset = -1;
		const auto area = watch (0, CHUNK_SIZE::compile ());
		Kelo::BasicProc::mem_fill (area.self (), HEADER_SIZE, static_cast<unsigned char> (0));
		DatabaseLite<void>::flush ();
		mComplete = false;
	}

	void link_open () {
		DatabaseLite<void>::open (mFilePath);
		set_cache_size (mCacheSize);
		mReadOnly = true;
		mFileInfo = Kelo::AutoRef<FILE_INFO>::make ();
		Kelo::ByteReader<unsigned char> header (read_header_area ());
		header.read (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<3>>>);
		header.read (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<3>>>);
		// The magic is written last: a file without it is a store whose
		// writer has not finished (or was killed).
		const bool complete = !all_zero (header_view (), 4, MAGIC_END);
		dynamic_assert (complete);
		header.read (magic ());
		header.read (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<3>>>);
		header.read (mFileInfo->mEndian);
		const std::int32_t r3x = endian_marker ();
		dynamic_assert (mFileInfo->mEndian == r3x);
		read_number (header, mFileInfo->mItemSize);
		dynamic_assert (mFileInfo->mItemSize == SIZE_OF_TYPE<ITEM>::compile ());
		read_number (header, mFileInfo->mItemAlign);
		dynamic_assert (mFileInfo->mItemAlign == ALIGN_OF_TYPE<ITEM>::compile ());
		read_number (header, mFileInfo->mItemCount);
		dynamic_assert (mFileInfo->mItemCount >= 0);
		read_number (header, mFileInfo->mChunkItem);
		const __int64 r5x = CHUNK_SIZE::compile () / mFileInfo->mItemSize;
		dynamic_assert (mFileInfo->mChunkItem == r5x);
		read_number (header, mFileInfo->mChunkSize);
		dynamic_assert (mFileInfo->mChunkSize == CHUNK_SIZE::compile ());
		read_number (header, mFileInfo->mChunkCount);
		dynamic_assert (mFileInfo->mChunkCount >= 0);
		header.read (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<3>>>);
		header.read (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<3>>>);
		// The header is trusted only as far as the file reaches: the header
		// view was read whole, so the file holds at least the header area.
		const __int64 length = DatabaseLite<void>::length ();
		const __int64 r6x = (length - CHUNK_SIZE::compile ()) / mFileInfo->mChunkSize;
		dynamic_assert_file (mFilePath.raw ().self (), short_file (length, mFileInfo->mChunkCount), mFileInfo->mChunkCount <= r6x);
		const __int64 r7x = mFileInfo->mChunkCount * mFileInfo->mChunkItem;
		dynamic_assert (mFileInfo->mItemCount <= r7x);
	}

	void link_create () {
		DatabaseLite<void>::create (mFilePath, CHUNK_SIZE::compile ());
		start_created ();
	}

	void link_create (const int &file) {
		DatabaseLite<void>::create (file, mFilePath, CHUNK_SIZE::compile ());
		start_created ();
	}

	// The header of no records in a file just created.
	void start_created () {
		set_cache_size (mCacheSize);
		mReadOnly = false;
		mFileInfo = Kelo::AutoRef<FILE_INFO>::make ();
		FILE_INFO &info = mFileInfo.to ();
		info.mEndian = endian_marker ();
		info.mItemSize = SIZE_OF_TYPE<ITEM>::compile ();
		info.mItemAlign = ALIGN_OF_TYPE<ITEM>::compile ();
		info.mItemCount = 0;
		info.mChunkItem = CHUNK_SIZE::compile () / info.mItemSize;
		info.mChunkSize = CHUNK_SIZE::compile ();
		info.mChunkCount = 0;
		write_header (false);
	}

	Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> header_view () {
		const auto view = watch (0, CHUNK_SIZE::compile ());
		return Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, view.self (), view.size ());
	}

	static bool all_zero (const Kelo::Buffer<unsigned char, Kelo::ARGC<-4>> &data, const __int64 &begin, const __int64 &end) {
		for (__int64 i = begin; i < end; i++)
			if (data.get (i) != 0)
				return false;
		return true;
	}

	// A space item, then the number.
	static void read_number (Kelo::ByteReader<unsigned char> &reader, __int64 &number) {
		reader.read (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<3>>>);
		reader.read (number);
	}

	// The record's bytes inside its chunk's view; the whole record must lie
	// in the view. The view of the last watch is the newest cache entry, so
	// it stays mapped until this store's next watch, flush or close.
	unsigned char *record_address (const __int64 &index) {
		const FILE_INFO &info = mFileInfo.to ();
		const __int64 chunk = index / info.mChunkItem;
		const __int64 slot = index % info.mChunkItem;
		const __int64 chunk_offset = CHUNK_SIZE::compile () + chunk * info.mChunkSize;
		if (chunk_offset != mViewOffset) {
			mViewOffset = -1;
			const auto chunk_view = watch (chunk_offset, info.mChunkSize);
			mView = chunk_view.self ();
			mViewSize = chunk_view.size ();
			mViewOffset = chunk_offset;
		}
		const Kelo::Buffer<unsigned char, Kelo::ARGC<-5>> view (Kelo::ARGVAR<Kelo::ARGVP<Kelo::ARGC<0>>>, mView, mViewSize);
		const __int64 item_offset = slot * info.mItemSize;
		(void) view.get (item_offset + info.mItemSize - 1);
		return &view.get (item_offset);
	}

	Kelo::String<char, Kelo::ARGC<-2>> mFilePath;
	bool mReadOnly;
	__int64 mCacheSize;
	Kelo::AutoRef<FILE_INFO> mFileInfo;
	// The file holds the header of all its records (a writer's last
	// write_file_info came after its last change).
	bool mComplete = false;
	// The last chunk view handed out, -1 when none may be used.
	__int64 mViewOffset = -1;
	unsigned char *mView = nullptr;
	__int64 mViewSize = 0;
};

// The point record of the final point cloud as it lies in
// caches/reconstruction/final.bin: 32 bytes, alignment 8, host byte order.
struct FINAL_POINT_CLOUD_PACK {
	__int64 mPanoramaIndex;
	Kelo::Array<float, Kelo::ARGC<3>> mPoint;
	Kelo::Array<float, Kelo::ARGC<3>> mNormal;
};

static_assert (sizeof (FINAL_POINT_CLOUD_PACK) == 32 && alignof (FINAL_POINT_CLOUD_PACK) == 8, "the record file's point layout");

} // namespace Ardan
