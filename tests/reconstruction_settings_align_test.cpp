// The house alignment's settings through the host, on copies of one small
// generated project: a value the alignment gives a result for runs through
// and its output shows that result; a value it fails on fails at its node
// with its own text, the key and the value named around it.

#include "reconstruction_host_run.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace reconstruction_test;
using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

json read_json (const fs::path &file) {
	return json::parse (read_file (file));
}

// Every puck of caches/panorama.json is its panorama's position lowered by
// height (each panorama of the project is its own device).
void expect_pucks_lowered_by (const fs::path &project, const double &height, const double &tolerance) {
	const json panoramas = read_json (project / "caches/panorama.json");
	ASSERT_FALSE (panoramas["sweepLocations"].empty ());
	for (const json &i : panoramas["sweepLocations"]) {
		const json &position = i["pose"]["translation"];
		const json &puck = i["puck"];
		EXPECT_NEAR (puck["x"].get<double> (), position["x"].get<double> (), 1e-9);
		EXPECT_NEAR (puck["y"].get<double> (), position["y"].get<double> (), 1e-9);
		EXPECT_NEAR (position["z"].get<double> () - puck["z"].get<double> (), height, tolerance);
	}
}

// The yaw of the house x axis in degrees.
double house_yaw (const fs::path &project) {
	const json matrix = read_json (project / "caches/floorplan/house_matrix.json")["axis-matrix"];
	return std::atan2 (matrix[1][0].get<double> (), matrix[0][0].get<double> ()) * 180 / kPi;
}

// A panorama's rescaled image.
std::string reimage (const fs::path &project, const std::string &panorama) {
	return read_file (project / "caches/reimages" / (panorama + ".jpg"));
}

class AlignSettings : public HostProject {};

