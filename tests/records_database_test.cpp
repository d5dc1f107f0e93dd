// The memory-mapped record store and the point-cloud record file.
#include "DatabaseLite.hpp"

#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Kelo::ARGC;
using Ardan::DatabaseLite;
using POINT = Ardan::FINAL_POINT_CLOUD_PACK;
using STORE = DatabaseLite<POINT>;
using Bytes = std::vector<unsigned char>;

// The place in the sources where a failed check must sit, compared along with its condition.
// Checks made in other code, such as the header's stream, are expected with their own path or with
// none.
constexpr const char *kPath = "Ardan_Common/DatabaseLite";
// The size of the header area and also of one chunk, so chunk c of a record file begins at (c + 1)
// * MiB.
constexpr __int64 MiB = 1048576;

// GoogleTest makes a new fixture for each test, and with it a new folder, so the tests can all use
// the name final.bin without meeting each other's files.
class RecordStore : public ::testing::Test {
protected:
	std::string path (const char *name = "final.bin") const {
		return (mFolder.path () / name).string ();
	}

	static Kelo::String<char> text (const std::string &s) {
		return Kelo::String<char> (s.c_str ());
	}

	static Bytes load (const std::string &p) {
		const std::string bytes = kelo_test::read_file (p);
		return Bytes (bytes.begin (), bytes.end ());
	}

	// Replaces the whole file, length included. The stream closes on return, so a store opened
	// next sees all the bytes.
	static void save (const std::string &p, const Bytes &data) {
		std::ofstream out (p, std::ios::binary | std::ios::trunc);
		out.write (reinterpret_cast<const char *> (data.data ()), std::streamsize (data.size ()));
	}

	static __int64 file_size (const std::string &p) {
		return __int64 (std::filesystem::file_size (p));
	}

	// The record for index i, computable again at any time for comparison. Record 2 has panorama
	// index 15, point (2, 2.25, 2.5) and normal (-2, -2.5, -3). The panorama index is at least 1
	// for the indices used, so no written record looks like an unset slot of zeros.
	static POINT point (const __int64 &i) {
		POINT ret {};
		ret.mPanoramaIndex = i * 7 + 1;
		for (int k = 0; k < 3; k++) {
			ret.mPoint[k] = float (i) + 0.25f * float (k);
			ret.mNormal[k] = -float (i) - 0.5f * float (k);
		}
		return ret;
	}

	// Compares memory and not values, so even the sign of a zero counts: the normal of record 0
	// begins with a negative zero.
	static bool same (const POINT &a, const POINT &b) {
		return std::memcmp (&a, &b, sizeof (POINT)) == 0;
	}

	// A written file of count records, closed.
	std::string write_file (const __int64 &count, const char *name = "final.bin") {
		// The store is local, so its hold on the file ends on return and the caller may open or
		// damage the file.
		STORE store (text (path (name)));
		store.link (false, true);
		// insert returns the index of the first new record, 0 in a new file.
		EXPECT_EQ (store.insert (count), 0);
		for (__int64 i = 0; i < count; i++)
			store.set (i, point (i));
		// Completes the file; without this call a reader refuses it.
		store.write_file_info ();
		return path (name);
	}

	const kelo_test::TempFolder mFolder {"records"};
};

// The header of the file format, laid out by hand.
Bytes header (const __int64 &item_count, const __int64 &chunk_count) {
	// The 86 bytes are 4 zeros, the 12 letters of the magic, 2 zeros, 4 endian bytes, 2 zeros, six
	// numbers of 8 bytes each followed by 2 zeros, and 2 more zeros at the end.
	Bytes ret (86, 0);
	const char magic[] = "DatabaseLite";
	// Copies 12 bytes, which leaves out the terminating zero of the literal.
	std::memcpy (ret.data () + 4, magic, 12);
	const unsigned char endian[] = {3, 2, 1, 0};
	std::memcpy (ret.data () + 18, endian, 4);
	// In order: item size, item alignment, item count, items per chunk, chunk size and chunk
	// count. A chunk of 1048576 bytes holds 32768 items of 32 bytes.
	const __int64 numbers[] = {32, 8, item_count, 32768, 1048576, chunk_count};
	// Writes each number with its highest byte first, ten bytes from one number to the next. An
	// item count of 100000 (0x186A0) starts at offset 44 and leaves 01 86 A0 at offsets 49 to 51.
	for (int k = 0; k < 6; k++)
		for (int b = 0; b < 8; b++)
			ret[std::size_t (24 + 10 * k + b)] = (unsigned char) (std::uint64_t (numbers[k]) >> (56 - 8 * b));
	return ret;
}

