// The house alignment's panorama list: caches/vision.json read into the
// view maps and the panorama records of both sets.

#include "ICPMatrixProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

#include <set>

namespace {

using namespace reconstruction_test;
using namespace Kelo::Literals;
using Impl = Ardan::ICPMatrixProcess::Private::Implement;
using TEXT = Kelo::String<unsigned char>;

// Gives each test a project in a folder of its own. Several tests call SetUp () again inside a
// loop: replacing mProject destroys the old project, so the next vision.json is read by a project
// that has computed nothing yet.
class Vision : public ::testing::Test {
protected:
	void SetUp () override {
		// make_unique finishes before the assignment, so on a repeated SetUp () the old and the
		// new project exist side by side for a moment.
		mProject = std::make_unique<Project<Impl>> (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	}

	// Writes vision.json first and plays the node afterwards, since the node takes its input from
	// that file. The tests read through the returned reference only until the next SetUp (), which
	// destroys the project behind it.
	const Impl::CON_mPanorama &panoramas (const std::string &vision) {
		write_file (mProject->folder () / "caches/vision.json", vision);
		return mProject->play<Impl::CON_mPanorama> ();
	}

	std::unique_ptr<Project<Impl>> mProject;
};

std::string text_of (const Kelo::String<char> &text) {
	return text.empty () ? std::string () : std::string (text.raw ().self ());
}

// Same as above for unsigned characters. An empty text returns before raw () is touched; otherwise
// the std::string constructor reads up to the terminating zero.
std::string text_of (const TEXT &text) {
	return text.empty () ? std::string () : std::string (reinterpret_cast<const char *> (text.raw ().self ()));
}

// Six entries: views "a" at 2 and 5 share a device, entry 5's own group is
// overridden, "visibles" names a shared view, an unknown view and a view of
// its own entry.
constexpr const char *kSixEntries = R"({
	"version": "1.0",
	"sweepLocations": [
		{"uuid": "p0", "id_view": "v0", "group": 1, "subgroup": 2, "id_room": 7,
			"pose": {"rotation": {"x": 0, "y": 0, "z": 0, "w": 2}, "translation": {"x": 1, "y": 2, "z": 3}},
			"visibles": ["a", "nowhere", "v0"],
			"ggaLocation": {"StatusIndicator": 4, "satellitesCount": 12, "lat": "3110.1", "lon": "12128.2", "alt": "5.5"}},
		{"uuid": "p1", "id_view": "v1", "is_main_view": true, "group": 1.5,
			"pose": {"rotation": {"x": 0, "y": 0, "z": 1, "w": 0}}},
		{"uuid": "p2", "id_view": "a", "group": 3, "subgroup": 4},
		{"uuid": "p3", "id_view": "v3", "is_main_view": 0},
		{"uuid": "p4", "id_view": "v4"},
		{"uuid": "p5", "id_view": "a", "group": 9, "subgroup": 9, "visibles": ["v4"]}
	],
	"sweepLocations2": [{"uuid": "q0", "id_view": "w0"}]
})";

