// The house alignment's upload list and floor groups.

#include "ICPMatrixProcess.hpp"
#include "kelo_test.hpp"
#include "reconstruction_project.hpp"

namespace {

using namespace reconstruction_test;
using Impl = Ardan::ICPMatrixProcess::Private::Implement;

// Three panoramas of subgroups 7, 3 and 0: subgroup indices 0, 1 and 2.
std::unique_ptr<Project<Impl>> floor_project () {
	auto ret = std::make_unique<Project<Impl>> (&Ardan::create_ICPMatrixProcess, R"({"ICPMatrixProcess": {}})");
	// Panorama "c" names no subgroup and so counts as subgroup 0, index 2. The indices do not
	// follow ascending subgroup numbers: 7 has index 0.
	write_file (ret->folder () / "caches/vision.json", R"({"sweepLocations": [{"uuid": "a", "id_view": "a", "subgroup": 7},
		{"uuid": "b", "id_view": "b", "subgroup": 3}, {"uuid": "c", "id_view": "c"}]})");
	return ret;
}

// The tail goes in front of the entry: empty for the first, a line break and comma for later ones.
// The subgroup written is the index, not the number in the input.
std::string floor_entry (const char *tail, const int &id, const int &subgroup, const char *name) {
	return std::string (tail) + "\t\t{\r\n\t\t\t\"id\":" + std::to_string (id) + "\r\n,\t\t\t\"subgroup\":" + std::to_string (subgroup) + "\r\n,\t\t\t\"name\":\"" + name + "\"\r\n\t\t}";
}

TEST (Floors, UploadListIsFixed) {
	const std::string expected = "{\r\n\t\"upload\":[\r\n\t\t{\r\n\t\t\t\"file\":\"vision.txt\"\r\n,\t\t\t\"clazz\":1\r\n\t\t}\r\n,\t\t{\r\n\t\t\t\"file\":\"floorplan_cad.json\"\r\n,\t\t\t\"clazz\":1\r\n\t\t}\r\n\t]}";
	// Each round starts from a new project, so the bytes must come out the same without anything
	// left from an earlier run.
	for (int i = 0; i < 2; i++) {
		auto project = floor_project ();
		project->play<Impl::ACT_mUploadPart8Json> ();
		EXPECT_EQ (read_file (project->folder () / "caches/upload.part8.json"), expected);
	}
}

TEST (Floors, NamedFloorsWithPanoramasGetIds) {
	auto project = floor_project ();
	// Subgroup 5 has no panorama, so "X" is dropped and takes no id. "G" has no subgroup and falls
	// to 0, index 2. Subgroup 7 without a name keeps an empty one, the second entry for 3 stays
	// beside the first, and the bare 12 is treated like an entry with neither field: index 2,
	// empty name.
	write_file (project->folder () / "caches/floor_group.json", R"({"floor_group": [{"subgroup": 3, "name": "B1"}, {"subgroup": 5, "name": "X"},
		{"name": "G"}, {"subgroup": 7}, {"subgroup": 3, "name": "again"}, 12]})");
	project->play<Impl::ACT_mFloorGroupFixJson> ();
	const std::string expected = "{\r\n\t\"floor_group\":[\r\n" + floor_entry ("", 0, 1, "B1") + floor_entry ("\r\n,", 1, 2, "G") + floor_entry ("\r\n,", 2, 0, "") + floor_entry ("\r\n,", 3, 1, "again") + floor_entry ("\r\n,", 4, 2, "") + "\r\n\t]\r\n}";
	EXPECT_EQ (read_file (project->folder () / "caches/floor_group_fix.json"), expected);
	EXPECT_EQ (project->play<Impl::CON_mFloorGroupFix> ().mFloorGroupFix.length (), 5);
}

TEST (Floors, WithoutAFloorFileTheListIsEmpty) {
	// The first case writes no file at all; the other two have a file whose floor_group is an
	// empty array or an object.
	for (const char *i : {"", R"({"floor_group": []})", R"({"floor_group": {}})"}) {
		SCOPED_TRACE (i);
		auto project = floor_project ();
		if (i[0] != 0)
			write_file (project->folder () / "caches/floor_group.json", i);
		const auto lines = logged ([&] () { project->play<Impl::ACT_mFloorGroupFixJson> (); });
		EXPECT_EQ (read_file (project->folder () / "caches/floor_group_fix.json"), "{\r\n\t\"floor_group\":[\r\n\t]\r\n}");
		// The warning belongs to the absent file alone. A file without usable floors gives the
		// same empty list silently.
		EXPECT_EQ (std::count (lines.begin (), lines.end (), "[WARN] : no floor_group.json found"), i[0] == 0 ? 1 : 0);
	}
}

TEST (Floors, BadFloorFilesStopTheProcess) {
	auto negativeSubgroup = floor_project ();
	// A negative subgroup fails an assertion instead of being dropped like a subgroup without
	// panoramas.
	write_file (negativeSubgroup->folder () / "caches/floor_group.json", R"({"floor_group": [{"subgroup": -1}]})");
	EXPECT_KELO_ASSERT (negativeSubgroup->play<Impl::CON_mFloorGroupFix> (), "r2x >= 0", "Ardan_Reconstruction/ICPMatrixProcess_floors");
	auto truncated = floor_project ();
	// The array is never closed, so this fails as JSON, unlike an absent file, which only warns.
	write_file (truncated->folder () / "caches/floor_group.json", R"({"floor_group": [)");
	EXPECT_THROW (truncated->play<Impl::CON_mFloorGroupFix> (), Kelo::Exception);
}

} // namespace
