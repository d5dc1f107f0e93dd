/*
 * Drives the static routines of ConsistencyProc with tables of inputs and expected results, then
 * feeds them bad input and expects a particular check to fail. Small converters turn library
 * strings and bit sets into standard types, so gtest can compare and print them. The setting
 * loader test works on real files and changes process-wide state (current directory, log folder, a
 * file beside the executable), so its steps depend on their order. The routine tests work on
 * values in memory.
 */
#include "ConsistencyProc.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Ardan::ConsistencyProc;
using Kelo::ARGC;
using Kelo::BitSet;
using Kelo::String;
using Kelo::XmlParser;
using kelo_test::fails_with;
using kelo_test::read_file;
using kelo_test::write_file;
using namespace Kelo::Literals;
namespace fs = std::filesystem;

using TEXT = String<unsigned char, ARGC<-2>>;

std::string str (const String<char> &text) {
	if (text.empty ())
		return std::string ();
	const auto chars = text.raw ();
	return std::string (chars.self (), std::size_t (chars.size ()));
}

// The empty text is handled apart because the other branch takes the address of character 0, which
// must exist.
std::string str (const TEXT &text) {
	const __int64 n = text.length ();
	return n == 0 ? std::string () : std::string (reinterpret_cast<const char *> (&text.get (0)), std::size_t (n));
}

String<char> folder_text (const fs::path &path) {
	return String<char> ((path.string () + "/").c_str ());
}

// The width is the size of the set, not the number of items: bits_of (4, {3}) has four bits with
// the last one set.
BitSet<ARGC<-2>> bits_of (const __int64 &width, const std::vector<__int64> &items) {
	BitSet<ARGC<-2>> ret (width);
	for (const auto &i : items)
		ret.get (i) = true;
	return ret;
}

// Walks from one set bit to the next until VAR_NONE. The expected lists in the tests are therefore
// written in ascending order.
std::vector<__int64> items_of (const BitSet<ARGC<-2>> &set) {
	std::vector<__int64> ret;
	for (__int64 i = set.first_set (); i != Kelo::VAR_NONE; i = set.next_set (i))
		ret.push_back (i);
	return ret;
}

// The value of key "v" of the element named by process, or "-" for none.
std::string setting (const XmlParser &root, const char *process, const char *key) {
	// The lookups are chained without a check at each level; exist () on the last element answers
	// for the whole path, so a missing process and a missing key both give "-".
	const XmlParser element = root.child ("_Tessaray"_u8).child (TEXT (Kelo::StringProc::cvt_as_u8s (String<char> (process)))).child (TEXT (Kelo::StringProc::cvt_as_u8s (String<char> (key))));
	if (!element.exist ())
		return "-";
	return str (element.attribute ("v"_u8));
}

// Each value names the place its copy is written to, so the value read back tells which copy won.
// Key "b" exists in the executable's copy alone and shows whether a hidden element still lends its
// keys.
const char *const kWork = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<_Tessaray><ICPMatrixProcess><a v=\"work\"/></ICPMatrixProcess></_Tessaray>\n";
const char *const kExe = "<_Tessaray><ICPMatrixProcess><a v=\"exe\"/><b v=\"exe\"/></ICPMatrixProcess><PointCloudProcess><c v=\"exe\"/></PointCloudProcess></_Tessaray>";
const char *const kCwd = "<_Tessaray><PointCloudProcess><c v=\"cwd\"/></PointCloudProcess></_Tessaray>";

// Each case writes copies into the working folder, a separate current
// directory (or the working folder itself) and the executable's folder.
struct SETTING_CASE {
	const char *mName;
	const char *mWork;
	const char *mCwd;
	// When true, the load runs with the project folder as current directory, so both places lead
	// to the same file.
	bool mCwdIsWork;
	const char *mExe;
	const char *mICPa;
	const char *mICPb;
	const char *mPCc;
	// Elements under "_Tessaray": a copy read twice would double them.
	__int64 mMembers;
	// True when the load must log one warning, about the copy in the working folder.
	bool mWarn;
};