// The range is half open and must end within the data; an empty range counts as zero.
bool all_zero (const Bytes &data, const std::size_t &from, const std::size_t &to) {
	for (std::size_t i = from; i < to; i++)
		if (data[i] != 0)
			return false;
	return true;
}

// ---- the untyped store

TEST_F (RecordStore, CreateGivesZeroFileAndWritableViews) {
	// The old file is longer than the new one and full of 0xAB, so create must both shorten it and
	// clear what remains.
	save (path (), Bytes (3 * MiB, 0xAB));
	DatabaseLite<void> store;
	store.create (text (path ()), 2 * MiB);
	EXPECT_EQ (store.length (), 2 * MiB);
	EXPECT_EQ (file_size (path ()), 2 * MiB);
	const auto view = store.watch (MiB, MiB);
	ASSERT_EQ (view.size (), MiB);
	for (__int64 i = 0; i < MiB; i += 4096)
		ASSERT_EQ (view.get (i), 0);
	// Byte 5 of a view that starts at MiB is byte MiB + 5 of the file, where it is looked up after
	// the flush.
	view.get (5) = 0x5A;
	store.flush ();
	const Bytes bytes = load (path ());
	ASSERT_EQ (bytes.size (), std::size_t (2 * MiB));
	EXPECT_EQ (bytes[std::size_t (MiB + 5)], 0x5A);
	EXPECT_TRUE (all_zero (bytes, 0, std::size_t (MiB)));
	EXPECT_EQ (store.watch (65536, 16).size (), 16);
	// A view must start at an offset the system can map. 65536 works, while 100 is refused
	// although it lies inside the file.
	EXPECT_KELO_ASSERT (store.watch (100, 16), "r2x != nullptr", kPath);
	store.close ();
}

// One store goes through all the failures in turn, so each of them must leave it fit for the next
// attempt.
TEST_F (RecordStore, CreateAndOpenFailures) {
	DatabaseLite<void> store;
	// An empty path already fails on the string's own index check, so no path of the store is
	// expected.
	EXPECT_KELO_ASSERT (store.create (Kelo::String<char> (), MiB), "index >= 0 && index < size ()");
	EXPECT_KELO_ASSERT (store.open (Kelo::String<char> ()), "index >= 0 && index < size ()");
	EXPECT_KELO_ASSERT (store.create (text (path ("no/such/folder.bin")), MiB), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.create (text (mFolder.path ().string ()), MiB), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.open (text (mFolder.path ().string ())), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.create (text (path ("a.bin")), -1), "mFileSize >= 0", kPath);
	// an empty file cannot be mapped; it stays, empty
	EXPECT_KELO_ASSERT (store.create (text (path ("b.bin")), 0), "me != nullptr", kPath);
	ASSERT_TRUE (std::filesystem::exists (path ("b.bin")));
	EXPECT_EQ (file_size (path ("b.bin")), 0);
	// opening a missing file creates it empty, then the mapping fails
	EXPECT_KELO_ASSERT (store.open (text (path ("c.bin"))), "me != nullptr", kPath);
	ASSERT_TRUE (std::filesystem::exists (path ("c.bin")));
	EXPECT_EQ (file_size (path ("c.bin")), 0);
}

TEST_F (RecordStore, OpenMapsOnlyInsideTheFile) {
	Bytes bytes (100);
	for (std::size_t i = 0; i < bytes.size (); i++)
		bytes[i] = (unsigned char) (i * 3);
	save (path (), bytes);
	DatabaseLite<void> store;
	store.open (text (path ()));
	EXPECT_EQ (store.length (), 100);
	const auto view = store.watch (0, 100);
	ASSERT_EQ (view.size (), 100);
	EXPECT_EQ (std::memcmp (view.self (), bytes.data (), 100), 0);
	// Setting the cache size also empties the cache. Without this the next watch at offset 0 would
	// be a hit and return the 100-byte view instead of failing.
	store.set_cache_size (1);
	// past the end of the file: refused, never a fault on access
	EXPECT_KELO_ASSERT (store.watch (0, MiB), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.watch (65536, 16), "r2x != nullptr", kPath);
	// The offset is a multiple of 65536, so it is refused for lying before the file and not for
	// its alignment.
	EXPECT_KELO_ASSERT (store.watch (-65536, 16), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.watch (0, 0), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.watch (0, std::numeric_limits<__int64>::max ()), "r2x != nullptr", kPath);
}