TEST_F (Vision, RecordsOfTheFirstSet) {
	const auto &loaded = panoramas (kSixEntries);
	ASSERT_EQ (loaded.mPanorama.length (), 6);
	// The document has a sweepLocations2 list, but its version is "1.0", so the list is left out.
	EXPECT_EQ (loaded.mPanorama2.length (), 0);
	const auto &p0 = loaded.mPanorama[0];
	EXPECT_EQ (text_of (p0.mName), "p0");
	// a rotation (0, 0, 0, 2) is the identity: the pose is the translation
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			EXPECT_EQ (p0.mPose[0].get (i, j), i == j ? 1.0 : (j == 3 && i < 3 ? double (i + 1) : 0.0)) << i << j;
	// The second matrix undoes the first: with the identity rotation, the x translation 1 comes
	// back as -1.
	EXPECT_EQ (p0.mPose[1].get (0, 3), -1.0);
	EXPECT_EQ (p0.mPosition[0], 1.0);
	EXPECT_EQ (p0.mPosition[2], 3.0);
	EXPECT_EQ (p0.mPosition[3], 1.0);
	EXPECT_EQ (p0.mRoom, 7);
	EXPECT_EQ (p0.mGgaStatusIndicator, 4);
	EXPECT_EQ (p0.mGgaSatellitesCount, 12);
	EXPECT_EQ (text_of (p0.mGgaLat), "3110.1");
	EXPECT_EQ (text_of (p0.mGgaAlt), "5.5");
	// a half turn about z
	const auto &p1 = loaded.mPanorama[1];
	// Rotation (0, 0, 1, 0) gives 1 - 2 * z * z = -1 for the first two diagonal elements.
	EXPECT_EQ (p1.mPose[0].get (0, 0), -1.0);
	EXPECT_EQ (p1.mPose[0].get (1, 1), -1.0);
	EXPECT_EQ (p1.mPosition[3], 1.0);
	// an integer written with a fraction reads as 0; no pose is the identity
	EXPECT_EQ (p1.mGroup, 0);
	// Entry 4 has no pose, which the pose reader returns as seven zeros. The record turns that
	// zero rotation into the identity, with the position at the origin.
	EXPECT_EQ (loaded.mPanorama[4].mPose[0].get (2, 2), 1.0);
	EXPECT_EQ (loaded.mPanorama[4].mPosition[0], 0.0);

	// Device numbers follow the first appearance of each view: v0 is 0, v1 is 1, "a" is 2, v3 is 3
	// and v4 is 4. Entry 5 names "a" again and gets 2, not a new number 5.
	const std::vector<__int64> devices {0, 1, 2, 3, 4, 2};
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ (loaded.mPanorama[i].mDevice, devices[i]) << i;
		EXPECT_EQ (loaded.mPanorama[i].mSubdevice, 0);
		// The bit sets are as long as the panorama list (6), not as the list of distinct views
		// (5).
		EXPECT_EQ (loaded.mPanorama[i].mVisibles.size (), 6);
	}
	// Entry 5 asks for 9 and 9 but shares view "a" with entry 2, the first entry of that view,
	// whose 3 and 4 win.
	EXPECT_EQ (loaded.mPanorama[5].mGroup, 3);
	EXPECT_EQ (loaded.mPanorama[5].mSubgroup, 4);
	// "a" sets bit 2 alone and not bit 5, "nowhere" is dropped without a failure, and "v0" sets
	// the panorama's own bit 0.
	EXPECT_EQ (bits_of (p0.mVisibles), (std::vector<__int64> {0, 2}));
	EXPECT_EQ (bits_of (loaded.mPanorama[5].mVisibles), (std::vector<__int64> {4}));
	EXPECT_TRUE (bits_of (p1.mVisibles).empty ());
}

// The second list is read for the string "2.0" or the number 2.0. The number 2.00 is refused
// although it has the same value, so the spelling decides, not the numeric value.
TEST_F (Vision, SecondSetOnlyForVersionTwo) {
	const struct {
		const char *mVersion;
		bool mSecondSet;
	} cases[] = {{"\"2.0\"", true}, {"2.0", true}, {"\"2.0 \"", false}, {"\"2\"", false}, {"2.00", false}, {"null", false}, {"[\"2.0\"]", false}};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mVersion);
		SetUp ();
		std::string json = kSixEntries;
		// The five characters replaced include both quotes, so a case can put in a number, null or
		// an array as well as a string.
		json.replace (json.find ("\"1.0\""), 5, i.mVersion);
		// The log is captured around the first play on this project; the later plays only fetch
		// results to compare.
		const auto lines = logged ([&] () { panoramas (json); });
		const auto &loaded = mProject->play<Impl::CON_mPanorama> ();
		EXPECT_EQ (loaded.mPanorama2.length (), i.mSecondSet ? 1 : 0);
		const auto &deviceSets = mProject->play<Impl::CON_mPanoramaViewDeviceSet> ();
		// Six panoramas give five device sets, because the two entries of view "a" share one.
		EXPECT_EQ (deviceSets.mPanoramaViewDeviceSet.length (), 5);
		EXPECT_EQ (deviceSets.mPanoramaViewDeviceSet2.length (), i.mSecondSet ? 1 : 0);
		EXPECT_EQ (std::count (lines.begin (), lines.end (), "[INFO] : CON_mPanorama2"), i.mSecondSet ? 1 : 0);
		// The group fix runs once for each set that is read, so a second set adds a second line.
		EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : fixing panorama group"), i.mSecondSet ? 2 : 1);
	}
	// version 2.0 without a second list: an empty second set, still fixed
	SetUp ();
	const auto lines = logged ([&] () { EXPECT_EQ (panoramas (R"({"version": "2.0", "sweepLocations": [{"uuid": "p", "id_view": "v"}]})").mPanorama2.length (), 0); });
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : fixing panorama group"), 2);
}