TEST (SettingLoader, PlacesMergeAndSkip) {
	// The first copy found wins per process element, in the order working folder, current
	// directory, executable's folder. In the row with all three copies, "a" comes from the working
	// folder, "b" is missing because that element hides the whole later one, and "c" comes from
	// the current directory. The members add up to 1 + 1 + 2 = 4. The malformed copy adds none,
	// which leaves 1 + 2 = 3.
	const SETTING_CASE kCases[] = {
		{"working folder also the current directory", kWork, nullptr, true, nullptr, "work", "-", "-", 1, false},
		{"executable-folder copy used", nullptr, nullptr, false, kExe, "exe", "exe", "exe", 2, false},
		{"malformed copy ignored", "<_Tessaray><ICPMatrixProcess>", kCwd, false, kExe, "exe", "exe", "cwd", 3, true},
		{"other root name ignored", "<Other><ICPMatrixProcess><a v=\"x\"/></ICPMatrixProcess></Other>", nullptr, false, kExe, "exe", "exe", "exe", 2, false},
		{"element hides the later copy's element", kWork, kCwd, false, kExe, "work", "-", "cwd", 4, false},
		{"no file at all", nullptr, nullptr, false, nullptr, "-", "-", "-", 0, false},
	};
	const fs::path start_dir = fs::current_path ();
	const fs::path exe_setting = fs::path (str (Kelo::RuntimeProc::module_directory ())) / "setting.xml";
	// The cases write and delete this file, so one that is already there would be lost and would
	// also change the expected results. The test stops before touching it.
	ASSERT_FALSE (fs::exists (exe_setting));
	const kelo_test::TempFolder scratchFolder ("consistency_setting");
	const fs::path scratch = scratchFolder.path ();
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	for (const auto &c : kCases) {
		// Starting from an empty tree keeps a setting.xml or console.log of the previous case out
		// of this one.
		fs::remove_all (scratch);
		const fs::path project_dir = scratch / "project";
		const fs::path cwd_dir = scratch / "cwd";
		const fs::path log_dir = scratch / "log";
		fs::create_directories (project_dir);
		fs::create_directories (cwd_dir);
		fs::create_directories (log_dir);
		if (c.mWork != nullptr)
			write_file (project_dir / "setting.xml", c.mWork);
		if (c.mCwd != nullptr)
			write_file (cwd_dir / "setting.xml", c.mCwd);
		if (c.mExe != nullptr)
			write_file (exe_setting, c.mExe);
		fs::current_path (c.mCwdIsWork ? project_dir : cwd_dir);
		// The log folder is set just before the load and cleared right after it, so console.log
		// holds the messages of this load.
		console.set_log_folder (folder_text (log_dir));
		const XmlParser merged = ConsistencyProc::load_Tessaray_setting_xml (folder_text (project_dir));
		console.set_log_folder (String<char> ());
		// The current directory and the executable's folder are put back before the checks, since
		// the next row may expect no copy there.
		fs::current_path (start_dir);
		fs::remove (exe_setting);
		EXPECT_EQ (str (merged.name ()), "") << c.mName;
		EXPECT_EQ (setting (merged, "ICPMatrixProcess", "a"), c.mICPa) << c.mName;
		EXPECT_EQ (setting (merged, "ICPMatrixProcess", "b"), c.mICPb) << c.mName;
		EXPECT_EQ (setting (merged, "PointCloudProcess", "c"), c.mPCc) << c.mName;
		// The merged root has no name and holds a single "_Tessaray" however many copies took
		// part, or nothing when none did.
		EXPECT_EQ (merged.child_member ().size (), c.mMembers == 0 ? 0 : 1) << c.mName;
		EXPECT_EQ (merged.child ("_Tessaray"_u8).child_member ().size (), c.mMembers) << c.mName;
		const std::string log_text = read_file (log_dir / "console.log");
		if (c.mWarn) {
			// First and last occurrence being equal rules out a second warning; the next check
			// then requires the one. The malformed text has 11 + 18 = 29 characters on one line,
			// so reading stops at column 30, just past its end.
			EXPECT_EQ (log_text.find ("[WARN]"), log_text.rfind ("[WARN]")) << c.mName;
			// the file, where reading stopped and the check's own text
			EXPECT_NE (log_text.find ("[WARN] : skip unreadable setting file : " + (project_dir / "setting.xml").string () + ": line 1, column 30: dynamic_assert failed : get (0) == data[i] : at "), std::string::npos) << log_text;
		} else {
			EXPECT_EQ (log_text.find ("[WARN]"), std::string::npos) << c.mName << log_text;
		}
	}
	// A current directory that no longer exists takes no part.
	fs::remove_all (scratch);
	fs::create_directories (scratch / "gone");
	write_file (scratch / "setting.xml", kWork);
	fs::current_path (scratch / "gone");
	// The directory is removed while the process stands in it, which leaves a current directory
	// that cannot be resolved. start_dir was read earlier, so the way back does not depend on it.
	fs::remove (scratch / "gone");
	const XmlParser merged_without_cwd = ConsistencyProc::load_Tessaray_setting_xml (folder_text (scratch));
	fs::current_path (start_dir);
	EXPECT_EQ (setting (merged_without_cwd, "ICPMatrixProcess", "a"), "work");
	// The merge itself is not fenced: a bad "type" keyword fails the load.
	fs::remove_all (scratch);
	fs::create_directories (scratch);
	write_file (scratch / "setting.xml", "<_Tessaray type=\"bogus\"><ICPMatrixProcess/></_Tessaray>");
	// fails_with takes the text of the check that must fail, so a failure for a different reason
	// does not pass the test.
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::load_Tessaray_setting_xml (folder_text (scratch));
	}, "r1x.empty ()"));
}

