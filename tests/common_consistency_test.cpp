#include "ConsistencyProc.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Ardan::ConsistencyProc;
using Kelo::ARGC;
using Kelo::BitSet;
using Kelo::String;
using Kelo::XmlParser;
using kelo_test::fails_with;
using namespace Kelo::Literals;
namespace fs = std::filesystem;

using TEXT = String<unsigned char, ARGC<-2>>;

std::string str (const String<char> &text) {
	if (text.empty ())
		return std::string ();
	const auto r1x = text.raw ();
	return std::string (r1x.self (), std::size_t (r1x.size ()));
}

std::string str (const TEXT &text) {
	const __int64 n = text.length ();
	return n == 0 ? std::string () : std::string (reinterpret_cast<const char *> (&text.get (0)), std::size_t (n));
}

void write_file (const fs::path &path, const std::string &text) {
	std::ofstream out (path, std::ios::binary);
	out << text;
}

std::string read_file (const fs::path &path) {
	std::ifstream in (path, std::ios::binary);
	std::stringstream rax;
	rax << in.rdbuf ();
	return rax.str ();
}

String<char> folder_text (const fs::path &path) {
	return String<char> ((path.string () + "/").c_str ());
}

BitSet<ARGC<-2>> bits_of (const __int64 &width, const std::vector<__int64> &items) {
	BitSet<ARGC<-2>> ret (width);
	for (const auto &i : items)
		ret.get (i) = true;
	return ret;
}

std::vector<__int64> items_of (const BitSet<ARGC<-2>> &set) {
	std::vector<__int64> ret;
	for (__int64 i = set.first_set (); i != Kelo::VAR_NONE; i = set.next_set (i))
		ret.push_back (i);
	return ret;
}

// The value of key "v" of the element named by process, or "-" for none.
std::string setting (const XmlParser &root, const char *process, const char *key) {
	const XmlParser r1x = root.child ("_Tessaray"_u8).child (TEXT (Kelo::StringProc::cvt_as_u8s (String<char> (process)))).child (TEXT (Kelo::StringProc::cvt_as_u8s (String<char> (key))));
	if (!r1x.exist ())
		return "-";
	return str (r1x.attribute ("v"_u8));
}

const char *const kWork = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<_Tessaray><ICPMatrixProcess><a v=\"work\"/></ICPMatrixProcess></_Tessaray>\n";
const char *const kExe = "<_Tessaray><ICPMatrixProcess><a v=\"exe\"/><b v=\"exe\"/></ICPMatrixProcess><PointCloudProcess><c v=\"exe\"/></PointCloudProcess></_Tessaray>";
const char *const kCwd = "<_Tessaray><PointCloudProcess><c v=\"cwd\"/></PointCloudProcess></_Tessaray>";

// Each case writes copies into the working folder, a separate current
// directory (or the working folder itself) and the executable's folder.
struct SETTING_CASE {
	const char *mName;
	const char *mWork;
	const char *mCwd;
	bool mCwdIsWork;
	const char *mExe;
	const char *mICPa;
	const char *mICPb;
	const char *mPCc;
	// Elements under "_Tessaray": a copy read twice would double them.
	__int64 mMembers;
	bool mWarn;
};

