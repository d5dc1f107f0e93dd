// The panorama lists and the project record of the point-cloud and colouring
// processes.

#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

namespace {

using namespace reconstruction_test;
using CloudImpl = Ardan::PointCloudProcess::Private::Implement;
using ColourImpl = Ardan::PointCloudColorProcess::Private::Implement;

// IMPL, factory and name must belong to the same process: IMPL gives the nodes a test can play,
// factory creates the process, and name is the sole key of its configuration. Nothing here checks
// that they match.
template <class IMPL>
std::unique_ptr<Project<IMPL>> project_with (Kelo::StrongRef<Ardan::Process> (*factory) (), const char *name, const std::string &panorama) {
	auto ret = std::make_unique<Project<IMPL>> (factory, std::string ("{\"") + name + "\": {}}");
	write_file (ret->folder () / "caches/panorama.json", panorama);
	return ret;
}

TEST (PanoramaList, VisiblesNameEntriesByIdOrPosition) {
	// In the second list 30 and 10 name entries 2 and 0, and 99 names none and is dropped. In the
	// last one "x" and 1.5 both read as -1, which happens to be the id of entry 1, so both set the
	// same bit.
	const struct {
		const char *mList;
		// One list per panorama, with ascending positions. These are places in the list, not ids,
		// and the order in the JSON does not matter: [2, 0] gives {0, 2}.
		std::vector<std::vector<__int64>> mVisibles;
	} cases[] = {
		// no ids: positions double as ids
		{R"([{"uuid": "a"}, {"uuid": "b", "visibles": [2, 0]}, {"uuid": "c", "visibles": [2]}])", {{}, {0, 2}, {2}}},
		{R"([{"uuid": "a", "id": 10}, {"uuid": "b", "id": 20}, {"uuid": "c", "id": 30, "visibles": [30, 99, 10]}])", {{}, {}, {0, 2}}},
		// a repeated id keeps its first entry
		{R"([{"uuid": "a", "id": 5}, {"uuid": "b", "id": 5}, {"uuid": "c", "visibles": [5]}])", {{}, {}, {0}}},
		// a visible that is not an integer reads as -1
		{R"([{"uuid": "a", "visibles": ["x", 1.5]}, {"uuid": "b", "id": -1, "visibles": [{}]}])", {{1}, {1}}},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mList);
		// Both processes get the same text, as they must resolve visibles alike.
		const std::string json = std::string (R"({"sweepLocations": )") + i.mList + "}";
		auto cloud = project_with<CloudImpl> (&Ardan::create_PointCloudProcess, "PointCloudProcess", json);
		const auto &cloudPanoramas = cloud->play<CloudImpl::CON_mPanorama> ().mPanorama;
		auto colour = project_with<ColourImpl> (&Ardan::create_PointCloudColorProcess, "PointCloudColorProcess", json);
		const auto &colourPanoramas = colour->play<ColourImpl::CON_mPanorama> ().mPanorama;
		// The length is asserted first because the loop below indexes both lists up to it.
		ASSERT_EQ (cloudPanoramas.length (), __int64 (i.mVisibles.size ()));
		ASSERT_EQ (colourPanoramas.length (), __int64 (i.mVisibles.size ()));
		for (std::size_t j = 0; j < i.mVisibles.size (); j++) {
			EXPECT_EQ (bits_of (cloudPanoramas[j].mVisibles), i.mVisibles[j]) << j;
			EXPECT_EQ (bits_of (colourPanoramas[j].mVisibles), i.mVisibles[j]) << j;
			// The mask has a bit for each panorama even when an entry names no visibles, so any
			// panorama's index can be looked up in it.
			EXPECT_EQ (cloudPanoramas[j].mVisibles.size (), cloudPanoramas.length ());
		}
	}
}