// One scripted run of the shuffle: the draws it is fed, the arguments, and either the expected
// bits or the check that must fail.
struct SHUFFLE_CASE {
	std::vector<__int64> mDraws;
	__int64 mCount;
	__int64 mRange;
	__int64 mWidth;
	std::vector<__int64> mChosen;
	// Draws taken, counted for failing rows too. Zero there means the arguments were refused
	// before the source was asked for a number.
	__int64 mUsed;
	const char *mFailure;
};

TEST (ConsistencyRoutines, RandomShuffle) {
	// A draw is reduced modulo the range and a repeated index is drawn again. With range 5, the
	// draws 7, 2, 12, 3 give 2, 2, 2, 3, so two picks need four draws and leave {2, 3}. 2147483647
	// modulo 10 gives 7. The negative draw is refused after it was taken, hence one use.
	const SHUFFLE_CASE kCases[] = {
		{{}, 0, 5, 5, {}, 0, nullptr},
		{{7, 2, 12, 3}, 2, 5, 5, {2, 3}, 4, nullptr},
		{{4, 3, 2, 1, 0}, 5, 5, 5, {0, 1, 2, 3, 4}, 5, nullptr},
		{{2147483647}, 1, 10, 10, {7}, 1, nullptr},
		{{}, 0, 0, 0, {}, 0, "range_ > 0"},
		{{}, 6, 5, 5, {}, 0, "count >= 0 && count <= range_"},
		{{}, -1, 5, 5, {}, 0, "count >= 0 && count <= range_"},
		{{}, 1, 5, 4, {}, 0, "chosen.size () == range_"},
		{{-3}, 1, 5, 5, {}, 1, "index >= 0 && index < mWidth"},
	};
	for (const auto &c : kCases) {
		__int64 used = 0;
		const Kelo::Function<__int64 ()> draw ([&] () {
			// at () throws once the script runs out, so a routine that draws more often than
			// expected cannot go unnoticed.
			return c.mDraws.at (std::size_t (used++));
		});
		// Bit 0 is set beforehand wherever the width allows. Rows whose result lacks 0 thereby
		// show that the routine clears the old contents of the set.
		BitSet<ARGC<-2>> chosen = bits_of (c.mWidth, c.mWidth > 0 ? std::vector<__int64> {0} : std::vector<__int64> {});
		if (c.mFailure != nullptr) {
			EXPECT_TRUE (fails_with ([&] () {
				ConsistencyProc::compute_random_shuffle (draw, c.mCount, c.mRange, chosen);
			}, c.mFailure));
		} else {
			ConsistencyProc::compute_random_shuffle (draw, c.mCount, c.mRange, chosen);
			EXPECT_EQ (items_of (chosen), c.mChosen);
		}
		EXPECT_EQ (used, c.mUsed);
	}
	BitSet<ARGC<-2>> three_chosen (3);
	EXPECT_TRUE (fails_with ([&] () {
		ConsistencyProc::compute_random_shuffle (Kelo::Function<__int64 ()> (), 1, 3, three_chosen);
	}, "exist ()"));
	// A source stuck on one value fails instead of spinning forever.
	__int64 stuck_calls = 0;
	const Kelo::Function<__int64 ()> stuck_draw ([&] () {
		stuck_calls++;
		return __int64 (3);
	});
	EXPECT_TRUE (fails_with ([&] () {
		ConsistencyProc::compute_random_shuffle (stuck_draw, 2, 3, three_chosen);
	}, "rcx < r1x"));
	// The first draw gives 3 % 3 = 0 and is accepted. Each later one repeats index 0, and the
	// routine gives up after 3 * 64 + 64 = 256 of them, 257 calls in all. The set keeps the one
	// index chosen before the failure.
	EXPECT_EQ (stuck_calls, 1 + 3 * 64 + 64);
	EXPECT_EQ (items_of (three_chosen), (std::vector<__int64> {0}));
}