TEST_F (AlignSettings, EachValueGivesTheAlignmentsResultOrItsFailure) {
	const std::string first = sPanoramas.front ();
	// the generator's camera height above the floor
	const double trueHeight = 1.55;
	// The same run with other settings, for comparison.
	const auto run_with = [this] (const std::string &settings) {
		const fs::path project = copy ();
		add_settings (project, "ICPMatrixProcess", settings);
		EXPECT_EQ (run_host (project, "align").mExit, 0);
		return project;
	};
	const auto every_detection_failed = [this] (const fs::path &project, const HOST_RUN &run) {
		for (const std::string &i : sPanoramas)
			EXPECT_NE (run.mOut.find ("processing image [" + i + "] failed"), std::string::npos) << i;
		EXPECT_NEAR (std::remainder (house_yaw (project), 90.0), 0.0, 1e-9);
	};
	const struct {
		std::string mSettings;
		// removed from the project before the run
		const char *mRemoved;
		// failing: the node and, after "key = value: dynamic_assert failed : ",
		// the check's text; empty: the run completes and check holds
		const char *mNode;
		std::string mNamed;
		const char *mCheck;
		std::function<void (const fs::path &, const HOST_RUN &)> mResult;
	} rows[] = {
		// vanishing points: images resized to exactly the limits, enlarged
		// too, and the axes found on them
		{key ("mPanoramaImageWidthLimit", "512") + key ("mPanoramaImageHeightLimit", "256"), nullptr, nullptr, "", nullptr,
			[this] (const fs::path &project, const HOST_RUN &run) {
				for (const std::string &i : sPanoramas)
					EXPECT_EQ (run.mOut.find ("processing image [" + i + "] failed"), std::string::npos) << i;
				EXPECT_GT (std::abs (std::remainder (house_yaw (project), 90.0)), 1.0);
			}},
		// not twice as wide as high, which the detector refuses; and a
		// negative limit, which the resize refuses: every panorama keeps a
		// zero triple, the identity triple gives the world's axes
		{key ("mPanoramaImageWidthLimit", "512") + key ("mPanoramaImageHeightLimit", "512"), nullptr, nullptr, "", nullptr, every_detection_failed},
		{key ("mPanoramaImageWidthLimit", "-1"), nullptr, nullptr, "", nullptr, every_detection_failed},
		// 0 makes the image library refuse the resize, inside the guarded step
		{key ("mPanoramaImageWidthLimit", "0"), nullptr, "CON_mPanoramaVP", "mPanoramaImageWidthLimit = 0", "false", nullptr},
		{key ("mPanoramaImageHeightLimit", "0"), nullptr, "CON_mPanoramaVP", "mPanoramaImageHeightLimit = 0", "false", nullptr},
		// house axes
		{key ("mHouseVPRansacInlierSampleLimit", "0"), nullptr, "CON_mHouseVPSVDAxis", "mHouseVPRansacInlierSampleLimit = 0", "mHouseVPRansacSet[1].length () >= 1", nullptr},
		{key ("mHouseVPRansacInlierSampleLimit", "-9223372036854775807"), nullptr, "CON_mHouseVPSVDAxis", "mHouseVPRansacInlierSampleLimit = -9223372036854775807", "mHouseVPRansacSet[1].length () >= 1", nullptr},
		{key ("mHouseVPRansacThreshold", "inf"), nullptr, "CON_mSetting", "mHouseVPRansacThreshold = inf", "ret >= _ARG1 (0)", nullptr},
		// not a number: the fitted vertical is refused, as with any limit it does not meet
		{key ("mHouseVPDeflectionAngle", "45") + key ("mHouseVPRansacInlierLowPercent", "nan"), nullptr, nullptr, "", nullptr,
			[] (const fs::path &, const HOST_RUN &run) { EXPECT_NE (run.mOut.find ("refuse deflection"), std::string::npos); }},
		{key ("mHouseVPDeflectionAngle", "nan"), nullptr, nullptr, "", nullptr,
			[] (const fs::path &, const HOST_RUN &run) { EXPECT_NE (run.mOut.find ("refuse deflection"), std::string::npos); }},
		// depth maps: no pixel, or every depth limited to none, gives no floor
		// height and the default pucks
		{key ("mPanoramaDepthmapWidth", "0"), nullptr, nullptr, "", nullptr, [] (const fs::path &project, const HOST_RUN &) { expect_pucks_lowered_by (project, 1.5, 1e-9); }},
		{key ("mPanoramaDepthmapMaxDepth", "0"), nullptr, nullptr, "", nullptr, [] (const fs::path &project, const HOST_RUN &) { expect_pucks_lowered_by (project, 1.5, 1e-9); }},
		{key ("mPanoramaDepthmapMaxDepth", "-1"), nullptr, nullptr, "", nullptr, [] (const fs::path &project, const HOST_RUN &) { expect_pucks_lowered_by (project, 1.5, 1e-9); }},
		{key ("mPanoramaDepthmapWidth", "-1"), nullptr, "CON_mPanoramaDepthmap", "mPanoramaDepthmapWidth = -1", "cx_ >= 0", nullptr},
		{key ("mPanoramaDepthmapHeight", "0"), nullptr, "CON_mPanoramaDepthmap", "mPanoramaDepthmapHeight = 0", "fx > REAL (0)", nullptr},
		// pucks: no floor direction or no tolerance finds no height
		{key ("mPanoramaPuckWidth", "0"), nullptr, nullptr, "", nullptr, [] (const fs::path &project, const HOST_RUN &) { expect_pucks_lowered_by (project, 1.5, 1e-9); }},
		{key ("mPanoramaPuckRansacThreshold", "0"), nullptr, nullptr, "", nullptr, [] (const fs::path &project, const HOST_RUN &) { expect_pucks_lowered_by (project, 1.5, 1e-9); }},
		{key ("mPanoramaPuckWidth", "0") + key ("mPanoramaPuckShaftDefault", "2.5"), nullptr, nullptr, "", nullptr,
			[] (const fs::path &project, const HOST_RUN &) {
				expect_pucks_lowered_by (project, 2.5, 1e-9);
				const json band = read_json (project / "results/floorplan_cad.json")["floors"][0]["cadInfo"]["cadBoundingBox"];
				EXPECT_NEAR (band["z_max"].get<double> () - band["z_min"].get<double> (), 5.0, 1e-9);
			}},
		// an infinite default fails only where a puck or a band takes it
		{key ("mPanoramaPuckShaftDefault", "inf"), "caches/floor_group.json", nullptr, "", nullptr,
			[trueHeight] (const fs::path &project, const HOST_RUN &) {
				expect_pucks_lowered_by (project, trueHeight, 0.01);
				EXPECT_TRUE (read_json (project / "results/floorplan_cad.json")["floors"].empty ());
			}},
		{key ("mPanoramaPuckShaftDefault", "inf"), nullptr, "ACT_mWriteFloorPlanCAD", "mPanoramaPuckShaftDefault = inf", "std::isfinite (shaft)", nullptr},
		{key ("mPanoramaPuckShaftDefault", "-inf") + key ("mPanoramaPuckWidth", "0"), nullptr, "CON_mPanoramaPuck", "mPanoramaPuckShaftDefault = -inf", "std::isfinite (h)", nullptr},
		// rescaled images: the quality goes to the encoder as it is, which
		// takes its best above 100 and its least below 0
		{key ("mPanoramaImageCompress", "101"), nullptr, nullptr, "", nullptr,
			[&] (const fs::path &project, const HOST_RUN &) { EXPECT_TRUE (reimage (project, first) == reimage (run_with (key ("mPanoramaImageCompress", "100")), first)); }},
		{key ("mPanoramaImageCompress", "-5"), nullptr, nullptr, "", nullptr,
			[&] (const fs::path &project, const HOST_RUN &) { EXPECT_TRUE (reimage (project, first) == reimage (run_with (key ("mPanoramaImageCompress", "0")), first)); }},
		{key ("mPanoramaImageWidth", "-1"), nullptr, "ACT_mPanoramaImages", "mPanoramaImageWidth = -1", "cx_ >= 0", nullptr},
		{key ("mPanoramaImageHeight", "-1"), nullptr, "ACT_mPanoramaImages", "mPanoramaImageHeight = -1", "cy_ >= 0", nullptr},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE (row.mSettings);
		const fs::path project = copy ();
		add_settings (project, "ICPMatrixProcess", row.mSettings);
		if (row.mRemoved != nullptr)
			fs::remove (project / row.mRemoved);
		const HOST_RUN run = run_host (project, "align");
		if (row.mNode == nullptr) {
			ASSERT_EQ (run.mExit, 0) << run.mErr;
			row.mResult (project, run);
		} else {
			EXPECT_EQ (run.mExit, 1);
			const std::string line = std::string ("ardan-reconstruct: ICPMatrixProcess (house alignment): ") + row.mNode + ": " + row.mNamed + ": dynamic_assert failed : " + row.mCheck + " : at ";
			EXPECT_EQ (run.mErr.rfind (line, 0), 0u) << run.mErr;
		}
	}
}

// A size of 0 is the image library's to refuse: its own text, then the key.
TEST_F (AlignSettings, ARescaledImageOfNoWidthFailsWithTheImageLibrarysError) {
	const fs::path project = copy ();
	add_settings (project, "ICPMatrixProcess", key ("mPanoramaImageWidth", "0"));
	const HOST_RUN run = run_host (project, "align");
	EXPECT_EQ (run.mExit, 1);
	EXPECT_EQ (run.mErr.rfind ("ardan-reconstruct: ICPMatrixProcess (house alignment): ACT_mPanoramaImages: OpenCV", 0), 0u) << run.mErr;
	EXPECT_NE (run.mErr.find ("; mPanoramaImageWidth = 0: unknown C++ exception"), std::string::npos) << run.mErr;
	// one line, however the library ends its text
	EXPECT_EQ (run.mErr.find ('\n'), run.mErr.size () - 1) << run.mErr;
}

} // namespace