// Each set numbers its views from 0. View "x" is device 0 in the first set but device 1 in the
// second, where "y" comes first. Entry q2 has no group and takes 5 from q0, the first entry of
// "y".
TEST_F (Vision, SecondSetKeepsItsOwnDevices) {
	const auto &loaded = panoramas (R"({"version": "2.0",
		"sweepLocations": [{"uuid": "p0", "id_view": "x"}],
		"sweepLocations2": [{"uuid": "q0", "id_view": "y", "group": 5}, {"uuid": "q1", "id_view": "x"}, {"uuid": "q2", "id_view": "y", "visibles": ["x", "y"]}]})");
	ASSERT_EQ (loaded.mPanorama2.length (), 3);
	EXPECT_EQ (loaded.mPanorama2[1].mDevice, 1);
	EXPECT_EQ (loaded.mPanorama2[2].mDevice, 0);
	EXPECT_EQ (loaded.mPanorama2[2].mGroup, 5);
	EXPECT_EQ (bits_of (loaded.mPanorama2[2].mVisibles), (std::vector<__int64> {0, 1}));
	EXPECT_EQ (loaded.mPanorama2[2].mVisibles.size (), 3);
	EXPECT_EQ (loaded.mPanorama[0].mVisibles.size (), 1);
}

TEST_F (Vision, BadDocumentsStopTheProcess) {
	// Each document is paired with the text of the check that must stop it. That text is the
	// source of the condition, so renaming a variable such as r6x in the process changes what is
	// expected here. An object in place of the list, or a document that is itself an array, counts
	// as an empty list. The value false for is_main_view is refused, while kSixEntries shows that
	// 0 or no value passes.
	const struct {
		const char *mVision;
		const char *mCondition;
	} cases[] = {
		{R"({"sweepLocations": []})", "r1x.length() > 0"},
		{R"({"sweepLocations": {}})", "r1x.length() > 0"},
		{R"([1])", "r1x.length() > 0"},
		{R"({"sweepLocations": [{"uuid": "p"}]})", "!r2x.empty()"},
		{R"({"sweepLocations": [{"uuid": "p", "id_view": ""}]})", "!r2x.empty()"},
		{R"({"sweepLocations": [{"id_view": "v"}]})", "!mPanorama[i].mName.empty()"},
		{R"({"sweepLocations": [{"uuid": "p", "id_view": "v", "group": -1}]})", "r6x >= 0"},
		{R"({"sweepLocations": [{"uuid": "p", "id_view": "v", "subgroup": -1}]})", "r7x >= 0"},
		{R"({"sweepLocations": [{"uuid": "p", "id_view": "v", "is_main_view": false}]})", "r9x"},
		{R"({"version": "2.0", "sweepLocations": [{"uuid": "p", "id_view": "v"}], "sweepLocations2": [{"id_view": "v"}]})", "!mPanorama2[i].mName.empty()"},
		{R"({"version": "2.0", "sweepLocations": [{"uuid": "p", "id_view": "v"}], "sweepLocations2": [{"uuid": "q"}]})", "!r2x.empty()"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mVision);
		SetUp ();
		EXPECT_KELO_ASSERT (panoramas (i.mVision), i.mCondition);
	}
	SetUp ();
	// No vision.json was written for this project, so the failure comes from loading the file and
	// not from its content.
	EXPECT_KELO_ASSERT (mProject->play<Impl::CON_mPanorama> (), "me != nullptr");
	SetUp ();
	// Text that is not complete JSON fails in the parser; any Kelo::Exception is accepted here,
	// whatever its condition.
	EXPECT_THROW (panoramas ("{\"sweepLocations\": ["), Kelo::Exception);
}