TEST (ConsistencyRoutines, UniformSample) {
	const std::vector<__int64> kTen {1, 3, 4, 6, 8, 9, 11, 14, 15, 19};
	// The expected sets follow from a running sum: each member adds the count, and a member is
	// kept when the sum reaches the set's size, which is then subtracted. For ten members and a
	// count of 3, the sums 3, 6, 9, 12 keep the fourth (6), then 5, 8, 11 keep the seventh (11),
	// and 4, 7, 10 keep the last (19). A count above the size keeps all members, one of zero or
	// less keeps none.
	const struct {
		std::vector<__int64> mSet;
		__int64 mWidth;
		__int64 mCount;
		std::vector<__int64> mKept;
	} kCases[] = {
		{kTen, 20, 3, {6, 11, 19}},
		{kTen, 20, 10, kTen},
		{kTen, 20, 11, kTen},
		{kTen, 20, 0x7FFFFFFFFFFFFFFF, kTen},
		{kTen, 20, 1, {19}},
		{kTen, 20, 0, {}},
		{kTen, 20, -4, {}},
		// the running sum of a count this low would overflow
		{kTen, 20, -0x7FFFFFFFFFFFFFFF, {}},
		{{}, 20, 3, {}},
		{{0, 1, 2, 3}, 4, 2, {1, 3}},
	};
	for (const auto &c : kCases) {
		const auto kept = ConsistencyProc::compute_uniform_sample (bits_of (c.mWidth, c.mSet), c.mCount);
		// The result has the width of the input set, not the number of kept items.
		EXPECT_EQ (kept.size (), c.mWidth);
		EXPECT_EQ (items_of (kept), c.mKept) << c.mCount;
	}
	EXPECT_EQ (ConsistencyProc::compute_uniform_sample (BitSet<ARGC<-2>> (), 3).size (), 0);
}

