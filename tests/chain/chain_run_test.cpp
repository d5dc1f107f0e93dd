// The whole chain: a generated project, the processes run on it through the
// host, their outputs against the sample's truth. A process that fails
// fails the test.

#include "chain_checks.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>

namespace {

using namespace sample_check;

// Camera heights spread, so the pucks' one shared height is not each camera's; depth-map
// clouds about as dense as a scanner's at room distances (3 cm at 3 m).
const std::vector<std::string> OPTIONS {"--height-spread", "0.1", "--tilt", "2", "--cloud-width", "512"};

const char *const PROCESSES[] = {"align", "cloud", "colour"};

// Runs the processes in order up to the given one, each in its own host
// run; one that fails fails the test.
#define RUN_CHAIN(project, last, environment)                                                     \
	do {                                                                                        \
		for (const char *process : PROCESSES) {                                                 \
			const RunResult hostRun = (project).reconstruct ({process}, environment);           \
			ASSERT_EQ (hostRun.mExitCode, 0) << process << " failed:\n" << hostRun.mOutput;     \
			if (std::string (process) == (last))                                                \
				break;                                                                          \
		}                                                                                       \
	} while (false)

// Every JSON document and the published vision text the processes wrote.
std::vector<std::string> json_outputs (const std::filesystem::path &folder) {
	std::vector<std::string> ret;
	for (const char *sub : {"caches", "results"})
		for (const std::string &f : files_under (folder / sub, {".json", "vision.txt"}))
			ret.push_back (std::string (sub) + "/" + f);
	ret.push_back ("project.json");
	return ret;
}

std::vector<std::string> ply_outputs (const std::filesystem::path &folder, const char *sub) {
	std::vector<std::string> ret;
	for (const std::string &f : files_under (folder / sub, {".ply"}))
		ret.push_back (std::string (sub) + "/" + f);
	return ret;
}

// The house alignment measures each camera's height above the floor under
// it, then lowers every camera of the panorama set by one shared height, the
// mean of those measured. With the heights spread, a camera's own height is
// off that mean by up to the spread, so each published height (camera z -
// puck z) is held to the mean of the true heights, and each puck to its own
// floor within that camera's distance from the mean (a puck on the wrong
// floor is metres off). The sample's mean is kept clear of the default
// height, so pucks at the default cannot pass.
testing::AssertionResult pucks_share_the_mean_height (const SampleTruth &truth, const std::vector<PublishedPanorama> &list, const Eigen::Matrix4d &house) {
	const double default_height = 1.5;
	if (!(std::fabs (truth.mean_camera_height () - default_height) > CAMERA_HEIGHT))
		return testing::AssertionFailure () << "the sample's mean camera height " << truth.mean_camera_height () << " m is too near the default";
	double off_mean = 0;
	for (const TrueCamera &c : truth.cameras ())
		off_mean = std::max (off_mean, std::fabs (c.mHeight - truth.mean_camera_height ()));
	const CameraStats stats = truth.camera_stats (list, house);
	if (stats.mMatched != truth.cameras ().size ())
		return testing::AssertionFailure () << stats.mMatched << " of " << truth.cameras ().size () << " cameras published";
	if (stats.mMaxPositionError > CAMERA_HEIGHT)
		return testing::AssertionFailure () << "a camera published " << stats.mMaxPositionError << " m from its place";
	if (stats.mMaxSharedHeightError > CAMERA_HEIGHT)
		return testing::AssertionFailure () << "a camera height " << stats.mMaxSharedHeightError << " m off the mean true height " << truth.mean_camera_height () << " (limit " << CAMERA_HEIGHT << ")";
	if (stats.mMaxFloorError > off_mean + CAMERA_HEIGHT)
		return testing::AssertionFailure () << "a puck " << stats.mMaxFloorError << " m off its floor (limit " << off_mean + CAMERA_HEIGHT << ")";
	return testing::AssertionSuccess () << "camera heights within " << stats.mMaxSharedHeightError << " m of the mean";
}

TEST (Chain, HouseAlignmentFindsTheRoomAxesAndTheFloors) {
	for (const char *layout : {"two-rooms", "two-floors"}) {
		SCOPED_TRACE (layout);
		std::vector<std::string> options = OPTIONS;
		options.insert (options.end (), {"--layout", layout});
		const SampleProject project (options);
		RUN_CHAIN (project, "align", {});
		const SampleTruth &truth = project.truth ();
		ASSERT_TRUE (std::filesystem::exists (project.folder () / "caches/floorplan/house_matrix.json"));
		const Eigen::Matrix4d house = house_matrix (project.folder ());
		EXPECT_TRUE (house_axes_match (truth, house));
		EXPECT_TRUE (pucks_share_the_mean_height (truth, read_panorama_list (project.folder () / "caches/panorama.json"), house));
		EXPECT_TRUE (pucks_share_the_mean_height (truth, read_panorama_list (project.folder () / "results/vision.txt"), house));
		EXPECT_TRUE (json_parses (project.folder (), json_outputs (project.folder ())));
	}
}

TEST (Chain, PointCloudLiesOnTheTrueSurfaces) {
	const SampleProject project (OPTIONS);
	RUN_CHAIN (project, "cloud", {});
	const Eigen::Matrix4d house = house_matrix (project.folder ());
	EXPECT_TRUE (cloud_matches (project.truth (), read_final_cloud (project.folder ()), house));
	const std::vector<std::string> previews = ply_outputs (project.folder (), "caches/reconstruction");
	EXPECT_EQ (previews.size (), 2u);
	EXPECT_TRUE (ply_reads (project.folder (), previews));
	EXPECT_TRUE (json_parses (project.folder (), json_outputs (project.folder ())));
}

TEST (Chain, ColouringTakesTheSurfaceColours) {
	const SampleProject project (OPTIONS);
	RUN_CHAIN (project, "colour", {});
	const Eigen::Matrix4d house = house_matrix (project.folder ());
	const Cloud laser = read_cloud (project.folder () / "results/laserData/laser.ply");
	EXPECT_TRUE (colours_match (project.truth (), laser, house));
	EXPECT_TRUE (cloud_matches (project.truth (), laser, house));
	EXPECT_TRUE (ply_reads (project.folder (), ply_outputs (project.folder (), "caches/resampling")));
	EXPECT_TRUE (json_parses (project.folder (), json_outputs (project.folder ())));
}

// The visibility OBJ files colour each group at random, from a random
// service seeded anew in every run, so two runs never share those colours
// whatever their worker counts. Their vertex lines ("v x y z r g b 1") are
// compared with r, g and b masked; every other byte must be the same.
std::string without_vertex_colours (const std::string &text) {
	std::string ret;
	for (std::size_t at = 0; at < text.size ();) {
		const std::size_t end = std::min (text.find ('\n', at), text.size () - 1) + 1;
		std::string line = text.substr (at, end - at);
		at = end;
		if (line.rfind ("v ", 0) == 0) {
			std::size_t field = 0;
			for (int k = 0; k < 4 && field != std::string::npos; k++)
				field = line.find (' ', field + 1);
			const std::size_t last = line.rfind (' ');
			if (field != std::string::npos && last > field)
				line.replace (field, last - field, " * * *");
		}
		ret += line;
	}
	return ret;
}

// Runs the three processes on the project with this worker count for the
// module's pools and for OpenMP; empty when all of them ran, else what failed.
// One worker also means one CPU: the hosts start from this thread and keep
// its affinity, so the loops that take every CPU run on one as well.
std::string run_with_workers (const SampleProject &project, const char *workers) {
	if (std::string (workers) == "1") {
		cpu_set_t own;
		CPU_ZERO (&own);
		if (::sched_getaffinity (0, sizeof (own), &own) != 0)
			return std::string ("sched_getaffinity: ") + std::strerror (errno);
		int first = 0;
		while (first < CPU_SETSIZE && !CPU_ISSET (first, &own))
			first++;
		cpu_set_t one;
		CPU_ZERO (&one);
		CPU_SET (first, &one);
		if (::sched_setaffinity (0, sizeof (one), &one) != 0)
			return std::string ("sched_setaffinity: ") + std::strerror (errno);
	}
	const std::filesystem::path setting = project.folder () / "setting.xml";
	std::string xml = read_file (setting);
	for (const std::string element : {"<ICPMatrixProcess>", "<PointCloudProcess>", "<PointCloudColorProcess>"}) {
		const auto at = xml.find (element);
		if (at == std::string::npos)
			return element + " not in setting.xml";
		xml.insert (at + element.size (), std::string ("\n\t\t<mThreadConcurrency v=\"") + workers + "\"/>");
	}
	std::ofstream (setting, std::ios::trunc) << xml;
	for (const char *process : PROCESSES) {
		const RunResult hostRun = project.reconstruct ({process}, {std::string ("OMP_NUM_THREADS=") + workers});
		if (hostRun.mExitCode != 0)
			return std::string (process) + " failed with " + workers + " workers:\n" + hostRun.mOutput;
	}
	return {};
}

// One worker and eight: the same bytes in every output of the three
// processes. The two chains run side by side.
TEST (Chain, OutputsDoNotDependOnTheWorkerCount) {
	std::vector<std::unique_ptr<SampleProject>> projects;
	std::vector<std::future<std::string>> runs;
	for (const char *workers : {"1", "8"}) {
		projects.push_back (std::make_unique<SampleProject> (OPTIONS));
		runs.push_back (std::async (std::launch::async, run_with_workers, std::cref (*projects.back ()), workers));
	}
	for (auto &run : runs) {
		const std::string failure = run.get ();
		ASSERT_TRUE (failure.empty ()) << failure;
	}
	// setting.xml holds the worker counts themselves
	std::vector<std::string> files = files_under (projects[0]->folder (), {""});
	ASSERT_EQ (files, files_under (projects[1]->folder (), {""}));
	std::vector<std::string> fixed;
	std::vector<std::string> coloured;
	for (const std::string &f : files)
		if (f != "setting.xml")	// the input that sets the worker count
			(f.ends_with (".visibles.obj") ? coloured : fixed).push_back (f);
	EXPECT_TRUE (same_files (projects[0]->folder (), projects[1]->folder (), fixed));
	for (const std::string &f : coloured)
		EXPECT_EQ (without_vertex_colours (read_file (projects[0]->folder () / f)), without_vertex_colours (read_file (projects[1]->folder () / f))) << f;
}

} // namespace
