#pragma once

// Writing a sample scan project: cameras placed in the scene, every input
// file of the three processes and the truth file.

#include "sample_scene.hpp"

#include <filesystem>
#include <string>

namespace sample {

struct Options {
	Layout mLayout = Layout::TWO_ROOMS;
	double mYawDegrees = 27;
	Vec3 mOffset = Vec3 (3.5, -2.25, 0.4);
	std::uint64_t mSeed = 1;
	int mPanoramas = 4;
	double mHeight = 1.55;
	double mHeightSpread = 0;
	double mTiltDegrees = 0;
	double mExposure = 0;
	int mWidth = 1024;
	int mCloudWidth = 256;
	std::string mVersion = "1.0";
	std::string mVornaType = "slam";
	double mNoise = 0;
	double mImageNoise = 0;
	std::string mSize = "default";
};

struct Summary {
	long long mCloudPoints = 0;
};

// Writes the project into folder (created when missing) with that many
// worker threads; the bytes do not depend on the thread count.
Summary write_project (const std::filesystem::path &folder, const Options &options, int threads);

// Throws what write_project would throw for these options before it writes
// anything (a room without space for its cameras).
void check_options (const Options &options);

} // namespace sample