TEST (SettingLoader, PlacesMergeAndSkip) {
	const SETTING_CASE kCases[] = {
		{"working folder also the current directory", kWork, nullptr, true, nullptr, "work", "-", "-", 1, false},
		{"executable-folder copy used", nullptr, nullptr, false, kExe, "exe", "exe", "exe", 2, false},
		{"malformed copy ignored", "<_Tessaray><ICPMatrixProcess>", kCwd, false, kExe, "exe", "exe", "cwd", 3, true},
		{"other root name ignored", "<Other><ICPMatrixProcess><a v=\"x\"/></ICPMatrixProcess></Other>", nullptr, false, kExe, "exe", "exe", "exe", 2, false},
		{"element hides the later copy's element", kWork, kCwd, false, kExe, "work", "-", "cwd", 4, false},
		{"no file at all", nullptr, nullptr, false, nullptr, "-", "-", "-", 0, false},
	};
	const fs::path r1x = fs::current_path ();
	const fs::path r2x = fs::path (str (Kelo::RuntimeProc::module_directory ())) / "setting.xml";
	ASSERT_FALSE (fs::exists (r2x));
	const fs::path r3x = fs::temp_directory_path () / ("consistency_setting_" + std::to_string (::getpid ()));
	auto &r4x = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	for (const auto &c : kCases) {
		fs::remove_all (r3x);
		const fs::path r5x = r3x / "project";
		const fs::path r6x = r3x / "cwd";
		const fs::path r7x = r3x / "log";
		fs::create_directories (r5x);
		fs::create_directories (r6x);
		fs::create_directories (r7x);
		if (c.mWork != nullptr)
			write_file (r5x / "setting.xml", c.mWork);
		if (c.mCwd != nullptr)
			write_file (r6x / "setting.xml", c.mCwd);
		if (c.mExe != nullptr)
			write_file (r2x, c.mExe);
		fs::current_path (c.mCwdIsWork ? r5x : r6x);
		r4x.set_log_folder (folder_text (r7x));
		const XmlParser r8x = ConsistencyProc::load_Tessaray_setting_xml (folder_text (r5x));
		r4x.set_log_folder (String<char> ());
		fs::current_path (r1x);
		fs::remove (r2x);
		EXPECT_EQ (str (r8x.name ()), "") << c.mName;
		EXPECT_EQ (setting (r8x, "ICPMatrixProcess", "a"), c.mICPa) << c.mName;
		EXPECT_EQ (setting (r8x, "ICPMatrixProcess", "b"), c.mICPb) << c.mName;
		EXPECT_EQ (setting (r8x, "PointCloudProcess", "c"), c.mPCc) << c.mName;
		EXPECT_EQ (r8x.child_member ().size (), c.mMembers == 0 ? 0 : 1) << c.mName;
		EXPECT_EQ (r8x.child ("_Tessaray"_u8).child_member ().size (), c.mMembers) << c.mName;
		const std::string r9x = read_file (r7x / "console.log");
		if (c.mWarn) {
			EXPECT_EQ (r9x.find ("[WARN]"), r9x.rfind ("[WARN]")) << c.mName;
			EXPECT_NE (r9x.find ("[WARN] : skip unreadable setting file : " + (r5x / "setting.xml").string () + "\r\n"), std::string::npos) << r9x;
		} else {
			EXPECT_EQ (r9x.find ("[WARN]"), std::string::npos) << c.mName << r9x;
		}
	}
	// A current directory that no longer exists takes no part.
	fs::remove_all (r3x);
	fs::create_directories (r3x / "gone");
	write_file (r3x / "setting.xml", kWork);
	fs::current_path (r3x / "gone");
	fs::remove (r3x / "gone");
	const XmlParser r10x = ConsistencyProc::load_Tessaray_setting_xml (folder_text (r3x));
	fs::current_path (r1x);
	EXPECT_EQ (setting (r10x, "ICPMatrixProcess", "a"), "work");
	// The merge itself is not fenced: a bad "type" keyword fails the load.
	fs::remove_all (r3x);
	fs::create_directories (r3x);
	write_file (r3x / "setting.xml", "<_Tessaray type=\"bogus\"><ICPMatrixProcess/></_Tessaray>");
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::load_Tessaray_setting_xml (folder_text (r3x));
	}, "r1x.empty ()"));
	fs::remove_all (r3x);
}

struct SHUFFLE_CASE {
	std::vector<__int64> mDraws;
	__int64 mCount;
	__int64 mRange;
	__int64 mWidth;
	std::vector<__int64> mChosen;
	__int64 mUsed;
	const char *mFailure;
};

TEST (ConsistencyRoutines, RandomShuffle) {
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
		const Kelo::Function<__int64 ()> r1x ([&] () {
			return c.mDraws.at (std::size_t (used++));
		});
		BitSet<ARGC<-2>> r2x = bits_of (c.mWidth, c.mWidth > 0 ? std::vector<__int64> {0} : std::vector<__int64> {});
		if (c.mFailure != nullptr) {
			EXPECT_TRUE (fails_with ([&] () {
				ConsistencyProc::compute_random_shuffle (r1x, c.mCount, c.mRange, r2x);
			}, c.mFailure));
		} else {
			ConsistencyProc::compute_random_shuffle (r1x, c.mCount, c.mRange, r2x);
			EXPECT_EQ (items_of (r2x), c.mChosen);
		}
		EXPECT_EQ (used, c.mUsed);
	}
	BitSet<ARGC<-2>> r3x (3);
	EXPECT_TRUE (fails_with ([&] () {
		ConsistencyProc::compute_random_shuffle (Kelo::Function<__int64 ()> (), 1, 3, r3x);
	}, "exist ()"));
	// A source stuck on one value fails instead of spinning forever.
	__int64 r4x = 0;
	const Kelo::Function<__int64 ()> r5x ([&] () {
		r4x++;
		return __int64 (3);
	});
	EXPECT_TRUE (fails_with ([&] () {
		ConsistencyProc::compute_random_shuffle (r5x, 2, 3, r3x);
	}, "rcx < r1x"));
	EXPECT_EQ (r4x, 1 + 3 * 64 + 64);
	EXPECT_EQ (items_of (r3x), (std::vector<__int64> {0}));
}

TEST (ConsistencyRoutines, UniformSample) {
	const std::vector<__int64> kTen {1, 3, 4, 6, 8, 9, 11, 14, 15, 19};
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
		{{}, 20, 3, {}},
		{{0, 1, 2, 3}, 4, 2, {1, 3}},
	};
	for (const auto &c : kCases) {
		const auto r1x = ConsistencyProc::compute_uniform_sample (bits_of (c.mWidth, c.mSet), c.mCount);
		EXPECT_EQ (r1x.size (), c.mWidth);
		EXPECT_EQ (items_of (r1x), c.mKept) << c.mCount;
	}
	EXPECT_EQ (ConsistencyProc::compute_uniform_sample (BitSet<ARGC<-2>> (), 3).size (), 0);
}

