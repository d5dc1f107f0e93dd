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
	write_file (ret->folder () / "caches/vision.json", R"({"sweepLocations": [{"uuid": "a", "id_view": "a", "subgroup": 7},
		{"uuid": "b", "id_view": "b", "subgroup": 3}, {"uuid": "c", "id_view": "c"}]})");
	return ret;
}

std::string floor_entry (const char *tail, const int &id, const int &subgroup, const char *name) {
	return std::string (tail) + "\t\t{\r\n\t\t\t\"id\":" + std::to_string (id) + "\r\n,\t\t\t\"subgroup\":" + std::to_string (subgroup) + "\r\n,\t\t\t\"name\":\"" + name + "\"\r\n\t\t}";
}

TEST (Floors, UploadListIsFixed) {
	const std::string r1x = "{\r\n\t\"upload\":[\r\n\t\t{\r\n\t\t\t\"file\":\"vision.txt\"\r\n,\t\t\t\"clazz\":1\r\n\t\t}\r\n,\t\t{\r\n\t\t\t\"file\":\"floorplan_cad.json\"\r\n,\t\t\t\"clazz\":1\r\n\t\t}\r\n\t]}";
	for (int i = 0; i < 2; i++) {
		auto r2x = floor_project ();
		r2x->play<Impl::ACT_mUploadPart8Json> ();
		EXPECT_EQ (read_file (r2x->folder () / "caches/upload.part8.json"), r1x);
	}
}

TEST (Floors, NamedFloorsWithPanoramasGetIds) {
	auto r1x = floor_project ();
	write_file (r1x->folder () / "caches/floor_group.json", R"({"floor_group": [{"subgroup": 3, "name": "B1"}, {"subgroup": 5, "name": "X"},
		{"name": "G"}, {"subgroup": 7}, {"subgroup": 3, "name": "again"}, 12]})");
	r1x->play<Impl::ACT_mFloorGroupFixJson> ();
	const std::string r2x = "{\r\n\t\"floor_group\":[\r\n" + floor_entry ("", 0, 1, "B1") + floor_entry ("\r\n,", 1, 2, "G") + floor_entry ("\r\n,", 2, 0, "") + floor_entry ("\r\n,", 3, 1, "again") + floor_entry ("\r\n,", 4, 2, "") + "\r\n\t]\r\n}";
	EXPECT_EQ (read_file (r1x->folder () / "caches/floor_group_fix.json"), r2x);
	EXPECT_EQ (r1x->play<Impl::CON_mFloorGroupFix> ().mFloorGroupFix.length (), 5);
}

TEST (Floors, WithoutAFloorFileTheListIsEmpty) {
	for (const char *i : {"", R"({"floor_group": []})", R"({"floor_group": {}})"}) {
		SCOPED_TRACE (i);
		auto r1x = floor_project ();
		if (i[0] != 0)
			write_file (r1x->folder () / "caches/floor_group.json", i);
		const auto r2x = logged ([&] () { r1x->play<Impl::ACT_mFloorGroupFixJson> (); });
		EXPECT_EQ (read_file (r1x->folder () / "caches/floor_group_fix.json"), "{\r\n\t\"floor_group\":[\r\n\t]\r\n}");
		EXPECT_EQ (std::count (r2x.begin (), r2x.end (), "[WARN] : no floor_group.json found"), i[0] == 0 ? 1 : 0);
	}
}

TEST (Floors, BadFloorFilesStopTheProcess) {
	auto r1x = floor_project ();
	write_file (r1x->folder () / "caches/floor_group.json", R"({"floor_group": [{"subgroup": -1}]})");
	EXPECT_KELO_ASSERT (r1x->play<Impl::CON_mFloorGroupFix> (), "r2x >= 0", "Ardan_Reconstruction/ICPMatrixProcess_floors");
	auto r2x = floor_project ();
	write_file (r2x->folder () / "caches/floor_group.json", R"({"floor_group": [)");
	EXPECT_THROW (r2x->play<Impl::CON_mFloorGroupFix> (), Kelo::Exception);
}

} // namespace
