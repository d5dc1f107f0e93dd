// The colouring through the host on generated sample projects: the final
// points are sampled on the true surfaces (in the frame of the project's
// panorama list: the house frame once an alignment has published it), and
// laser.ply is checked against the truth's colours.

#include "GeometryProc.hpp"
#include "chain_checks.hpp"
#include "reconstruction_colour_scene.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <iostream>
#include <map>

namespace {

using namespace sample_check;
namespace ct = colour_test;

constexpr double SPACING = 0.06;

struct SAMPLED {
	std::vector<ct::POINT> mPoint;
	// per point its surface and its source camera (position in the list)
	std::vector<int> mSurface;
	std::vector<int> mSource;
	std::vector<__int64> mChunk;
};

// Points on a grid over every wall, floor and ceiling, half a spacing in
// from the edges, kept where some camera sees them; each from the nearest
// camera that does. house maps the published frame to the world.
SAMPLED sample_surfaces (const SampleTruth &truth, const std::vector<PublishedPanorama> &list, const Eigen::Matrix4d &house, const bool &chunk_per_surface) {
	const sample::Scene &scene = truth.scene ();
	const Eigen::Matrix4d to_house = house.inverse ();
	std::vector<Vec3> camera;
	for (const PublishedPanorama &i : list) {
		const TrueCamera *const trueCamera = truth.camera (i.mUuid);
		EXPECT_NE (trueCamera, nullptr) << i.mUuid;
		camera.push_back (trueCamera == nullptr ? Vec3::Zero () : trueCamera->mPosition);
	}
	SAMPLED ret;
	for (std::size_t s = 0; s < scene.mSurfaces.size (); s++) {
		const sample::Surface &surface = scene.mSurfaces[s];
		if (surface.mKind != "wall" && surface.mKind != "floor" && surface.mKind != "ceiling")
			continue;
		const __int64 surfaceStart = __int64 (ret.mPoint.size ());
		const int ns = int (surface.mSizeS / SPACING);
		const int nt = int (surface.mSizeT / SPACING);
		for (int i = 0; i < ns; i++)
			for (int j = 0; j < nt; j++) {
				const Vec3 p = surface.mOrigin + surface.mAxisS * ((i + 0.5) * surface.mSizeS / ns) + surface.mAxisT * ((j + 0.5) * surface.mSizeT / nt);
				// the surface nearest the point must be this one
				if (scene.nearest (p).mSurface != int (s))
					continue;
				int source = -1;
				for (std::size_t c = 0; c < camera.size (); c++)
					if (scene.clear (camera[c], p + surface.mNormal * 1e-3) && (source < 0 || (camera[c] - p).norm () < (camera[std::size_t (source)] - p).norm ()))
						source = int (c);
				if (source < 0)
					continue;
				const Eigen::Vector4d q = to_house * Eigen::Vector4d (p.x (), p.y (), p.z (), 1);
				const Vec3 n = to_house.topLeftCorner<3, 3> () * surface.mNormal;
				ret.mPoint.push_back (ct::POINT {{float (q.x ()), float (q.y ()), float (q.z ())}, {float (n.x ()), float (n.y ()), float (n.z ())}, source});
				ret.mSurface.push_back (int (s));
				ret.mSource.push_back (source);
			}
		if (chunk_per_surface && __int64 (ret.mPoint.size ()) > surfaceStart)
			ret.mChunk.push_back (__int64 (ret.mPoint.size ()) - surfaceStart);
	}
	if (!chunk_per_surface)
		ret.mChunk.push_back (__int64 (ret.mPoint.size ()));
	return ret;
}

// A project with its final points written, coloured by the host.
struct ColouredSample {
	SampleProject mProject;
	Eigen::Matrix4d mHouse;
	std::vector<PublishedPanorama> mList;
	SAMPLED mSampled;
	Cloud mLaser;