TEST_F (RecordStore, EmptyStoreStates) {
	DatabaseLite<void> store;
	// Flushing or closing a store that was never opened is allowed and does nothing a caller can
	// notice.
	store.flush ();
	store.close ();
	EXPECT_KELO_ASSERT (store.watch (0, 16), "!empty ()");
	EXPECT_KELO_ASSERT (store.set_cache_size (-1), "len > 0");
	// A size of 0 is accepted where -1 is not, and watch then still fails on the same check as
	// before any file was opened.
	store.set_cache_size (0);
	EXPECT_KELO_ASSERT (store.watch (0, 16), "!empty ()");
	store.create (text (path ()), MiB);
	store.close ();
	// Once a file has been opened and closed, the failure is "exist ()" and no longer "!empty ()".
	EXPECT_KELO_ASSERT (store.watch (0, 16), "exist ()");
	EXPECT_KELO_ASSERT (store.extend (2 * MiB), "exist ()");
	// a closed store can be used again
	store.open (text (path ()));
	EXPECT_EQ (store.watch (0, 16).size (), 16);
}

// A hit returns the view as first mapped, so its length tells hit from miss.
TEST_F (RecordStore, CacheOrderAndEviction) {
	DatabaseLite<void> store;
	store.create (text (path ()), 4 * MiB);
	const __int64 A = 0, B = MiB, C = 2 * MiB;
	{
		const auto first = store.watch (A, 16);
		// Asks for 64 bytes but gets the cached view of 16: the cache looks at the offset alone.
		const auto again = store.watch (A, 64);
		EXPECT_EQ (first.self (), again.self ());
		EXPECT_EQ (again.size (), 16);
		// one slot: another offset ends the first view
		EXPECT_EQ (store.watch (B, 16).size (), 16);
		EXPECT_EQ (store.watch (A, 64).size (), 64);
	}
	// Starts the table below with an empty cache, which is why its first step gets 16 bytes
	// although A was last mapped with 64.
	store.set_cache_size (2);
	// One call of watch: the offset, the length asked for and the length returned. A length
	// shorter than asked for means a hit on an older view.
	struct STEP {
		__int64 mOffset;
		__int64 mAsked;
		__int64 mGiven;
	};
	const STEP steps[] = {
		{A, 16, 16}, {B, 16, 16},
		{A, 32, 16},             // hit: order B, A
		{C, 16, 16},             // evicts B: order A, C
		{A, 32, 16},             // hit: order C, A
		{B, 32, 32},             // evicts C: order A, B
		{C, 32, 32},             // evicts A: order B, C
		{B, 64, 32},             // hit
		{A, 64, 64},             // evicts C
	};
	for (const STEP &i : steps)
		EXPECT_EQ (store.watch (i.mOffset, i.mAsked).size (), i.mGiven) << "offset " << i.mOffset;
	// flush empties the cache
	store.flush ();
	// The last view of A had 64 bytes, so 128 shows a new mapping.
	EXPECT_EQ (store.watch (A, 128).size (), 128);
}

// A view that cannot be mapped takes no cache slot.
TEST_F (RecordStore, FailedMappingLeavesNoEntry) {
	DatabaseLite<void> store;
	store.create (text (path ()), 2 * MiB);
	store.set_cache_size (2);
	EXPECT_EQ (store.watch (0, 16).size (), 16);
	EXPECT_KELO_ASSERT (store.watch (100, 16), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.watch (100, 16), "r2x != nullptr", kPath);
	EXPECT_EQ (store.watch (MiB, 16).size (), 16);
	EXPECT_EQ (store.watch (0, 32).size (), 16);
}