TEST (ConsistencyRoutines, ReadArrayFromJson) {
	const std::string r1x = R"([ "a", "b", {"a": 1}, null, "z", 4, "c", "b", [1] ])";
	const Kelo::JsonParser r2x (reinterpret_cast<const unsigned char *> (r1x.data ()), __int64 (r1x.size ()));
	const auto r3x = r2x.child_array ();
	Kelo::Set<TEXT, ARGC<-2>> r4x;
	r4x.add (TEXT ("a"_u8), 0);
	r4x.add (TEXT ("b"_u8), 2);
	r4x.add (TEXT ("c"_u8), -1);
	BitSet<ARGC<-2>> r5x = bits_of (4, {3});
	ConsistencyProc::compute_read_array_from_json (r3x, r4x, r5x);
	EXPECT_EQ (items_of (r5x), (std::vector<__int64> {0, 2, 3}));
	r4x.add (TEXT ("z"_u8), 5);
	BitSet<ARGC<-2>> r6x (5);
	EXPECT_TRUE (fails_with ([&] () {
		ConsistencyProc::compute_read_array_from_json (r3x, r4x, r6x);
	}, "ix >= 0 && ix < group.size ()"));

	const std::string r7x = R"([ 4, "7", 2.5, -1, {"x": 4}, 9, 4 ])";
	const Kelo::JsonParser r8x (reinterpret_cast<const unsigned char *> (r7x.data ()), __int64 (r7x.size ()));
	Kelo::Set<__int64, ARGC<-2>> r9x;
	r9x.add (4, 1);
	r9x.add (7, 0);
	r9x.add (-1, 3);
	r9x.add (9, -1);
	BitSet<ARGC<-2>> r10x (4);
	ConsistencyProc::compute_read_array_from_json (r8x.child_array (), r9x, r10x);
	EXPECT_EQ (items_of (r10x), (std::vector<__int64> {0, 1, 3}));
}

TEST (ConsistencyRoutines, ToleranceTests) {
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
	const double r1x = std::numeric_limits<double>::quiet_NaN ();
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::equal_to_zero (r1x);
	}, "ret >= _ARG1 (0)"));
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::greater_than_zero (r1x);
	}, "ret >= _ARG1 (0)"));
}

TEST (ConsistencyRoutines, MatrixWithInverse) {
	const auto r1x = Kelo::Matrix<double>::make_scale (2, 4, 0.5, 1).mul (Kelo::Matrix<double>::make_translation (1, 2, 3));
	const auto r2x = ConsistencyProc::compute_matrix_with_inverse (r1x);
	const auto r3x = r2x[0].mul (r2x[1]);
	for (__int64 y = 0; y < 4; y++) {
		for (__int64 x = 0; x < 4; x++) {
			EXPECT_EQ (r2x[0].get (y, x), r1x.get (y, x));
			EXPECT_NEAR (r3x.get (y, x), y == x ? 1.0 : 0.0, 1e-12);
		}
	}
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_matrix_with_inverse (Kelo::Matrix<double>::make_scale (1, 1, 1e-17, 1));
	}, "r1x != REAL (0)"));
}

TEST (ConsistencyRoutines, InverseIndex) {
	Kelo::Array<__int64, ARGC<-2>> r1x (2);
	r1x[0] = 2;
	r1x[1] = 0;
	const auto r2x = ConsistencyProc::compute_inverse_index (r1x, 4, 1);
	ASSERT_EQ (r2x.size (), 4);
	EXPECT_EQ (std::vector<__int64> ({r2x[0], r2x[1], r2x[2], r2x[3]}), (std::vector<__int64> {2, -1, 1, -1}));
	Kelo::Array<__int64, ARGC<-2>> r3x (3);
	r3x[0] = 1;
	r3x[1] = 0;
	r3x[2] = 1;
	const auto r4x = ConsistencyProc::compute_inverse_index (r3x, 2, 0);
	EXPECT_EQ (std::vector<__int64> ({r4x[0], r4x[1]}), (std::vector<__int64> {1, 2}));
	EXPECT_EQ (ConsistencyProc::compute_inverse_index (Kelo::Array<__int64, ARGC<-2>> (), 0, 1).size (), 0);
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (r1x, 0, 1);
	}, "index >= 0 && index < size ()"));
	r1x[0] = -1;
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (r1x, 4, 1);
	}, "index >= 0 && index < size ()"));
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (r1x, -1, 1);
	}, "len > 0"));
	// Positions plus an offset past the integer range are refused, not wrapped.
	r1x[0] = 2;
	EXPECT_TRUE (fails_with ([&] () {
		(void) ConsistencyProc::compute_inverse_index (r1x, 4, 0x7FFFFFFFFFFFFFFF);
	}, "!__builtin_add_overflow (j, offset, &r1x)"));
}

TEST (ConsistencyRoutines, DurationText) {
	constexpr __int64 kMs = 10000;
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
	const __int64 r1x = 1000000000LL * kMs;
	for (const auto &c : kCases)
		EXPECT_EQ (str (ConsistencyProc::compute_duration_text (Kelo::TimePoint (r1x), Kelo::TimePoint (r1x + c.mTicks))), c.mText);
}

} // namespace