TEST (ConsistencyRoutines, ReadArrayFromJson) {
	const std::string names_json = R"([ "a", "b", {"a": 1}, null, "z", 4, "c", "b", [1] ])";
	const Kelo::JsonParser names_parser (reinterpret_cast<const unsigned char *> (names_json.data ()), __int64 (names_json.size ()));
	const auto names = names_parser.child_array ();
	Kelo::Set<TEXT, ARGC<-2>> name_bits;
	name_bits.add (TEXT ("a"_u8), 0);
	name_bits.add (TEXT ("b"_u8), 2);
	name_bits.add (TEXT ("c"_u8), -1);
	// Bit 3 is set beforehand and must survive: this routine adds to the set, where the shuffle
	// replaces it. "a" adds bit 0 and "b" bit 2, its repeat changing nothing. "c" maps to -1,
	// which means no bit, and "z" is not in the map yet.
	BitSet<ARGC<-2>> name_chosen = bits_of (4, {3});
	ConsistencyProc::compute_read_array_from_json (names, name_bits, name_chosen);
	EXPECT_EQ (items_of (name_chosen), (std::vector<__int64> {0, 2, 3}));
	// Once "z" maps to 5, a set of width 5 is too small, its last valid index being 4. The failure
	// shows that such an index is refused, unlike the -1 of "c", which is skipped.
	name_bits.add (TEXT ("z"_u8), 5);
	BitSet<ARGC<-2>> too_narrow (5);
	EXPECT_TRUE (fails_with ([&] () {
		ConsistencyProc::compute_read_array_from_json (names, name_bits, too_narrow);
	}, "ix >= 0 && ix < group.size ()"));

	const std::string numbers_json = R"([ 4, "7", 2.5, -1, {"x": 4}, 9, 4 ])";
	const Kelo::JsonParser numbers_parser (reinterpret_cast<const unsigned char *> (numbers_json.data ()), __int64 (numbers_json.size ()));
	Kelo::Set<__int64, ARGC<-2>> number_bits;
	number_bits.add (4, 1);
	number_bits.add (7, 0);
	number_bits.add (-1, 3);
	number_bits.add (9, -1);
	BitSet<ARGC<-2>> number_chosen (4);
	// The number 4 sets bit 1, the text "7" is read as a number and sets bit 0, and -1 is an
	// ordinary key that sets bit 3. 9 is known but maps to -1, so it adds nothing; nor do 2.5 and
	// the object.
	ConsistencyProc::compute_read_array_from_json (numbers_parser.child_array (), number_bits, number_chosen);
	EXPECT_EQ (items_of (number_chosen), (std::vector<__int64> {0, 1, 3}));
}

TEST (ConsistencyRoutines, ToleranceTests) {
	// The limit of 1e-9 itself no longer counts as zero, on either side, while 9.99e-10 does. No
	// value is both zero and greater than zero, and a negative one beyond the limit is neither.
	const struct {
		double mX;
		bool mZero;
		bool mGreater;
	} kCases[] = {
		{0.0, true, false},
		{1e-9, false, true},
		{-1e-9, false, false},
		{-9.99e-10, true, false},
		{9.99e-10, true, false},
		{-1.0, false, false},
		{1.0, false, true},
	};
	for (const auto &c : kCases) {
		EXPECT_EQ (ConsistencyProc::equal_to_zero (c.mX), c.mZero) << c.mX;
		EXPECT_EQ (ConsistencyProc::greater_than_zero (c.mX), c.mGreater) << c.mX;
	}
	// NaN must fail a check instead of quietly answering false, which a plain comparison would do.
	const double not_a_number = std::numeric_limits<double>::quiet_NaN ();
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::equal_to_zero (not_a_number);
	}, "ret >= _ARG1 (0)"));
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::greater_than_zero (not_a_number);
	}, "ret >= _ARG1 (0)"));
}

TEST (ConsistencyRoutines, MatrixWithInverse) {
	const auto matrix = Kelo::Matrix<double>::make_scale (2, 4, 0.5, 1).mul (Kelo::Matrix<double>::make_translation (1, 2, 3));
	const auto with_inverse = ConsistencyProc::compute_matrix_with_inverse (matrix);
	// Element 0 must be the input bit for bit, while element 1 is checked through the product,
	// which may differ from the identity by rounding.
	const auto product = with_inverse[0].mul (with_inverse[1]);
	for (__int64 y = 0; y < 4; y++) {
		for (__int64 x = 0; x < 4; x++) {
			EXPECT_EQ (with_inverse[0].get (y, x), matrix.get (y, x));
			EXPECT_NEAR (product.get (y, x), y == x ? 1.0 : 0.0, 1e-12);
		}
	}
	// 1e-17 is not zero as a double, yet a matrix with that scale is refused as having no inverse.
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_matrix_with_inverse (Kelo::Matrix<double>::make_scale (1, 1, 1e-17, 1));
	}, "r1x != REAL (0)"));
}