// A create that fails at the length leaves the old file's mapping in place;
// views from it stay inside the old file, whatever length was asked for.
TEST_F (RecordStore, FailedCreateMapsOnlyTheOldFile) {
	save (path ("small.bin"), Bytes (100, 7));
	DatabaseLite<void> store;
	store.open (text (path ("small.bin")));
	// No file can be given a length of 2 to the power of 62, so create fails after the store has
	// already held small.bin.
	EXPECT_KELO_ASSERT (store.create (text (path ()), __int64 (1) << 62), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (store.watch (0, MiB), "r2x != nullptr", kPath);
	EXPECT_EQ (store.watch (0, 100).get (99), 7);
}

// A store from create holds its file alone: another create or open fails, even a second create by
// the same store. Stores from open share the file with each other but keep a create out until all
// of them are closed.
TEST_F (RecordStore, SharingRules) {
	DatabaseLite<void> writer;
	DatabaseLite<void> other;
	writer.create (text (path ()), MiB);
	EXPECT_KELO_ASSERT (other.create (text (path ()), MiB), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (other.open (text (path ())), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (writer.create (text (path ()), MiB), "me != nullptr", kPath);
	writer.close ();
	writer.open (text (path ()));
	other.open (text (path ()));
	DatabaseLite<void> third;
	EXPECT_KELO_ASSERT (third.create (text (path ()), MiB), "me != nullptr", kPath);
	// a refused writer did not empty the readers' file
	EXPECT_EQ (file_size (path ()), MiB);
	writer.close ();
	other.close ();
	third.create (text (path ()), 2 * MiB);
	EXPECT_EQ (file_size (path ()), 2 * MiB);
}

// The writer never follows a link at its path, and a failure names the
// file with the operating system's reason.
TEST_F (RecordStore, WriterFollowsNoLinkAndFailuresNameTheFile) {
	save (path ("target.bin"), Bytes (10, 7));
	std::filesystem::create_symlink (path ("target.bin"), path ("link.bin"));
	// Each case gives the path, the size asked for and the start of the message: the file, the
	// reason, and then the failed check.
	const struct {
		std::string mPath;
		__int64 mSize;
		std::string mNamed;
	} cases[] = {
		{path ("link.bin"), MiB, path ("link.bin") + ": Too many levels of symbolic links: "},
		{mFolder.path ().string (), MiB, mFolder.path ().string () + ": Is a directory: "},
		{path ("empty.bin"), 0, path ("empty.bin") + ": an empty file cannot be mapped: "},
	};
	for (const auto &i : cases) {
		DatabaseLite<void> store;
		std::string described;
		try {
			store.create (text (i.mPath), i.mSize);
		} catch (const Kelo::Exception &e) {
			described = e.describe ();
		}
		// rfind with position 0 looks only at the start of the text, so this is a prefix test. If
		// nothing was thrown, described stays empty and the test fails.
		EXPECT_EQ (described.rfind (i.mNamed + "dynamic_assert failed : me != nullptr : ", 0), 0u) << described;
	}
	EXPECT_EQ (load (path ("target.bin")), Bytes (10, 7));
}

// A store made in a file its writer opened (a temporary file it puts in
// place later) is the store made at a path, byte for byte; the path only
// names failures and is never opened.
TEST_F (RecordStore, LinkedIntoAnOpenFileMakesTheSameStore) {
	const Bytes expected = load (write_file (40000));
	const std::string file = path ("open.bin");
	// The test opens this file itself and closes it after the store is gone; the store only works
	// through the handle.
	const int handle = ::open (file.c_str (), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	ASSERT_GE (handle, 0);
	{
		STORE store (text (path ("named.bin")));
		store.link (handle);
		EXPECT_EQ (store.insert (40000), 0);
		for (__int64 i = 0; i < 40000; i++)
			store.set (i, point (i));
		store.write_file_info ();
	}
	::close (handle);
	// Compares as a plain condition, so a mismatch does not print two files of 3 MiB each.
	EXPECT_TRUE (load (file) == expected);
	EXPECT_FALSE (std::filesystem::exists (path ("named.bin")));
	STORE unopened (text (path ("named.bin")));
	// A handle of -1 is refused, and the store stays unlinked, as the next check shows.
	EXPECT_KELO_ASSERT (unopened.link (-1), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (unopened.get (0), "exist ()");
}

TEST_F (RecordStore, ExtendKeepsContent) {
	DatabaseLite<void> store;
	store.create (text (path ()), MiB);
	// Written before the file grows, so the check after extend shows that the old bytes survive
	// it.
	store.watch (0, 16).get (3) = 9;
	store.extend (3 * MiB);
	EXPECT_EQ (store.length (), 3 * MiB);
	EXPECT_EQ (store.watch (0, 16).get (3), 9);
	EXPECT_EQ (store.watch (2 * MiB, MiB).get (MiB - 1), 0);
	// extend only grows: a size below the current length is refused.
	EXPECT_KELO_ASSERT (store.extend (MiB), "size >= mFileSize", kPath);
	store.close ();
	EXPECT_EQ (file_size (path ()), 3 * MiB);
	store.open (text (path ()));
	// Growing needs write access, which create gives and open does not.
	EXPECT_KELO_ASSERT (store.extend (4 * MiB), "(mMapAccess & MAP_WRITE) != 0", kPath);
}

// ---- the typed store and the record file

TEST_F (RecordStore, NewFileHoldsOnlyTheHeader) {
	{
		STORE store (text (path ()));
		store.link (false, true);
		EXPECT_FALSE (store.read_only ());
		// Linking alone already makes the header area of 1 MiB; chunks are added by insert, and
		// none for 0 records.
		EXPECT_EQ (file_size (path ()), MiB);
		EXPECT_EQ (store.insert (0), 0);
		EXPECT_EQ (file_size (path ()), MiB);
	}
	// the header without its magic until the writer completes the store
	const Bytes bytes = load (path ());
	ASSERT_EQ (bytes.size (), std::size_t (MiB));
	const Bytes expected = header (0, 0);
	// The first 16 bytes are the 4 leading zeros and the 12 letters of the magic, which are still
	// missing. The rest of the header is already in place.
	EXPECT_TRUE (all_zero (bytes, 0, 16));
	EXPECT_EQ (Bytes (bytes.begin () + 16, bytes.begin () + 86), Bytes (expected.begin () + 16, expected.end ()));
	EXPECT_TRUE (all_zero (bytes, 86, bytes.size ()));
	{
		STORE store (text (path ()));
		store.link (false, true);
		store.insert (0);
		store.write_file_info ();
	}
	const Bytes completed = load (path ());
	EXPECT_EQ (Bytes (completed.begin (), completed.begin () + 86), header (0, 0));
	EXPECT_TRUE (all_zero (completed, 86, completed.size ()));
}

TEST_F (RecordStore, WorkedExampleByteForByte) {
	const std::string file = write_file (100000);
	const Bytes bytes = load (file);
	// 100000 records need 4 chunks, since three hold only 98304. With the header area that makes 5
	// MiB.
	ASSERT_EQ (bytes.size (), 5242880u);
	// The header written out in full, so it checks the file without help from header ().
	const Bytes golden = {
		0x00, 0x00, 0x00, 0x00, 0x44, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x4C, 0x69, 0x74, 0x65,
		0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x01, 0x86, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
	EXPECT_EQ (Bytes (bytes.begin (), bytes.begin () + 86), golden);
	EXPECT_TRUE (all_zero (bytes, 86, std::size_t (MiB)));
	// record i at 1 MiB + (i div 32768) MiB + (i mod 32768) * 32, a copy of its memory
	for (const __int64 i : {__int64 (0), __int64 (32767), __int64 (32768), __int64 (40000), __int64 (99999)}) {
		const std::size_t offset = std::size_t (MiB + (i / 32768) * MiB + (i % 32768) * 32);
		const POINT record = point (i);
		EXPECT_EQ (std::memcmp (bytes.data () + offset, &record, 32), 0) << "record " << i;
	}
	// Record 40000 is record 7232 of chunk 1: 1048576 + 1048576 + 7232 * 32 = 2328576.
	EXPECT_EQ (MiB + (40000 / 32768) * MiB + (40000 % 32768) * 32, 2328576);
	// slots past the last record stay zero
	EXPECT_TRUE (all_zero (bytes, std::size_t (MiB + 3 * MiB + (100000 % 32768) * 32), bytes.size ()));

	STORE store (text (file));
	store.link (true, false);
	EXPECT_TRUE (store.read_only ());
	const STORE::FILE_INFO info = store.file_info ();
	EXPECT_EQ (info.mItemCount, 100000);
	EXPECT_EQ (info.mChunkCount, 4);
	for (__int64 i = 0; i < 100000; i++)
		ASSERT_TRUE (same (store.get (i), point (i))) << "record " << i;
}

// The chunk count is the record count divided by 32768, rounded up: 32768 records fill one chunk
// and one more needs a second.
TEST_F (RecordStore, InsertGrowsByWholeChunks) {
	struct CASE {
		__int64 mCount;
		__int64 mChunks;
	};
	for (const CASE &i : {CASE {0, 0}, CASE {1, 1}, CASE {32768, 1}, CASE {32769, 2}, CASE {65536, 2}}) {
		// Linking for writing starts afresh: insert returns 0 on each round although the round
		// before left a file at the same path.
		STORE store (text (path ()));
		store.link (false, true);
		EXPECT_EQ (store.insert (i.mCount), 0);
		EXPECT_EQ (store.file_info ().mChunkCount, i.mChunks);
		EXPECT_EQ (file_size (path ()), MiB + i.mChunks * MiB) << i.mCount << " records";
	}
	// records 32767 and 32768 on both sides of the first chunk boundary
	{
		STORE store (text (path ()));
		store.link (false, true);
		store.insert (32769);
		store.set (32767, point (1));
		store.set (32768, point (2));
		store.write_file_info ();
	}
	const Bytes bytes = load (path ());
	const POINT a = point (1), b = point (2);
	// Record 32767 takes the last 32 bytes of the first chunk (1048576 + 32767 * 32 = 2097120),
	// and record 32768 the first 32 bytes of the next.
	EXPECT_EQ (std::memcmp (bytes.data () + 2097120, &a, 32), 0);
	EXPECT_EQ (std::memcmp (bytes.data () + 2097152, &b, 32), 0);
}

TEST_F (RecordStore, LaterInsertKeepsRecords) {
	STORE store (text (path ()));
	store.link (false, true);
	EXPECT_EQ (store.insert (10), 0);
	for (__int64 i = 0; i < 10; i++)
		store.set (i, point (i));
	// The second insert returns 10, the index of its first new record. The 40010 records now need
	// two chunks, and the ten already set must read as before.
	EXPECT_EQ (store.insert (40000), 10);
	EXPECT_EQ (store.file_info ().mChunkCount, 2);
	for (__int64 i = 0; i < 10; i++)
		EXPECT_TRUE (same (store.get (i), point (i)));
	// A record that was inserted but not set reads as zeros.
	EXPECT_TRUE (same (store.get (40009), POINT {}));
	store.write_file_info ();
	const Bytes bytes = load (path ());
	EXPECT_EQ (Bytes (bytes.begin (), bytes.begin () + 86), header (40010, 2));
}

TEST_F (RecordStore, OperationFailures) {
	STORE store (text (path ()));
	EXPECT_KELO_ASSERT (store.get (0), "exist ()");
	EXPECT_KELO_ASSERT (store.set (0, point (0)), "exist ()");
	// The index is checked before the link, so -1 gives "index >= 0" even on an unlinked store.
	EXPECT_KELO_ASSERT (store.get (-1), "index >= 0", kPath);
	// both flags alike: nothing happens
	store.link (true, true);
	store.link (false, false);
	EXPECT_KELO_ASSERT (store.get (0), "exist ()");
	EXPECT_FALSE (std::filesystem::exists (path ()));

	store.link (false, true);
	// A store links once; a second link fails without harming the first, as the inserts below
	// show.
	EXPECT_KELO_ASSERT (store.link (false, true), "!mFileInfo.exist ()", kPath);
	EXPECT_KELO_ASSERT (store.insert (-1), "count >= 0", kPath);
	// The growth for this count cannot be expressed, so it is refused. The next insert still
	// returns 0, so the failed ones added no records.
	EXPECT_KELO_ASSERT (store.insert (std::numeric_limits<__int64>::max ()), "r6x", kPath);
	EXPECT_EQ (store.insert (3), 0);
	EXPECT_KELO_ASSERT (store.get (3), "index < mFileInfo->mItemCount", kPath);
	EXPECT_KELO_ASSERT (store.get (-1), "index >= 0", kPath);
	EXPECT_KELO_ASSERT (store.set (3, point (3)), "index < mFileInfo->mItemCount", kPath);
	EXPECT_KELO_ASSERT (store.set (-1, point (3)), "index >= 0", kPath);
	store.set (2, point (2));
	store.write_file_info ();
	// the reader waits for the writer to go
	STORE reader (text (path ()));
	EXPECT_KELO_ASSERT (reader.link (true, false), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (reader.get (0), "exist ()");
}

// A store linked for reading refuses insert and set, while write_file_info returns quietly; the
// bytes loaded afterwards must equal those from before.
TEST_F (RecordStore, ReadOnlyStore) {
	const std::string file = write_file (5);
	const Bytes bytes = load (file);
	STORE store (text (file));
	store.link (true, false);
	EXPECT_KELO_ASSERT (store.insert (1), "!mReadOnly", kPath);
	EXPECT_KELO_ASSERT (store.set (0, point (9)), "!mReadOnly", kPath);
	EXPECT_KELO_ASSERT (store.get (5), "index < mFileInfo->mItemCount", kPath);
	store.write_file_info ();
	EXPECT_TRUE (same (store.get (4), point (4)));
	EXPECT_EQ (load (file), bytes);
	// readers share the file
	STORE reader (text (file));
	reader.link (true, false);
	EXPECT_TRUE (same (reader.get (0), point (0)));
}

// Every damaged header field fails with its own check, and the failed store
// is left unlinked with the file closed.
TEST_F (RecordStore, DamagedHeaders) {
	const std::string file = write_file (40000);
	const Bytes good = load (file);
	// One piece of damage: the bytes to put in at an offset of the header, and the condition and
	// place of the check that must notice them.
	struct CASE {
		std::size_t mOffset;
		Bytes mBytes;
		const char *mCondition;
		const char *mPath;
	};
	// Eight bytes of 0xFF read as -1, which the checks for a negative count must catch.
	const Bytes minus = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	const char *const stream = "dependencies/__Kelo__/kelo_stream";
	// The offsets follow the layout in header (). Offset 31 is the low byte of the item size, so
	// 16 there replaces 32. The last two cases are well formed but claim too much: 3 chunks where
	// the file has 2, and 65537 records where two chunks hold 65536.
	const CASE cases[] = {
		{0, {1}, "rbx == r1x.varify_space_item ()", stream},
		{3, {1}, "rbx == r1x.varify_space_item ()", stream},
		{4, {'d'}, "rax == data[i]", stream},
		{15, {'E'}, "rax == data[i]", stream},
		{16, {0, 7}, "rbx == r1x.varify_space_item ()", stream},
		{18, {0, 1, 2, 3}, "mFileInfo->mEndian == r3x", kPath},
		{31, {16}, "mFileInfo->mItemSize == SIZE_OF_TYPE<ITEM>::compile ()", kPath},
		{41, {4}, "mFileInfo->mItemAlign == ALIGN_OF_TYPE<ITEM>::compile ()", kPath},
		{44, minus, "mFileInfo->mItemCount >= 0", kPath},
		{61, {1}, "mFileInfo->mChunkItem == r5x", kPath},
		{69, {0x20}, "mFileInfo->mChunkSize == CHUNK_SIZE::compile ()", kPath},
		{74, minus, "mFileInfo->mChunkCount >= 0", kPath},
		{84, {0, 1}, "rbx == r1x.varify_space_item ()", stream},
		// more than the file holds
		{81, {3}, "mFileInfo->mChunkCount <= r6x", kPath},
		{44, {0, 0, 0, 0, 0, 1, 0, 1}, "mFileInfo->mItemCount <= r7x", kPath},
	};
	for (const CASE &i : cases) {
		Bytes damaged = good;
		std::copy (i.mBytes.begin (), i.mBytes.end (), damaged.begin () + std::ptrdiff_t (i.mOffset));
		// The whole file is written again for each case, as the writer at the end of the previous
		// round left only a new header area.
		save (file, damaged);
		STORE store (text (file));
		EXPECT_KELO_ASSERT (store.link (true, false), i.mCondition, i.mPath) << "offset " << i.mOffset;
		EXPECT_KELO_ASSERT (store.get (0), "exist ()");
		// the file was let go: a writer may have it
		STORE writer (text (file));
		writer.link (false, true);
	}
}

TEST_F (RecordStore, ShortFiles) {
	const std::string file = write_file (100000);
	Bytes bytes = load (file);
	// The file and what it lacks around the check's text.
	const auto described = [&file] () {
		STORE store (text (file));
		try {
			store.link (true, false);
		} catch (const Kelo::Exception &failure) {
			return failure.describe ();
		}
		return std::string ();
	};
	// a header that claims more chunks than a truncated file holds
	bytes.resize (std::size_t (3 * MiB));
	// What is left is the header area and two chunks, while the header still counts four, hence
	// 3145728 bytes of 5242880.
	save (file, bytes);
	{
		STORE store (text (file));
		EXPECT_KELO_ASSERT (store.link (true, false), "mFileInfo->mChunkCount <= r6x", kPath);
		EXPECT_EQ (described ().rfind (file + ": shorter than its header says: 3145728 bytes of 5242880: dynamic_assert failed : ", 0), 0u) << described ();
	}
	// shorter than the header area, with its header or without, empty, missing
	for (const std::size_t &i : {std::size_t (100), std::size_t (50)}) {
		save (file, Bytes (bytes.begin (), bytes.begin () + std::ptrdiff_t (i)));
		STORE store (text (file));
		EXPECT_KELO_ASSERT (store.link (true, false), "r2x != nullptr", kPath);
		const std::string lacking = i == 100 ? "shorter than its header says: 100 bytes of 5242880" : "shorter than its header area: 50 bytes of 1048576";
		EXPECT_EQ (described ().rfind (file + ": " + lacking + ": dynamic_assert failed : r2x != nullptr : at ", 0), 0u) << described ();
	}
	// a damaged header names the file
	bytes = load (write_file (10));
	// Offset 5 is the second letter of the magic.
	bytes[5] = 'x';
	save (file, bytes);
	EXPECT_EQ (described ().rfind (file + ": dynamic_assert failed : rax == data[i] : at ", 0), 0u) << described ();
	save (file, Bytes ());
	{
		STORE store (text (file));
		EXPECT_KELO_ASSERT (store.link (true, false), "me != nullptr", kPath);
	}
	{
		STORE store (text (path ("missing.bin")));
		EXPECT_KELO_ASSERT (store.link (true, false), "me != nullptr", kPath);
	}
	// a file longer than its chunks is read
	bytes = load (write_file (10));
	bytes.resize (bytes.size () + 4096, 0xEE);
	save (file, bytes);
	STORE store (text (file));
	store.link (true, false);
	EXPECT_TRUE (same (store.get (9), point (9)));
}

TEST_F (RecordStore, WiderCacheReadsAcrossChunks) {
	const std::string file = write_file (5 * 32768 + 17);
	// The second argument is the number of cached views: three, for a file of six chunks.
	STORE store (text (file), 3);
	store.link (true, false);
	// stride across the chunks, so that every read changes chunk
	const __int64 n = 5 * 32768 + 17;
	// The inner loop goes from chunk to chunk at the same place k. With more chunks than cached
	// views, a chunk's view has been dropped by the time its turn comes again. The last chunk has
	// only 17 records, so it is read for k = 0 alone.
	for (__int64 k = 0; k < 32768; k += 97)
		for (__int64 c = 0; c < 6; c++) {
			const __int64 i = c * 32768 + k;
			if (i < n) {
				ASSERT_TRUE (same (store.get (i), point (i))) << i;
			}
		}
}

// One store read by several threads at once (its lock serialises them, each
// read changing chunk), beside a second store on the same file.
TEST_F (RecordStore, ConcurrentReadersThread) {
	const __int64 n = 4 * 32768 + 5;
	const std::string file = write_file (n);
	STORE first (text (file));
	first.link (true, false);
	STORE second (text (file));
	second.link (true, false);
	// The threads only count mismatches; the check itself is made after all have joined.
	std::atomic<__int64> wrong {0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		// t is captured by value, since the loop changes it while the threads run.
		threads.emplace_back ([&, t] () {
			// Threads 0 and 2 share the first store, threads 1 and 3 the second.
			STORE &store = t % 2 == 0 ? first : second;
			for (__int64 k = 0; k < 4000; k++) {
				// Each step moves 32768 + 13 records on, which lands in another chunk; the
				// remainder by n keeps the index inside the file.
				const __int64 i = (k * 32768 + k * 13 + t * 1111) % n;
				if (!same (store.get (i), point (i)))
					wrong++;
			}
		});
	}
	for (auto &i : threads)
		i.join ();
	EXPECT_EQ (wrong.load (), 0);
}

// Several threads set records of one store at once, each jumping between
// chunks; every record arrives.
TEST_F (RecordStore, ConcurrentWritersThread) {
	const __int64 n = 3 * 32768 + 100;
	{
		STORE store (text (path ()));
		store.link (false, true);
		// All records are inserted before the threads start, so the file does not grow while they
		// write.
		store.insert (n);
		std::vector<std::thread> threads;
		for (__int64 t = 0; t < 4; t++) {
			threads.emplace_back ([&, t] () {
				for (__int64 i = t; i < n; i += 4) {
					// n is 98404, so n / 4 is 24601. Thread t has i % 4 == t and sets records t *
					// 24601 to t * 24601 + 24600: no record is set twice and none is left out. The
					// ranges of threads 1, 2 and 3 each cross a chunk boundary.
					const __int64 index = (i % 4) * (n / 4) + i / 4;
					if (index < n)
						store.set (index, point (index));
				}
			});
		}
		for (auto &i : threads)
			i.join ();
		// Must follow the joins, as it marks the store as complete. The writer then goes at the
		// end of the block, before the reader links.
		store.write_file_info ();
	}
	STORE reader (text (path ()));
	reader.link (true, false);
	for (__int64 i = 0; i < n; i++)
		ASSERT_TRUE (same (reader.get (i), point (i))) << i;
}

} // namespace
