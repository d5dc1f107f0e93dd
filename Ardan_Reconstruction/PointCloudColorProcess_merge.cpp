// The colouring's merge: the chunk files that info.json lists joined into
// results/laserData/laser.ply, in list order. Every count read is checked
// against what the files hold before anything is allocated for it.

#include "ColouredPlyRecord.hpp"
#include "PlyReader.hpp"
#include "PointCloudColorProcess.hpp"

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::FileSystemProc;

namespace {

using ColouredPlyRecord::put_float;
using ColouredPlyRecord::RECORD_SIZE;
using NDS_mInfoJson = Implement::NDS_mInfoJson;

// The fewest bytes a row of the nine properties takes in any PLY body: one
// digit and one separator per value of an ASCII body (a binary row takes 27).
constexpr __int64 ROW_SIZE_AT_LEAST = 18;

// The nearest float; beyond the float range an infinity, as the hardware
// rounds, without an undefined conversion.
float narrow (const double &value) noexcept {
	constexpr double limit = double (std::numeric_limits<float>::max ());
	if (value > limit)
		return std::numeric_limits<float>::infinity ();
	if (value < -limit)
		return -std::numeric_limits<float>::infinity ();
	return float (value);
}

__int64 file_size (const Kelo::String<char> &path) {
	std::error_code error;
	const auto size = std::filesystem::file_size (std::filesystem::path (&path.get (0)), error);
	const bool known = !error && size <= std::uintmax_t (std::numeric_limits<__int64>::max ());
	dynamic_assert (known);
	return __int64 (size);
}

using DESCRIPTOR = Kelo::UniqueRef<int>;

// A regular file opened to read, without waiting on anything else.
DESCRIPTOR open_to_read (const Kelo::String<char> &path) {
	return DESCRIPTOR ([&] (int &me) { me = ::open (&path.get (0), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }, [] (int &me) {
		if (me >= 0)
			::close (me);
	});
}

// Where the records start when the file is a regular file in the chunk
// pass's exact layout (its header for count, then the records, nothing
// after); -1 for any other file.
__int64 records_offset (const int &file, const __int64 &count) {
	const Kelo::String<unsigned char, ARGC<-2>> header = Implement::compute_resampling_ply_header (count);
	const __int64 header_size = header.length ();
	struct stat info {};
	if (file < 0 || ::fstat (file, &info) != 0 || !S_ISREG (info.st_mode) || __int64 (info.st_size) != header_size + RECORD_SIZE * count)
		return -1;
	Kelo::Buffer<unsigned char, ARGC<-2>> own (header_size, Kelo::UNWRITTEN ());
	if (!FileSystemProc::read_at (file, own.self (), header_size, 0) || std::memcmp (own.self (), header.raw ().self (), std::size_t (header_size)) != 0)
		return -1;
	return header_size;
}

// The merge's output in memory.
class MemorySink {
public:
	explicit MemorySink (const __int64 &size)
		: mMerged (size, Kelo::UNWRITTEN ()) {}

	void append (const unsigned char *data, const __int64 &size) {
		dynamic_assert (size <= mMerged.size () - mWritten);
		Kelo::BasicProc::copy_bytes (mMerged.self () + mWritten, data, std::size_t (size));
		mWritten += size;
	}

	// size bytes of file from offset; false when the file ends first.
	bool append_file (const int &file, const __int64 &offset, const __int64 &size) {
		dynamic_assert (size <= mMerged.size () - mWritten);
		if (!FileSystemProc::read_at (file, mMerged.self () + mWritten, size, offset))
			return false;
		mWritten += size;
		return true;
	}

	Kelo::Buffer<unsigned char, ARGC<-2>> take () {
		dynamic_assert (mWritten == mMerged.size ());
		return std::move (mMerged);
	}

private:
	Kelo::Buffer<unsigned char, ARGC<-2>> mMerged;
	__int64 mWritten = 0;
};

// The merge's output into an open file, gathered in blocks small enough to
// stay in the core's cache between the reads and the write (the kernel's
// file-to-file copy, and writing from mapped chunk files, are slower here).
// A writer thread writes each full block while the next one is gathered; its
// failure is thrown here at the next hand-over. finish must be called for
// the last block; a sink dropped without it writes no block but the one
// already handed over.
class FileSink {
public:
	explicit FileSink (const int &file)
		: mFile (file), mPending (PENDING_SIZE, Kelo::UNWRITTEN ()), mSpare (PENDING_SIZE, Kelo::UNWRITTEN ()), mWriter ([this] () { write_blocks (); }) {}

	FileSink (const FileSink &) = delete;
	FileSink &operator= (const FileSink &) = delete;

	~FileSink () noexcept {
		{
			const std::lock_guard<std::mutex> guard (mMutex);
			mClosing = true;
		}
		mChanged.notify_all ();
		mWriter.join ();
	}

	void append (const unsigned char *data, const __int64 &size) {
		if (mPendingSize + size > PENDING_SIZE)
			hand_over ();
		if (size >= PENDING_SIZE) {
			wait_written ();
			write_all (mFile, data, size);
			return;
		}
		Kelo::BasicProc::copy_bytes (mPending.self () + mPendingSize, data, std::size_t (size));
		mPendingSize += size;
	}

	// size bytes of file from offset; false when the file ends first.
	bool append_file (const int &file, const __int64 &offset, const __int64 &size) {
		for (__int64 done = 0; done < size;) {
			if (mPendingSize == PENDING_SIZE)
				hand_over ();
			const __int64 part = std::min (size - done, PENDING_SIZE - mPendingSize);
			if (!FileSystemProc::read_at (file, mPending.self () + mPendingSize, part, offset + done))
				return false;
			mPendingSize += part;
			done += part;
		}
		return true;
	}

	// Everything appended is in the file.
	void finish () {
		hand_over ();
		wait_written ();
	}

private:
	static constexpr __int64 PENDING_SIZE = __int64 (1) << 20;

	// A failure carries the reason; the save names the file.
	static void write_all (const int &file, const unsigned char *data, const __int64 &size) {
		const bool written = FileSystemProc::write_to (file, data, size);
		dynamic_assert_file (nullptr, errno, written);
	}

	// Once the writer is idle (its failure thrown here), it takes the
	// gathered block and the spare one is gathered next.
	void hand_over () {
		wait_written ();
		if (mPendingSize == 0)
			return;
		{
			const std::lock_guard<std::mutex> guard (mMutex);
			std::swap (mPending, mSpare);
			mWritingSize = std::exchange (mPendingSize, 0);
		}
		mChanged.notify_all ();
	}

	void wait_written () {
		std::unique_lock<std::mutex> lock (mMutex);
		mChanged.wait (lock, [this] () { return mWritingSize == 0; });
		if (mFailure != nullptr)
			std::rethrow_exception (std::exchange (mFailure, nullptr));
	}

	// The writer thread: each handed block in turn. A failure is kept for
	// wait_written, which throws it before any further block is handed over.
	void write_blocks () noexcept {
		std::unique_lock<std::mutex> lock (mMutex);
		while (true) {
			mChanged.wait (lock, [this] () { return mWritingSize > 0 || mClosing; });
			if (mWritingSize == 0)
				return;
			const unsigned char *const data = mSpare.self ();
			const __int64 size = mWritingSize;
			lock.unlock ();
			std::exception_ptr failure;
			try {
				write_all (mFile, data, size);
			} catch (...) {
				failure = std::current_exception ();
			}
			lock.lock ();
			mFailure = failure;
			mWritingSize = 0;
			mChanged.notify_all ();
		}
	}

	const int mFile;
	Kelo::Buffer<unsigned char, ARGC<-2>> mPending;
	__int64 mPendingSize = 0;
	// The block the writer writes while mWritingSize is above 0.
	Kelo::Buffer<unsigned char, ARGC<-2>> mSpare;
	std::mutex mMutex;
	std::condition_variable mChanged;
	__int64 mWritingSize = 0;
	bool mClosing = false;
	std::exception_ptr mFailure;
	// Last: started once everything it uses is made.
	std::thread mWriter;
};

// The records every listed chunk file of folder holds, after every file was
// found able to hold its count.
__int64 merged_count (const Kelo::String<char> &folder, const Kelo::Buffer<NDS_mInfoJson, ARGC<-2>> &info) {
	__int64 total = 0;
	for (__int64 i = 0; i < info.size (); i++) {
		const NDS_mInfoJson &entry = info[i];
		const Kelo::String<char> r5x = folder + entry.mFile;
		dynamic_assert (FileSystemProc::find_file (r5x));
		dynamic_assert (FileSystemProc::plain_name (entry.mFile));
		const __int64 count = entry.mCount;
		dynamic_assert (count >= 0 && count <= file_size (r5x) / ROW_SIZE_AT_LEAST);
		const bool total_fits = !__builtin_add_overflow (total, count, &total);
		dynamic_assert (total_fits);
	}
	return total;
}

// The rows of a chunk file in any other layout, read property by property,
// as records.
Kelo::Buffer<unsigned char, ARGC<-2>> chunk_records (const Kelo::String<char> &path, const NDS_mInfoJson &entry) {
	auto file = FileSystemProc::load_file (path);
	const PlyReader reader (std::move (file));
	const __int64 vertex = reader.find_element (Kelo::String<char> ("vertex"));
	const __int64 &r6x = vertex;
	dynamic_assert (r6x != -1);
	const __int64 rows = reader.get_element_size (vertex);
	dynamic_assert (rows == entry.mCount);
	__int64 property[9];
	const char *const name[9] = {"x", "y", "z", "nx", "ny", "nz", "red", "green", "blue"};
	for (int k = 0; k < 9; k++)
		property[k] = reader.find_property (vertex, Kelo::String<char> (name[k]));
	// the checks below name each property as their texts read
	const __int64 r8x = property[0];
	const __int64 r9x = property[1];
	const __int64 r10x = property[2];
	const __int64 r11x = property[3];
	const __int64 r12x = property[4];
	const __int64 r13x = property[5];
	const __int64 r14x = property[6];
	const __int64 r15x = property[7];
	const __int64 r16x = property[8];
	dynamic_assert (r8x != -1);
	dynamic_assert (r9x != -1);
	dynamic_assert (r10x != -1);
	dynamic_assert (r11x != -1);
	dynamic_assert (r12x != -1);
	dynamic_assert (r13x != -1);
	dynamic_assert (r14x != -1);
	dynamic_assert (r15x != -1);
	dynamic_assert (r16x != -1);
	Kelo::Buffer<unsigned char, ARGC<-2>> ret (rows * RECORD_SIZE, Kelo::UNWRITTEN ());
	for (__int64 row = 0; row < rows; row++) {
		unsigned char *const out = ret.self () + row * RECORD_SIZE;
		for (int k = 0; k < 6; k++)
			put_float (out + 4 * k, narrow (reader.get_value (vertex, row, property[k])));
		for (int k = 0; k < 3; k++)
			out[24 + k] = (unsigned char) (reader.get_byte (vertex, row, property[6 + k]) & 0xFF);
	}
	return ret;
}

// The merged file into sink: the header for total records, then each listed
// file's records in list order.
template <class SINK>
void merge_into (SINK &sink, const Kelo::String<char> &folder, const Kelo::Buffer<NDS_mInfoJson, ARGC<-2>> &info, const __int64 &total) {
	const Kelo::String<unsigned char, ARGC<-2>> header = Implement::compute_resampling_ply_header (total);
	sink.append (header.raw ().self (), header.length ());
	for (__int64 i = 0; i < info.size (); i++) {
		const NDS_mInfoJson &entry = info[i];
		const Kelo::String<char> path = folder + entry.mFile;
		{
			// A file as the chunk pass writes it has its records copied whole.
			const DESCRIPTOR file = open_to_read (path);
			const __int64 offset = records_offset (file.to (), entry.mCount);
			if (offset >= 0) {
				// a file that shrank meanwhile
				const bool copied = sink.append_file (file.to (), offset, RECORD_SIZE * entry.mCount);
				dynamic_assert_file (&path.get (0), "ended before its records", copied);
				continue;
			}
		}
		const auto records = FileSystemProc::on_file (path, [&] () { return chunk_records (path, entry); });
		sink.append (records.self (), records.size ());
	}
}

// The size of the merged file of total records.
__int64 merged_size (const __int64 &total) {
	const __int64 header_size = Implement::compute_resampling_ply_header (total).length ();
	__int64 ret = 0;
	const bool size_fits = !__builtin_mul_overflow (total, RECORD_SIZE, &ret) && !__builtin_add_overflow (ret, header_size, &ret);
	dynamic_assert (size_fits);
	return ret;
}

} // namespace

Kelo::Buffer<unsigned char, ARGC<-2>> Implement::merge_chunk_files (const Kelo::String<char> &folder, const Kelo::Buffer<NDS_mInfoJson, ARGC<-2>> &info) {
	const __int64 total = merged_count (folder, info);
	MemorySink sink (merged_size (total));
	merge_into (sink, folder, info, total);
	return sink.take ();
}

void Implement::save_merged_chunk_files (const Kelo::String<char> &target, const Kelo::String<char> &folder, const Kelo::Buffer<NDS_mInfoJson, ARGC<-2>> &info) {
	const __int64 total = merged_count (folder, info);
	// the merged size must fit before anything is written
	(void) merged_size (total);
	FileSystemProc::save_file_from (target, [&] (const int &file) {
		FileSink sink (file);
		merge_into (sink, folder, info, total);
		sink.finish ();
	});
}

Implement::CON_mReadInfoJson::CON_mReadInfoJson (Kelo::SyntaxTree &tree) {
	const auto &path = tree.stack (ARGVAR<VAR_mWorkingPath>).mWorkingPath;
	tree.then ([this, &path] () {
		ProcessFrame::log_node ("CON_mReadInfoJson");
		const Kelo::String<char> file = path + Kelo::String<char> ("caches/resampling/info.json");
		mReadInfoJson = Kelo::FileSystemProc::on_file (file, [&] () { return read_info_json (Kelo::FileSystemProc::load_file (file)); });
	});
}

Implement::ACT_mSaveBigFilePLY::ACT_mSaveBigFilePLY (Kelo::SyntaxTree &tree) {
	const auto &path = tree.stack (ARGVAR<VAR_mWorkingPath>).mWorkingPath;
	const auto &info = tree.stack (ARGVAR<CON_mReadInfoJson>).mReadInfoJson;
	tree.then ([&path, &info] () {
		ProcessFrame::log_node ("ACT_mSaveBigFilePLY");
		const Kelo::String<char> target = path + Kelo::String<char> ("results/laserData/laser.ply");
		// A cloud of an earlier run does not outlive a failed merge.
		Kelo::FileSystemProc::erase_file (target);
		// Written whole under a temporary name, then renamed over the target.
		save_merged_chunk_files (target, path + Kelo::String<char> ("caches/resampling/"), info);
	});
}

} // namespace Ardan
