// The record store when its writer stops part-way, and when its file is
// cut short under a reader.
#include "DatabaseLite.hpp"

#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using POINT = Ardan::FINAL_POINT_CLOUD_PACK;
using STORE = Ardan::DatabaseLite<POINT>;

constexpr const char *kPath = "Ardan_Common/DatabaseLite";

POINT point (const __int64 &i, const __int64 &pass) {
	POINT ret {};
	ret.mPanoramaIndex = i * 7 + 1 + pass;
	for (int k = 0; k < 3; k++) {
		ret.mPoint[k] = float (i) + 0.25f * float (k);
		ret.mNormal[k] = float (pass) - 0.5f * float (k);
	}
	return ret;
}

class RecordCrash : public ::testing::Test {
protected:
	Kelo::String<char> file () const {
		return Kelo::String<char> (mFile.c_str ());
	}

	// Records of one pass: count, then every record; false when one differs.
	bool holds_pass (STORE &store, __int64 &pass) {
		const __int64 count = store.file_info ().mItemCount;
		if (count == 0)
			return true;
		pass = store.get (0).mPanoramaIndex - 1;
		for (__int64 i = 0; i < count; i++) {
			const POINT stored = store.get (i);
			const POINT expected = point (i, pass);
			if (std::memcmp (&stored, &expected, sizeof (POINT)) != 0)
				return false;
		}
		return true;
	}

	const kelo_test::TempFolder mFolder {"records_crash"};
	const std::string mFile = (mFolder.path () / "final.bin").string ();
};

// A writer that has not completed its store (it stopped after insert, or
// after some set) leaves a file that a reader refuses.
TEST_F (RecordCrash, UnfinishedStoreIsRefused) {
	struct CASE {
		const char *name;
		__int64 written;
		bool rewrite;
	};
	const CASE kCases[] = {
		{"inserted, nothing set", 0, false},
		{"half the records set", 20000, false},
		{"every record set", 40000, false},
		{"a complete store changed again", 1, true},
	};
	for (const auto &i : kCases) {
		{
			STORE writer (file ());
			writer.link (false, true);
			writer.insert (40000);
			for (__int64 k = 0; k < i.written; k++)
				writer.set (k, point (k, 0));
			if (i.rewrite) {
				for (__int64 k = 0; k < 40000; k++)
					writer.set (k, point (k, 0));
				writer.write_file_info ();
				writer.set (5, point (5, 1));
			}
		}
		STORE reader (file ());
		EXPECT_KELO_ASSERT (reader.link (true, false), "complete", kPath) << i.name;
	}
	// Completed, it opens with every record.
	{
		STORE writer (file ());
		writer.link (false, true);
		writer.insert (40000);
		for (__int64 k = 0; k < 40000; k++)
			writer.set (k, point (k, 0));
		writer.write_file_info ();
	}
	STORE reader (file ());
	reader.link (true, false);
	__int64 pass = -1;
	EXPECT_EQ (reader.file_info ().mItemCount, 40000);
	EXPECT_TRUE (holds_pass (reader, pass));
}

// A child rewrites the store over and over and is killed at a random
// point: the reader then refuses the file or sees every record of a pass.
TEST_F (RecordCrash, KilledWriterNeverLeavesAnAcceptedPartialStore) {
	constexpr __int64 kCount = 70000;
	std::mt19937 random (1229u);
	int refused = 0;
	int accepted = 0;
	for (int round = 0; round < 10; round++) {
		const pid_t child = ::fork ();
		if (child == 0) {
			Kelo::_CALL_TRY_ ([&] () {
				for (__int64 pass = 0;; pass++) {
					STORE writer (file ());
					writer.link (false, true);
					writer.insert (kCount);
					for (__int64 i = 0; i < kCount; i++)
						writer.set (i, point (i, pass));
					writer.write_file_info ();
				}
			}, [] () {});
			::_exit (1);
		}
		std::this_thread::sleep_for (std::chrono::microseconds (500 + random () % 30000));
		::kill (child, SIGKILL);
		int status = 0;
		::waitpid (child, &status, 0);
		ASSERT_TRUE (WIFSIGNALED (status)) << "the writer failed by itself";
		STORE reader (file ());
		bool opened = false;
		Kelo::_CALL_TRY_ ([&] () {
			reader.link (true, false);
			opened = true;
		}, [] () {});
		if (!opened) {
			refused++;
			continue;
		}
		accepted++;
		__int64 pass = -1;
		EXPECT_EQ (reader.file_info ().mItemCount, kCount) << "round " << round;
		EXPECT_TRUE (holds_pass (reader, pass)) << "round " << round << ", pass " << pass;
	}
	EXPECT_EQ (refused + accepted, 10);
}

// A file cut short by another program while a reader holds it: a read of a
// lost record fails clearly (no SIGBUS), and records still in the file read
// as before.
TEST_F (RecordCrash, FileCutShortUnderAReader) {
	{
		STORE writer (file ());
		writer.link (false, true);
		writer.insert (70000);
		for (__int64 k = 0; k < 70000; k++)
			writer.set (k, point (k, 0));
		writer.write_file_info ();
	}
	STORE reader (file ());
	reader.link (true, false);
	const auto same = [] (const POINT &a, const POINT &b) { return std::memcmp (&a, &b, sizeof (POINT)) == 0; };
	EXPECT_TRUE (same (reader.get (10), point (10, 0)));
	// the header area and the first chunk stay, the second is cut, the third gone
	std::filesystem::resize_file (mFile, 2 * 1048576 + 524288);
	for (const __int64 i : {__int64 (40000), __int64 (66000)}) {
		bool failed = false;
		Kelo::_CALL_TRY_ ([&] () { (void) reader.get (i); }, [&] () { failed = true; });
		EXPECT_TRUE (failed) << "record " << i;
	}
	EXPECT_TRUE (same (reader.get (11), point (11, 0)));
	EXPECT_TRUE (same (reader.get (32767), point (32767, 0)));
}

} // namespace