TEST (ConsistencyRoutines, InverseIndex) {
	Kelo::Array<__int64, ARGC<-2>> positions (2);
	positions[0] = 2;
	positions[1] = 0;
	// Entry p of the result is the place of p in positions plus the offset, or -1 when p does not
	// occur. Here 2 stands at place 0 and 0 at place 1, so with offset 1 entry 2 becomes 1 and
	// entry 0 becomes 2.
	const auto inverse = ConsistencyProc::compute_inverse_index (positions, 4, 1);
	ASSERT_EQ (inverse.size (), 4);
	EXPECT_EQ (std::vector<__int64> ({inverse[0], inverse[1], inverse[2], inverse[3]}), (std::vector<__int64> {2, -1, 1, -1}));
	Kelo::Array<__int64, ARGC<-2>> repeated (3);
	repeated[0] = 1;
	repeated[1] = 0;
	repeated[2] = 1;
	// When a position is repeated, its last place wins: 1 stands at places 0 and 2, and entry 1
	// becomes 2.
	const auto repeated_inverse = ConsistencyProc::compute_inverse_index (repeated, 2, 0);
	EXPECT_EQ (std::vector<__int64> ({repeated_inverse[0], repeated_inverse[1]}), (std::vector<__int64> {1, 2}));
	// Length 0 is accepted as long as there are no positions to place; with positions, the first
	// one is already out of range.
	EXPECT_EQ (ConsistencyProc::compute_inverse_index (Kelo::Array<__int64, ARGC<-2>> (), 0, 1).size (), 0);
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (positions, 0, 1);
	}, "index >= 0 && index < size ()"));
	positions[0] = -1;
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (positions, 4, 1);
	}, "index >= 0 && index < size ()"));
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (positions, -1, 1);
	}, "len > 0"));
	// Positions plus an offset past the integer range are refused, not wrapped.
	positions[0] = 2;
	// Place 0 plus the largest integer still fits; place 1 is the one that overflows.
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (positions, 4, 0x7FFFFFFFFFFFFFFF);
	}, "!__builtin_add_overflow (j, offset, &r1x)"));
}

TEST (ConsistencyRoutines, DurationText) {
	// Time points count ticks of 100 ns, so a millisecond is 10000 of them.
	constexpr __int64 kMs = 10000;
	// Hours appear from one hour on and are not turned into days, while minutes are shown even
	// when zero. Milliseconds are cut, not rounded: 9999 ticks give 0.000. 3723456 ms is 3600000 +
	// 120000 + 3456, hence 1h:2m:3.456s. A negative span has one sign in front.
	const struct {
		__int64 mTicks;
		const char *mText;
	} kCases[] = {
		{250 * kMs, "0m:0.250s"},
		{62345 * kMs, "1m:2.345s"},
		{(3723456) * kMs, "1h:2m:3.456s"},
		{0, "0m:0.000s"},
		{9999, "0m:0.000s"},
		{3599999 * kMs, "59m:59.999s"},
		{3600000 * kMs, "1h:0m:0.000s"},
		{(100 * 3600000 + 5) * kMs, "100h:0m:0.005s"},
		{-1500 * kMs, "-0m:1.500s"},
	};
	// A start far from zero keeps the end time positive in the negative case too, and shows that
	// the text depends on the difference alone.
	const __int64 start = 1000000000LL * kMs;
	for (const auto &c : kCases)
		EXPECT_EQ (str (ConsistencyProc::compute_duration_text (Kelo::TimePoint (start), Kelo::TimePoint (start + c.mTicks))), c.mText);
}

} // namespace
