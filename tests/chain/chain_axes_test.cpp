// The house axes over many generated projects: the yaw of the house x axis
// against the rooms' true yaw, signed, so that an error leaning one way in
// every house shows in the mean even where each house alone is close.

#include "sample_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sample_check;

struct Project {
	const char *mLayout;
	const char *mYaw;
	const char *mSeed;
	const char *mPanoramas;
	const char *mWidth;
};

// Layouts, yaws over 0 to 85 degrees, 4 to 8 cameras with headings drawn
// from the seed, and several widths.
const Project kProjects[] = {
	{"box", "0", "11", "4", "1024"},
	{"l", "7.5", "12", "5", "1024"},
	{"two-rooms", "14", "13", "6", "1536"},
	{"two-floors", "21.3", "14", "8", "1024"},
	{"box", "28", "15", "7", "2048"},
	{"l", "35.9", "16", "4", "1024"},
	{"two-rooms", "42", "17", "8", "1024"},
	{"box", "49.4", "18", "5", "1536"},
	{"two-floors", "56", "19", "6", "1024"},
	{"l", "63.1", "20", "7", "1024"},
	{"two-rooms", "70", "21", "4", "2048"},
	{"box", "77.7", "22", "6", "1024"},
	{"l", "85", "23", "8", "1024"},
	{"two-rooms", "3.3", "24", "5", "1024"},
};

constexpr double kPi = 3.14159265358979323846;

// Yaw of the house x axis less the true yaw, in (-45, 45] degrees: the house
// may take any of the four horizontal room axes as its x axis.
double signed_yaw_error (const Eigen::Matrix4d &house, const double &true_yaw) {
	const double yaw = std::atan2 (house (1, 0), house (0, 0)) * 180 / kPi;
	double ret = std::fmod (yaw - true_yaw, 90.0);
	if (ret <= -45)
		ret += 90;
	if (ret > 45)
		ret -= 90;
	return ret;
}

struct Outcome {
	std::string mError;	// empty when the project ran
	double mYawError = 0;
};

Outcome align (const Project &p) {
	Outcome ret;
	try {
		const SampleProject project ({"--layout", p.mLayout, "--yaw", p.mYaw, "--seed", p.mSeed, "--panoramas", p.mPanoramas, "--width", p.mWidth, "--cloud-width", "16", "--threads", "2"});
		const RunResult run = project.reconstruct ({"align"});
		if (run.mExitCode != 0) {
			ret.mError = run.mOutput;
			return ret;
		}
		ret.mYawError = signed_yaw_error (house_matrix (project.folder ()), project.truth ().yaw_degrees ());
	} catch (const std::exception &e) {
		ret.mError = e.what ();
	}
	return ret;
}

// A lean shared by all houses (the mean) is what drifts every floor plan the
// same way; each house on its own stays within a third of a degree.
TEST (ChainAxes, YawWithoutLean) {
	const std::size_t count = std::size (kProjects);
	std::vector<Outcome> outcomes (count);
	std::atomic<std::size_t> next {0};
	const auto work = [&] () {
		for (std::size_t i; (i = next.fetch_add (1)) < count;)
			outcomes[i] = align (kProjects[i]);
	};
	// a few projects at a time: each run has serial stretches
	std::vector<std::thread> workers;
	for (int i = 0; i < 3; i++)
		workers.emplace_back (work);
	for (std::thread &i : workers)
		i.join ();
	double sum = 0;
	double worst = 0;
	for (std::size_t i = 0; i < count; i++) {
		const Project &p = kProjects[i];
		ASSERT_EQ (outcomes[i].mError, "") << p.mLayout << " yaw " << p.mYaw;
		const double error = outcomes[i].mYawError;
		std::printf ("%-10s yaw %5s seed %s panoramas %s width %s: %+.4f degrees\n", p.mLayout, p.mYaw, p.mSeed, p.mPanoramas, p.mWidth, error);
		EXPECT_LT (std::fabs (error), 0.3) << p.mLayout << " yaw " << p.mYaw;
		sum += error;
		worst = std::max (worst, std::fabs (error));
	}
	const double mean = sum / double (count);
	std::printf ("mean %+.4f degrees, worst %.4f degrees over %zu projects\n", mean, worst, count);
	EXPECT_LT (std::fabs (mean), 0.05);
}

} // namespace