	ColouredSample (const std::vector<std::string> &options, const bool &chunk_per_surface, const std::function<void (ColouredSample &)> &before = nullptr)
		: mProject (options) {
		mHouse = house_matrix (mProject.folder ());
		mList = read_panorama_list (mProject.folder () / "caches/panorama.json");
		mSampled = sample_surfaces (mProject.truth (), mList, mHouse, chunk_per_surface);
		ct::write_final_bin (mProject.folder (), mSampled.mPoint);
		ct::write_chunks (mProject.folder (), mSampled.mChunk);
		if (before)
			before (*this);
		const RunResult run = mProject.reconstruct ({"colour"});
		EXPECT_EQ (run.mExitCode, 0) << run.mOutput;
		mLaser = read_cloud (mProject.folder () / "results/laserData/laser.ply");
	}
};

TEST (ChainColour, ColoursMatchTheTruth) {
	const struct {
		const char *mLayout;
		const char *mVornaType;
		const char *mPanoramas;
		bool mChunkPerSurface;
		const char *mWidth;
	} cases[] = {
		{"box", "sfm", "1", false, "1024"},
		{"box", "slam", "3", true, "2048"},
		{"l", "slam", "3", false, "2048"},
		{"two-rooms", "sfm", "4", true, "1024"},
		{"two-rooms", "slam", "4", false, "1024"},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (testing::Message () << i.mLayout << " " << i.mVornaType << " " << i.mPanoramas << (i.mChunkPerSurface ? " per surface" : " one chunk"));
		const ColouredSample coloured ({"--layout", i.mLayout, "--vorna-type", i.mVornaType, "--panoramas", i.mPanoramas, "--width", i.mWidth}, i.mChunkPerSurface);
		EXPECT_GT (double (coloured.mLaser.mPoints.size ()), POINTS_COLOURED * double (coloured.mSampled.mPoint.size ()));
		const ColourStats stats = coloured.mProject.truth ().colour_stats (coloured.mLaser.mPoints, coloured.mLaser.mColours, coloured.mHouse);
		EXPECT_EQ (stats.mPoints, coloured.mLaser.mPoints.size ());
		for (int k = 0; k < 3; k++)
			EXPECT_LE (stats.mMedianError[std::size_t (k)], COLOUR_MEDIAN) << k;
		EXPECT_GT (stats.mBoundaryPoints, BOUNDARY_POINTS);
		EXPECT_GE (stats.mBoundaryOwnShare, BOUNDARY_OWN_SHARE);
		std::cout << i.mLayout << " " << i.mVornaType << ": " << stats.mPoints << " points, median error " << stats.mMedianError[0] << " " << stats.mMedianError[1] << " " << stats.mMedianError[2] << ", boundary " << stats.mBoundaryPoints << " own " << stats.mBoundaryOwnShare << std::endl;
	}
}

// The colour step between the points coloured from one camera and those
// from the other, on each wall seen by both: the largest channel of the
// difference of their medians, the largest over the walls.
double seam_step (const SAMPLED &sampled, const std::vector<std::array<double, 3>> &colour, const std::vector<std::size_t> &point) {
	std::map<int, std::array<std::array<std::vector<double>, 3>, 2>> samples;
	for (std::size_t k = 0; k < point.size (); k++) {
		const std::size_t i = point[k];
		if (sampled.mSource[i] > 1)
			continue;
		for (int c = 0; c < 3; c++)
			samples[sampled.mSurface[i]][std::size_t (sampled.mSource[i])][std::size_t (c)].push_back (colour[k][std::size_t (c)]);
	}
	const auto median = [] (std::vector<double> v) {
		std::nth_element (v.begin (), v.begin () + std::ptrdiff_t (v.size () / 2), v.end ());
		return v[v.size () / 2];
	};
	double ret = 0;
	for (const auto &[surface, side] : samples) {
		if (side[0][0].size () < 100 || side[1][0].size () < 100)
			continue;
		for (int c = 0; c < 3; c++)
			ret = std::max (ret, std::abs (median (side[0][std::size_t (c)]) - median (side[1][std::size_t (c)])));
	}
	return ret;
}

// One of two panoramas rendered 20% darker: the step across its seam is
// smaller in laser.ply than in the samples before blending.
TEST (ChainColour, BlendingLevelsADarkerPanorama) {
	const auto darken = [] (ColouredSample &sample) {
		const ct::Path path = sample.mProject.folder () / "caches/images" / (sample.mList[1].mUuid + ".jpg");
		cv::Mat image = cv::imread (path.string (), cv::IMREAD_COLOR);
		ASSERT_FALSE (image.empty ());
		image.convertTo (image, -1, 0.8);
		ASSERT_TRUE (cv::imwrite (path.string (), image, {cv::IMWRITE_JPEG_QUALITY, 95}));
	};
	const ColouredSample coloured ({"--layout", "box", "--vorna-type", "sfm", "--panoramas", "2", "--width", "1024"}, true, darken);
	ASSERT_EQ (coloured.mList.size (), 2u);
	// laser.ply's records by point
	std::map<std::array<float, 3>, std::size_t> sampleOf;
	for (std::size_t i = 0; i < coloured.mSampled.mPoint.size (); i++)
		sampleOf[coloured.mSampled.mPoint[i].mPoint] = i;
	std::vector<std::size_t> sampleIndex;
	std::vector<std::array<double, 3>> blended;
	std::vector<std::array<double, 3>> unblended;
	std::array<cv::Mat, 2> image;
	for (int p = 0; p < 2; p++)
		image[std::size_t (p)] = cv::imread ((coloured.mProject.folder () / "caches/images" / (coloured.mList[std::size_t (p)].mUuid + ".jpg")).string (), cv::IMREAD_COLOR);
	for (std::size_t k = 0; k < coloured.mLaser.mPoints.size (); k++) {
		const Vec3 &point = coloured.mLaser.mPoints[k];
		const auto found = sampleOf.find ({float (point.x ()), float (point.y ()), float (point.z ())});
		ASSERT_NE (found, sampleOf.end ());
		const std::size_t i = found->second;
		sampleIndex.push_back (i);
		blended.push_back (coloured.mLaser.mColours[k]);
		// the sample of the point's own camera, unblended
		const int s = coloured.mSampled.mSource[i];
		const Eigen::Matrix4d worldToCamera = coloured.mList[std::size_t (s)].mPose.inverse ();
		const Eigen::Vector4d q = worldToCamera * Eigen::Vector4d (point.x (), point.y (), point.z (), 1);
		const auto t = Ardan::GeometryProc::direction_to_texture ({q.x (), q.y (), q.z ()});
		const cv::Mat &im = image[std::size_t (s)];
		const int px = std::min (int (t[0] * im.cols), im.cols - 1);
		const int py = std::min (int (t[1] * im.rows), im.rows - 1);
		const cv::Vec3b pixel = im.at<cv::Vec3b> (py, px);
		unblended.push_back ({double (pixel[2]), double (pixel[1]), double (pixel[0])});
	}
	const double unblendedStep = seam_step (coloured.mSampled, unblended, sampleIndex);
	const double blendedStep = seam_step (coloured.mSampled, blended, sampleIndex);
	std::cout << "seam step: unblended " << unblendedStep << ", blended " << blendedStep << std::endl;
	RecordProperty ("unblended_step", std::to_string (unblendedStep));
	RecordProperty ("blended_step", std::to_string (blendedStep));
	EXPECT_GT (unblendedStep, UNBLENDED_SEAM);
	EXPECT_LT (blendedStep, unblendedStep);
}

} // namespace