TEST (PanoramaList, RecordFields) {
	// The first entry sets every field to a value of its own, so two swapped fields would show.
	// The second has just the uuid and yields the defaults.
	const std::string json = R"({"sweepLocations": [
		{"uuid": "pano-0", "group": 2, "subgroup": 3, "device": 4, "subdevice": 5, "puck": {"x": 1.5, "y": -2, "z": 0.25},
			"pose": {"rotation": {"x": 0, "y": 0, "z": 1, "w": 0}, "translation": {"x": 1, "y": 2, "z": 3}}},
		{"uuid": "pano-1"}]})";
	auto cloud = project_with<CloudImpl> (&Ardan::create_PointCloudProcess, "PointCloudProcess", json);
	const auto &panoramas = cloud->play<CloudImpl::CON_mPanorama> ().mPanorama;
	ASSERT_EQ (panoramas.length (), 2);
	EXPECT_EQ (std::string (panoramas[0].mName.raw ().self ()), "pano-0");
	EXPECT_EQ (panoramas[0].mGroup, 2);
	EXPECT_EQ (panoramas[0].mSubgroup, 3);
	EXPECT_EQ (panoramas[0].mDevice, 4);
	EXPECT_EQ (panoramas[0].mSubdevice, 5);
	EXPECT_EQ (panoramas[0].mPuck[0], 1.5);
	EXPECT_EQ (panoramas[0].mPuck[1], -2.0);
	EXPECT_EQ (panoramas[0].mPuck[2], 0.25);
	// The file gives x, y and z; the fourth component is set to 1, which makes it a point that a
	// 4x4 pose also translates. It is 1 even without a puck.
	EXPECT_EQ (panoramas[0].mPuck[3], 1.0);
	// a half turn about z after the translation (1, 2, 3)
	EXPECT_EQ (panoramas[0].mPose.get (0, 0), -1.0);
	// get takes row, then column, and the translation sits in column 3. A swapped order would read
	// 0 here.
	EXPECT_EQ (panoramas[0].mPose.get (0, 3), 1.0);
	// The position is the pose's translation, with a fourth component of 1.
	EXPECT_EQ (panoramas[0].mPosition[1], 2.0);
	EXPECT_EQ (panoramas[0].mPosition[3], 1.0);
	// The stored inverse is checked through the product, which must be the identity up to
	// rounding. A pose changed without its inverse would fail here.
	const auto identity = panoramas[0].mPose * panoramas[0].mPoseInverse;
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			EXPECT_NEAR (identity.get (i, j), i == j ? 1.0 : 0.0, 1e-15);
	// no puck, no group, no pose
	EXPECT_EQ (panoramas[1].mPuck[0], 0.0);
	EXPECT_EQ (panoramas[1].mPuck[3], 1.0);
	EXPECT_EQ (panoramas[1].mGroup, 0);
	EXPECT_EQ (panoramas[1].mPose.get (1, 1), 1.0);

	// the colouring logs the list's size
	auto colour = project_with<ColourImpl> (&Ardan::create_PointCloudColorProcess, "PointCloudColorProcess", "{}");
	const auto lines = logged ([&] () { EXPECT_EQ (colour->play<ColourImpl::CON_mPanorama> ().mPanorama.length (), 0); });
	EXPECT_EQ (std::count (lines.begin (), lines.end (), "[DEBUG] : mPanorama size 0"), 1);
}

TEST (PanoramaList, BadEntriesStopTheProcess) {
	const struct {
		// Three of the entries break two rules at once, and the earlier check must be the one to
		// fail. This fixes the order group, subgroup, device, subdevice.
		const char *mEntry;
		// Each process has its own assertion for the same rule, so the texts differ: a negative
		// group fails at r8x in one and at r6x in the other.
		const char *mCloud;
		const char *mColour;
	} cases[] = {
		{R"({"group": 1})", "!mPanorama[i].mName.empty ()", "!mPanorama[i].mName.empty ()"},
		{R"({"uuid": ""})", "!mPanorama[i].mName.empty ()", "!mPanorama[i].mName.empty ()"},
		{R"({"uuid": "a", "group": -1, "subgroup": -1})", "r8x >= 0", "r6x >= 0"},
		{R"({"uuid": "a", "subgroup": -1, "device": -1})", "r9x >= 0", "r7x >= 0"},
		{R"({"uuid": "a", "device": -2, "subdevice": -1})", "r10x >= 0", "r8x >= 0"},
		{R"({"uuid": "a", "subdevice": -1})", "r11x >= 0", "r9x >= 0"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mEntry);
		// The bad entry comes after a good one, so the checks must go past the first entry to find
		// it.
		const std::string json = std::string (R"({"sweepLocations": [{"uuid": "ok"}, )") + i.mEntry + "]}";
		auto cloud = project_with<CloudImpl> (&Ardan::create_PointCloudProcess, "PointCloudProcess", json);
		EXPECT_KELO_ASSERT (cloud->play<CloudImpl::CON_mPanorama> (), i.mCloud, "Ardan_Reconstruction/PointCloudProcess_panorama");
		auto colour = project_with<ColourImpl> (&Ardan::create_PointCloudColorProcess, "PointCloudColorProcess", json);
		EXPECT_KELO_ASSERT (colour->play<ColourImpl::CON_mPanorama> (), i.mColour, "Ardan_Reconstruction/PointCloudColorProcess_panorama");
	}
}

// The record differs on purpose from what is written back: sceneNum is a number, dataSource holds
// a quote that must be escaped again, and description, category and other do not appear in the
// output.
constexpr const char *kOldProject = R"({"protocol": "p1", "version": "v2", "description": "d", "category": "c", "uuid": "u-1",
	"sceneNum": 12, "dataSource": "ds\"q", "create_time": 1700000000, "create_time_s": "2023-11-14", "other": 1,
	"state": {"done": true, "crashed": false, "expect_time": -5, "expect_time_s": "5s", "progress": 1}})";

