// The memory-mapped record store and the point-cloud record file.
#include "DatabaseLite.hpp"

#include "kelo_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kelo::ARGC;
using Ardan::DatabaseLite;
using POINT = Ardan::FINAL_POINT_CLOUD_PACK;
using STORE = DatabaseLite<POINT>;
using Bytes = std::vector<unsigned char>;

constexpr const char *kPath = "Ardan_Common/DatabaseLite";
constexpr __int64 MiB = 1048576;

class RecordStore : public ::testing::Test {
protected:
	void SetUp () override {
		std::string rax = (std::filesystem::temp_directory_path () / "records_XXXXXX").string ();
		ASSERT_NE (::mkdtemp (rax.data ()), nullptr);
		mFolder = rax;
	}

	void TearDown () override {
		std::error_code ec;
		std::filesystem::remove_all (mFolder, ec);
	}

	std::string path (const char *name = "final.bin") const {
		return (mFolder / name).string ();
	}

	static Kelo::String<char> text (const std::string &s) {
		return Kelo::String<char> (s.c_str ());
	}

	static Bytes load (const std::string &p) {
		std::ifstream in (p, std::ios::binary);
		return Bytes (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
	}

	static void save (const std::string &p, const Bytes &data) {
		std::ofstream out (p, std::ios::binary | std::ios::trunc);
		out.write (reinterpret_cast<const char *> (data.data ()), std::streamsize (data.size ()));
	}

	static __int64 file_size (const std::string &p) {
		return __int64 (std::filesystem::file_size (p));
	}

	static POINT point (const __int64 &i) {
		POINT ret {};
		ret.mPanoramaIndex = i * 7 + 1;
		for (int k = 0; k < 3; k++) {
			ret.mPoint[k] = float (i) + 0.25f * float (k);
			ret.mNormal[k] = -float (i) - 0.5f * float (k);
		}
		return ret;
	}

	static bool same (const POINT &a, const POINT &b) {
		return std::memcmp (&a, &b, sizeof (POINT)) == 0;
	}

	// A written file of count records, closed.
	std::string write_file (const __int64 &count, const char *name = "final.bin") {
		STORE rax (text (path (name)));
		rax.link (false, true);
		EXPECT_EQ (rax.insert (count), 0);
		for (__int64 i = 0; i < count; i++)
			rax.set (i, point (i));
		rax.write_file_info ();
		return path (name);
	}

	std::filesystem::path mFolder;
};

// The header of the file format, laid out by hand.
Bytes header (const __int64 &item_count, const __int64 &chunk_count) {
	Bytes ret (86, 0);
	const char magic[] = "DatabaseLite";
	std::memcpy (ret.data () + 4, magic, 12);
	const unsigned char endian[] = {3, 2, 1, 0};
	std::memcpy (ret.data () + 18, endian, 4);
	const __int64 numbers[] = {32, 8, item_count, 32768, 1048576, chunk_count};
	for (int k = 0; k < 6; k++)
		for (int b = 0; b < 8; b++)
			ret[std::size_t (24 + 10 * k + b)] = (unsigned char) (std::uint64_t (numbers[k]) >> (56 - 8 * b));
	return ret;
}

bool all_zero (const Bytes &data, const std::size_t &from, const std::size_t &to) {
	for (std::size_t i = from; i < to; i++)
		if (data[i] != 0)
			return false;
	return true;
}

// ---- the untyped store

TEST_F (RecordStore, CreateGivesZeroFileAndWritableViews) {
	save (path (), Bytes (3 * MiB, 0xAB));
	DatabaseLite<void> rax;
	rax.create (text (path ()), 2 * MiB);
	EXPECT_EQ (rax.length (), 2 * MiB);
	EXPECT_EQ (file_size (path ()), 2 * MiB);
	const auto r1x = rax.watch (MiB, MiB);
	ASSERT_EQ (r1x.size (), MiB);
	for (__int64 i = 0; i < MiB; i += 4096)
		ASSERT_EQ (r1x.get (i), 0);
	r1x.get (5) = 0x5A;
	rax.flush ();
	const Bytes r2x = load (path ());
	ASSERT_EQ (r2x.size (), std::size_t (2 * MiB));
	EXPECT_EQ (r2x[std::size_t (MiB + 5)], 0x5A);
	EXPECT_TRUE (all_zero (r2x, 0, std::size_t (MiB)));
	EXPECT_EQ (rax.watch (65536, 16).size (), 16);
	EXPECT_KELO_ASSERT (rax.watch (100, 16), "r2x != nullptr", kPath);
	rax.close ();
}

TEST_F (RecordStore, CreateAndOpenFailures) {
	DatabaseLite<void> rax;
	EXPECT_KELO_ASSERT (rax.create (Kelo::String<char> (), MiB), "index >= 0 && index < size ()");
	EXPECT_KELO_ASSERT (rax.open (Kelo::String<char> ()), "index >= 0 && index < size ()");
	EXPECT_KELO_ASSERT (rax.create (text (path ("no/such/folder.bin")), MiB), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.create (text (mFolder.string ()), MiB), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.open (text (mFolder.string ())), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.create (text (path ("a.bin")), -1), "mFileSize >= 0", kPath);
	// an empty file cannot be mapped; it stays, empty
	EXPECT_KELO_ASSERT (rax.create (text (path ("b.bin")), 0), "me != nullptr", kPath);
	ASSERT_TRUE (std::filesystem::exists (path ("b.bin")));
	EXPECT_EQ (file_size (path ("b.bin")), 0);
	// opening a missing file creates it empty, then the mapping fails
	EXPECT_KELO_ASSERT (rax.open (text (path ("c.bin"))), "me != nullptr", kPath);
	ASSERT_TRUE (std::filesystem::exists (path ("c.bin")));
	EXPECT_EQ (file_size (path ("c.bin")), 0);
}

TEST_F (RecordStore, OpenMapsOnlyInsideTheFile) {
	Bytes r1x (100);
	for (std::size_t i = 0; i < r1x.size (); i++)
		r1x[i] = (unsigned char) (i * 3);
	save (path (), r1x);
	DatabaseLite<void> rax;
	rax.open (text (path ()));
	EXPECT_EQ (rax.length (), 100);
	const auto r2x = rax.watch (0, 100);
	ASSERT_EQ (r2x.size (), 100);
	EXPECT_EQ (std::memcmp (r2x.self (), r1x.data (), 100), 0);
	rax.set_cache_size (1);
	// past the end of the file: refused, never a fault on access
	EXPECT_KELO_ASSERT (rax.watch (0, MiB), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.watch (65536, 16), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.watch (-65536, 16), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.watch (0, 0), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.watch (0, std::numeric_limits<__int64>::max ()), "r2x != nullptr", kPath);
}

TEST_F (RecordStore, EmptyStoreStates) {
	DatabaseLite<void> rax;
	rax.flush ();
	rax.close ();
	EXPECT_KELO_ASSERT (rax.watch (0, 16), "!empty ()");
	EXPECT_KELO_ASSERT (rax.set_cache_size (-1), "len > 0");
	rax.set_cache_size (0);
	EXPECT_KELO_ASSERT (rax.watch (0, 16), "!empty ()");
	rax.create (text (path ()), MiB);
	rax.close ();
	EXPECT_KELO_ASSERT (rax.watch (0, 16), "exist ()");
	EXPECT_KELO_ASSERT (rax.extend (2 * MiB), "exist ()");
	// a closed store can be used again
	rax.open (text (path ()));
	EXPECT_EQ (rax.watch (0, 16).size (), 16);
}

// A hit returns the view as first mapped, so its length tells hit from miss.
TEST_F (RecordStore, CacheOrderAndEviction) {
	DatabaseLite<void> rax;
	rax.create (text (path ()), 4 * MiB);
	const __int64 A = 0, B = MiB, C = 2 * MiB;
	{
		const auto r1x = rax.watch (A, 16);
		const auto r2x = rax.watch (A, 64);
		EXPECT_EQ (r1x.self (), r2x.self ());
		EXPECT_EQ (r2x.size (), 16);
		// one slot: another offset ends the first view
		EXPECT_EQ (rax.watch (B, 16).size (), 16);
		EXPECT_EQ (rax.watch (A, 64).size (), 64);
	}
	rax.set_cache_size (2);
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
		EXPECT_EQ (rax.watch (i.mOffset, i.mAsked).size (), i.mGiven) << "offset " << i.mOffset;
	// flush empties the cache
	rax.flush ();
	EXPECT_EQ (rax.watch (A, 128).size (), 128);
}

// A view that cannot be mapped takes no cache slot.
TEST_F (RecordStore, FailedMappingLeavesNoEntry) {
	DatabaseLite<void> rax;
	rax.create (text (path ()), 2 * MiB);
	rax.set_cache_size (2);
	EXPECT_EQ (rax.watch (0, 16).size (), 16);
	EXPECT_KELO_ASSERT (rax.watch (100, 16), "r2x != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.watch (100, 16), "r2x != nullptr", kPath);
	EXPECT_EQ (rax.watch (MiB, 16).size (), 16);
	EXPECT_EQ (rax.watch (0, 32).size (), 16);
}

// A create that fails at the length leaves the old file's mapping in place;
// views from it stay inside the old file, whatever length was asked for.
TEST_F (RecordStore, FailedCreateMapsOnlyTheOldFile) {
	save (path ("small.bin"), Bytes (100, 7));
	DatabaseLite<void> rax;
	rax.open (text (path ("small.bin")));
	EXPECT_KELO_ASSERT (rax.create (text (path ()), __int64 (1) << 62), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.watch (0, MiB), "r2x != nullptr", kPath);
	EXPECT_EQ (rax.watch (0, 100).get (99), 7);
}

TEST_F (RecordStore, SharingRules) {
	DatabaseLite<void> rax;
	DatabaseLite<void> rbx;
	rax.create (text (path ()), MiB);
	EXPECT_KELO_ASSERT (rbx.create (text (path ()), MiB), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (rbx.open (text (path ())), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (rax.create (text (path ()), MiB), "me != nullptr", kPath);
	rax.close ();
	rax.open (text (path ()));
	rbx.open (text (path ()));
	DatabaseLite<void> rcx;
	EXPECT_KELO_ASSERT (rcx.create (text (path ()), MiB), "me != nullptr", kPath);
	// a refused writer did not empty the readers' file
	EXPECT_EQ (file_size (path ()), MiB);
	rax.close ();
	rbx.close ();
	rcx.create (text (path ()), 2 * MiB);
	EXPECT_EQ (file_size (path ()), 2 * MiB);
}

TEST_F (RecordStore, ExtendKeepsContent) {
	DatabaseLite<void> rax;
	rax.create (text (path ()), MiB);
	rax.watch (0, 16).get (3) = 9;
	rax.extend (3 * MiB);
	EXPECT_EQ (rax.length (), 3 * MiB);
	EXPECT_EQ (rax.watch (0, 16).get (3), 9);
	EXPECT_EQ (rax.watch (2 * MiB, MiB).get (MiB - 1), 0);
	EXPECT_KELO_ASSERT (rax.extend (MiB), "size >= mFileSize", kPath);
	rax.close ();
	EXPECT_EQ (file_size (path ()), 3 * MiB);
	rax.open (text (path ()));
	EXPECT_KELO_ASSERT (rax.extend (4 * MiB), "(mMapAccess & MAP_WRITE) != 0", kPath);
}

// ---- the typed store and the record file

TEST_F (RecordStore, NewFileHoldsOnlyTheHeader) {
	{
		STORE rax (text (path ()));
		rax.link (false, true);
		EXPECT_FALSE (rax.read_only ());
		EXPECT_EQ (file_size (path ()), MiB);
		EXPECT_EQ (rax.insert (0), 0);
		EXPECT_EQ (file_size (path ()), MiB);
	}
	// the header without its magic until the writer completes the store
	const Bytes r1x = load (path ());
	ASSERT_EQ (r1x.size (), std::size_t (MiB));
	const Bytes r2x = header (0, 0);
	EXPECT_TRUE (all_zero (r1x, 0, 16));
	EXPECT_EQ (Bytes (r1x.begin () + 16, r1x.begin () + 86), Bytes (r2x.begin () + 16, r2x.end ()));
	EXPECT_TRUE (all_zero (r1x, 86, r1x.size ()));
	{
		STORE rax (text (path ()));
		rax.link (false, true);
		rax.insert (0);
		rax.write_file_info ();
	}
	const Bytes r3x = load (path ());
	EXPECT_EQ (Bytes (r3x.begin (), r3x.begin () + 86), header (0, 0));
	EXPECT_TRUE (all_zero (r3x, 86, r3x.size ()));
}

TEST_F (RecordStore, WorkedExampleByteForByte) {
	const std::string r1x = write_file (100000);
	const Bytes r2x = load (r1x);
	ASSERT_EQ (r2x.size (), 5242880u);
	const Bytes golden = {
		0x00, 0x00, 0x00, 0x00, 0x44, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x4C, 0x69, 0x74, 0x65,
		0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x01, 0x86, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
		0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
		0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
	EXPECT_EQ (Bytes (r2x.begin (), r2x.begin () + 86), golden);
	EXPECT_TRUE (all_zero (r2x, 86, std::size_t (MiB)));
	// record i at 1 MiB + (i div 32768) MiB + (i mod 32768) * 32, a copy of its memory
	for (const __int64 i : {__int64 (0), __int64 (32767), __int64 (32768), __int64 (40000), __int64 (99999)}) {
		const std::size_t r3x = std::size_t (MiB + (i / 32768) * MiB + (i % 32768) * 32);
		const POINT r4x = point (i);
		EXPECT_EQ (std::memcmp (r2x.data () + r3x, &r4x, 32), 0) << "record " << i;
	}
	EXPECT_EQ (MiB + (40000 / 32768) * MiB + (40000 % 32768) * 32, 2328576);
	// slots past the last record stay zero
	EXPECT_TRUE (all_zero (r2x, std::size_t (MiB + 3 * MiB + (100000 % 32768) * 32), r2x.size ()));

	STORE rax (text (r1x));
	rax.link (true, false);
	EXPECT_TRUE (rax.read_only ());
	const STORE::FILE_INFO r5x = rax.file_info ();
	EXPECT_EQ (r5x.mItemCount, 100000);
	EXPECT_EQ (r5x.mChunkCount, 4);
	for (__int64 i = 0; i < 100000; i++)
		ASSERT_TRUE (same (rax.get (i), point (i))) << "record " << i;
}

TEST_F (RecordStore, InsertGrowsByWholeChunks) {
	struct CASE {
		__int64 mCount;
		__int64 mChunks;
	};
	for (const CASE &i : {CASE {0, 0}, CASE {1, 1}, CASE {32768, 1}, CASE {32769, 2}, CASE {65536, 2}}) {
		STORE rax (text (path ()));
		rax.link (false, true);
		EXPECT_EQ (rax.insert (i.mCount), 0);
		EXPECT_EQ (rax.file_info ().mChunkCount, i.mChunks);
		EXPECT_EQ (file_size (path ()), MiB + i.mChunks * MiB) << i.mCount << " records";
	}
	// records 32767 and 32768 on both sides of the first chunk boundary
	{
		STORE rax (text (path ()));
		rax.link (false, true);
		rax.insert (32769);
		rax.set (32767, point (1));
		rax.set (32768, point (2));
		rax.write_file_info ();
	}
	const Bytes r1x = load (path ());
	const POINT a = point (1), b = point (2);
	EXPECT_EQ (std::memcmp (r1x.data () + 2097120, &a, 32), 0);
	EXPECT_EQ (std::memcmp (r1x.data () + 2097152, &b, 32), 0);
}

TEST_F (RecordStore, LaterInsertKeepsRecords) {
	STORE rax (text (path ()));
	rax.link (false, true);
	EXPECT_EQ (rax.insert (10), 0);
	for (__int64 i = 0; i < 10; i++)
		rax.set (i, point (i));
	EXPECT_EQ (rax.insert (40000), 10);
	EXPECT_EQ (rax.file_info ().mChunkCount, 2);
	for (__int64 i = 0; i < 10; i++)
		EXPECT_TRUE (same (rax.get (i), point (i)));
	EXPECT_TRUE (same (rax.get (40009), POINT {}));
	rax.write_file_info ();
	const Bytes r1x = load (path ());
	EXPECT_EQ (Bytes (r1x.begin (), r1x.begin () + 86), header (40010, 2));
}

TEST_F (RecordStore, OperationFailures) {
	STORE rax (text (path ()));
	EXPECT_KELO_ASSERT (rax.get (0), "exist ()");
	EXPECT_KELO_ASSERT (rax.set (0, point (0)), "exist ()");
	EXPECT_KELO_ASSERT (rax.get (-1), "index >= 0", kPath);
	// both flags alike: nothing happens
	rax.link (true, true);
	rax.link (false, false);
	EXPECT_KELO_ASSERT (rax.get (0), "exist ()");
	EXPECT_FALSE (std::filesystem::exists (path ()));

	rax.link (false, true);
	EXPECT_KELO_ASSERT (rax.link (false, true), "!mFileInfo.exist ()", kPath);
	EXPECT_KELO_ASSERT (rax.insert (-1), "count >= 0", kPath);
	EXPECT_KELO_ASSERT (rax.insert (std::numeric_limits<__int64>::max ()), "r6x", kPath);
	EXPECT_EQ (rax.insert (3), 0);
	EXPECT_KELO_ASSERT (rax.get (3), "index < mFileInfo->mItemCount", kPath);
	EXPECT_KELO_ASSERT (rax.get (-1), "index >= 0", kPath);
	EXPECT_KELO_ASSERT (rax.set (3, point (3)), "index < mFileInfo->mItemCount", kPath);
	EXPECT_KELO_ASSERT (rax.set (-1, point (3)), "index >= 0", kPath);
	rax.set (2, point (2));
	rax.write_file_info ();
	// the reader waits for the writer to go
	STORE rbx (text (path ()));
	EXPECT_KELO_ASSERT (rbx.link (true, false), "me != nullptr", kPath);
	EXPECT_KELO_ASSERT (rbx.get (0), "exist ()");
}

TEST_F (RecordStore, ReadOnlyStore) {
	const std::string r1x = write_file (5);
	const Bytes r2x = load (r1x);
	STORE rax (text (r1x));
	rax.link (true, false);
	EXPECT_KELO_ASSERT (rax.insert (1), "!mReadOnly", kPath);
	EXPECT_KELO_ASSERT (rax.set (0, point (9)), "!mReadOnly", kPath);
	EXPECT_KELO_ASSERT (rax.get (5), "index < mFileInfo->mItemCount", kPath);
	rax.write_file_info ();
	EXPECT_TRUE (same (rax.get (4), point (4)));
	EXPECT_EQ (load (r1x), r2x);
	// readers share the file
	STORE rbx (text (r1x));
	rbx.link (true, false);
	EXPECT_TRUE (same (rbx.get (0), point (0)));
}

// Every damaged header field fails with its own check, and the failed store
// is left unlinked with the file closed.
TEST_F (RecordStore, DamagedHeaders) {
	const std::string r1x = write_file (40000);
	const Bytes good = load (r1x);
	struct CASE {
		std::size_t mOffset;
		Bytes mBytes;
		const char *mCondition;
		const char *mPath;
	};
	const Bytes minus = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	const char *const stream = "dependencies/__Kelo__/kelo_stream";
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
		Bytes rax = good;
		std::copy (i.mBytes.begin (), i.mBytes.end (), rax.begin () + std::ptrdiff_t (i.mOffset));
		save (r1x, rax);
		STORE rbx (text (r1x));
		EXPECT_KELO_ASSERT (rbx.link (true, false), i.mCondition, i.mPath) << "offset " << i.mOffset;
		EXPECT_KELO_ASSERT (rbx.get (0), "exist ()");
		// the file was let go: a writer may have it
		STORE rdx (text (r1x));
		rdx.link (false, true);
	}
}

TEST_F (RecordStore, ShortFiles) {
	const std::string r1x = write_file (100000);
	Bytes r2x = load (r1x);
	// a header that claims more chunks than a truncated file holds
	r2x.resize (std::size_t (3 * MiB));
	save (r1x, r2x);
	{
		STORE rax (text (r1x));
		EXPECT_KELO_ASSERT (rax.link (true, false), "mFileInfo->mChunkCount <= r6x", kPath);
	}
	// shorter than the header area, empty, missing
	save (r1x, Bytes (r2x.begin (), r2x.begin () + 100));
	{
		STORE rax (text (r1x));
		EXPECT_KELO_ASSERT (rax.link (true, false), "r2x != nullptr", kPath);
	}
	save (r1x, Bytes ());
	{
		STORE rax (text (r1x));
		EXPECT_KELO_ASSERT (rax.link (true, false), "me != nullptr", kPath);
	}
	{
		STORE rax (text (path ("missing.bin")));
		EXPECT_KELO_ASSERT (rax.link (true, false), "me != nullptr", kPath);
	}
	// a file longer than its chunks is read
	r2x = load (write_file (10));
	r2x.resize (r2x.size () + 4096, 0xEE);
	save (r1x, r2x);
	STORE rax (text (r1x));
	rax.link (true, false);
	EXPECT_TRUE (same (rax.get (9), point (9)));
}

TEST_F (RecordStore, WiderCacheReadsAcrossChunks) {
	const std::string r1x = write_file (5 * 32768 + 17);
	STORE rax (text (r1x), 3);
	rax.link (true, false);
	// stride across the chunks, so that every read changes chunk
	const __int64 n = 5 * 32768 + 17;
	for (__int64 k = 0; k < 32768; k += 97)
		for (__int64 c = 0; c < 6; c++) {
			const __int64 i = c * 32768 + k;
			if (i < n) {
				ASSERT_TRUE (same (rax.get (i), point (i))) << i;
			}
		}
}

// One store read by several threads at once (its lock serialises them, each
// read changing chunk), beside a second store on the same file.
TEST_F (RecordStore, ConcurrentReadersThread) {
	const __int64 n = 4 * 32768 + 5;
	const std::string r1x = write_file (n);
	STORE rax (text (r1x));
	rax.link (true, false);
	STORE rbx (text (r1x));
	rbx.link (true, false);
	std::atomic<__int64> wrong {0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) {
		threads.emplace_back ([&, t] () {
			STORE &store = t % 2 == 0 ? rax : rbx;
			for (__int64 k = 0; k < 4000; k++) {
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
		STORE rax (text (path ()));
		rax.link (false, true);
		rax.insert (n);
		std::vector<std::thread> threads;
		for (__int64 t = 0; t < 4; t++) {
			threads.emplace_back ([&, t] () {
				for (__int64 i = t; i < n; i += 4) {
					const __int64 r1x = (i % 4) * (n / 4) + i / 4;
					if (r1x < n)
						rax.set (r1x, point (r1x));
				}
			});
		}
		for (auto &i : threads)
			i.join ();
		rax.write_file_info ();
	}
	STORE rbx (text (path ()));
	rbx.link (true, false);
	for (__int64 i = 0; i < n; i++)
		ASSERT_TRUE (same (rbx.get (i), point (i))) << i;
}

} // namespace