TEST_F (Vision, MainDevicesAndGroupNumbersPerSet) {
	const std::string json = R"({"version": "VERSION",
		"sweepLocations": [{"uuid": "p0", "id_view": "a", "group": 2, "subgroup": 7}, {"uuid": "p1", "id_view": "b", "subgroup": 3},
			{"uuid": "p2", "id_view": "c", "group": 2, "subgroup": 7}, {"uuid": "p3", "id_view": "d", "group": 1, "subgroup": 9}],
		"sweepLocations2": [{"uuid": "q0", "id_view": "a", "subgroup": 4}]})";
	for (const char *i : {"1.0", "2.0"}) {
		SCOPED_TRACE (i);
		SetUp ();
		const bool version2 = std::string (i) == "2.0";
		std::string text = json;
		text.replace (text.find ("VERSION"), 7, i);
		write_file (mProject->folder () / "caches/vision.json", text);
		// Both nodes are played inside the capture, so the counts below cover the first
		// computation of each.
		const auto lines = logged ([&] () {
			mProject->play<Impl::CON_mPanoramaMainDevice> ();
			mProject->play<Impl::CON_mPanoramaXGroupSet> ();
		});
		const auto &mainDevice = mProject->play<Impl::CON_mPanoramaMainDevice> ();
		// The four views differ, so every panorama is the main one of its device.
		EXPECT_EQ (bits_of (mainDevice.mPanoramaMainDevice), (std::vector<__int64> {0, 1, 2, 3}));
		EXPECT_EQ (mainDevice.mPanoramaMainDevice2.size (), version2 ? 1 : 0);
		const auto &groupSets = mProject->play<Impl::CON_mPanoramaXGroupSet> ();
		// The groups are 2, none, 2 and 1: the missing group of p1 counts as a number of its own,
		// which makes three.
		EXPECT_EQ (groupSets.mPanoramaGroupSet.length (), 3);
		// slots in the order of first appearance: 7, 3, 9
		EXPECT_EQ (groupSets.mPanoramaSubgroupSet.find (7), 0);
		EXPECT_EQ (groupSets.mPanoramaSubgroupSet.find (3), 1);
		EXPECT_EQ (groupSets.mPanoramaSubgroupSet.find (9), 2);
		EXPECT_EQ (groupSets.mPanoramaSubgroupSet2.length (), version2 ? 1 : 0);
		EXPECT_EQ (groupSets.mPanoramaGroupSet2.length (), version2 ? 1 : 0);
		EXPECT_EQ (std::count (lines.begin (), lines.end (), "[INFO] : CON_mPanoramaMainDevice"), version2 ? 2 : 1);
		EXPECT_EQ (std::count (lines.begin (), lines.end (), "[INFO] : CON_mPanoramaXGroupSet"), 1);
		EXPECT_EQ (std::count (lines.begin (), lines.end (), "[INFO] : CON_mPanoramaXGroupSet2"), version2 ? 1 : 0);
	}
}

// Only a literal false refuses the deflection. The number 0 and a missing key behave like true.
TEST_F (Vision, VerticalAxisChoiceAndRandomSource) {
	const struct {
		const char *mVision;
		bool mRefuse;
	} cases[] = {
		{R"({"adjustAxisZ": false})", true},
		{R"({"adjustAxisZ": true})", false},
		{R"({"adjustAxisZ": 0})", false},
		{R"({})", false},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mVision);
		SetUp ();
		write_file (mProject->folder () / "caches/vision.json", i.mVision);
		EXPECT_EQ (mProject->play<Impl::CON_mAlwaysRefuseDeflection> ().mAlwaysRefuseDeflection, i.mRefuse);
	}
	const auto &generator = mProject->play<Impl::SUB_mGenerateRandomValue> ().mGenerateRandomValue;
	std::set<__int64> seen;
	for (int i = 0; i < 1000; i++) {
		const __int64 value = generator.invoke ();
		// The values must fit 31 bits: 0 up to 2147483647.
		EXPECT_TRUE (value >= 0 && value < 2147483648LL) << value;
		seen.insert (value);
	}
	// Of 1000 draws up to nine may repeat an earlier value. Among about two thousand million
	// values even one repeat is rare, so a stuck or short-cycled source fails.
	EXPECT_GT (seen.size (), 990u);
}

// The seven numbers are the rotation x, y, z, w and then the translation x, y, z. A value that is
// not a number ("a") or is missing (translation y) reads as 0, and 1e3 reads as 1000.
TEST (VisionPose, ReaderTakesTheSevenNumbersOfAnyPoseList) {
	const std::string json = R"([{"pose": {"rotation": {"x": 0.5, "y": -1, "z": "a", "w": 2}, "translation": {"x": 1e3, "z": 4}}}, {}])";
	const Kelo::JsonParser doc (reinterpret_cast<const unsigned char *> (json.data ()), __int64 (json.size ()));
	const auto entries = doc.child_array ();
	const auto pose = Impl::CON_mPanorama_read_pose (entries, 0);
	const double expected[] = {0.5, -1, 0, 2, 1000, 0, 4};
	for (int i = 0; i < 7; i++)
		EXPECT_EQ (pose[i], expected[i]) << i;
	// An entry without a pose gives zeros even for w; making an identity of it is left to the code
	// that fills the records.
	const auto missing = Impl::CON_mPanorama_read_pose (entries, 1);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ (missing[i], 0.0);
	// Index 2 is past the two entries and stops at the bounds check instead of reading as a
	// missing pose.
	EXPECT_KELO_ASSERT (Impl::CON_mPanorama_read_pose (entries, 2), "index >= 0 && index < size ()");
}

} // namespace