// progress is passed as text because the whole file is compared character by character, including
// the \r\n breaks and the commas at the start of lines. empty selects the record made without an
// old file: blank texts and zero times. In both forms done is false and crashed is true, whatever
// the old file said.
std::string project_text (const char *progress, const bool &empty) {
	if (empty)
		return std::string ("{\r\n\t\"protocol\":\"\"\r\n,\t\"version\":\"\"\r\n,\t\"uuid\":\"\"\r\n,\t\"sceneNum\":\"\"\r\n,\t\"dataSource\":\"\"\r\n,\t\"create_time\":0\r\n,\t\"create_time_s\":\"\"\r\n,\t\"state\":{\r\n\t\t\"done\":false\r\n,\t\t\"crashed\":true\r\n,\t\t\"expect_time\":0\r\n,\t\t\"expect_time_s\":\"\"\r\n,\t\t\"progress\":") + progress + "\r\n\t}\r\n}";
	return std::string ("{\r\n\t\"protocol\":\"p1\"\r\n,\t\"version\":\"v2\"\r\n,\t\"uuid\":\"u-1\"\r\n,\t\"sceneNum\":\"12\"\r\n,\t\"dataSource\":\"ds\\\"q\"\r\n,\t\"create_time\":1700000000\r\n,\t\"create_time_s\":\"2023-11-14\"\r\n,\t\"state\":{\r\n\t\t\"done\":false\r\n,\t\t\"crashed\":true\r\n,\t\t\"expect_time\":-5\r\n,\t\t\"expect_time_s\":\"5s\"\r\n,\t\t\"progress\":") + progress + "\r\n\t}\r\n}";
}

TEST (ProjectRecord, RewrittenWithTheProcessState) {
	// true stands for the run without project.json, which must still produce a complete record.
	for (const bool i : {false, true}) {
		SCOPED_TRACE (i ? "no project.json" : "project.json");
		Project<CloudImpl> cloud (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})");
		if (!i)
			write_file (cloud.folder () / "project.json", kOldProject);
		const auto lines = logged ([&] () { cloud.play<CloudImpl::ACT_mProjectJson> (); });
		EXPECT_EQ (read_file (cloud.folder () / "project.json"), project_text ("0.7", i));
		EXPECT_NE (std::find (lines.begin (), lines.end (), "[INFO] : ACT_mProjectJson"), lines.end ());

		Project<ColourImpl> colour (&Ardan::create_PointCloudColorProcess, R"({"PointCloudColorProcess": {}})");
		// The same old record is written again, because this process has a folder of its own.
		if (!i)
			write_file (colour.folder () / "project.json", kOldProject);
		colour.play<ColourImpl::ACT_mProjectJson> ();
		EXPECT_EQ (read_file (colour.folder () / "project.json"), project_text ("0.8", i));
		const auto &project = colour.play<ColourImpl::CON_mProject> ();
		// The description "d" is still read into the record, although the rewritten file leaves it
		// out.
		EXPECT_EQ (project.mDescription.length (), i ? 0 : 1);
		// The old file says 1, but the record holds the process's own progress.
		EXPECT_EQ (project.mProgress, 0.8);
	}
}

TEST (ProjectRecord, FailuresKeepTheOldFile) {
	Project<CloudImpl> emptyFile (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})");
	// An empty file is not treated like a missing one: a missing project.json gives a blank
	// record, while this one makes the node fail.
	write_file (emptyFile.folder () / "project.json", "");
	EXPECT_THROW (emptyFile.play<CloudImpl::CON_mProject> (), Kelo::Exception);
	EXPECT_EQ (read_file (emptyFile.folder () / "project.json"), "");

	// a record that does not fit the writer's buffer is not written
	Project<CloudImpl> smallBuffer (&Ardan::create_PointCloudProcess, R"({"PointCloudProcess": {}})",
		"<_Tessaray><PointCloudProcess><mFileWriterBufferSize v=\"64\"/></PointCloudProcess></_Tessaray>");
	// The old record has to be there beforehand, so that its survival can be checked after the
	// failure.
	write_file (smallBuffer.folder () / "project.json", kOldProject);
	EXPECT_THROW (smallBuffer.play<CloudImpl::ACT_mProjectJson> (), Kelo::Exception);
	// The old text must be whole, so a failed write may neither empty the file nor leave the first
	// 64 bytes of the new record in it.
	EXPECT_EQ (read_file (smallBuffer.folder () / "project.json"), kOldProject);
}

} // namespace
