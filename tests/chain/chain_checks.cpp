// The chain's limits applied to measured outputs.

#include "chain_checks.hpp"

#include "DatabaseLite.hpp"

#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace sample_check {

// Turns measurements and file reads into assertion results that carry the measured figures in
// their message. The checks of axes, cameras, cloud and colours let SampleTruth do the geometry
// and only hold its statistics to the limits in the header. files_under gives relative names for
// json_parses, ply_reads and same_files, which stop at the first file that fails. read_final_cloud
// loads points and normals without colours, so its result suits cloud_matches but not
// colours_match. Nothing is kept between calls.
testing::AssertionResult house_axes_match (const SampleTruth &truth, const Eigen::Matrix4d &house) {
	const double error = truth.axes_error_degrees (house);
	if (error < AXES_DEGREES)
		return testing::AssertionSuccess () << "house axes within " << error << " degrees";
	return testing::AssertionFailure () << "house axes " << error << " degrees off the rooms' (modulo 90; limit " << AXES_DEGREES << "); yaw of the rooms " << truth.yaw_degrees () << ", house matrix\n"
										<< house;
}

testing::AssertionResult cameras_match (const SampleTruth &truth, const std::vector<PublishedPanorama> &list, const Eigen::Matrix4d &house) {
	const CameraStats stats = truth.camera_stats (list, house);
	// The count comes first, because small errors on the cameras that were found say nothing about
	// one left out.
	if (stats.mMatched != truth.cameras ().size ())
		return testing::AssertionFailure () << stats.mMatched << " of " << truth.cameras ().size () << " cameras published";
	// The position is held to the same limit as the height. Both limits are inclusive: an error of
	// exactly CAMERA_HEIGHT passes.
	if (stats.mMaxPositionError > CAMERA_HEIGHT)
		return testing::AssertionFailure () << "a camera published " << stats.mMaxPositionError << " m from its place";
	if (stats.mMaxHeightError > CAMERA_HEIGHT)
		return testing::AssertionFailure () << "a camera height " << stats.mMaxHeightError << " m off the truth (limit " << CAMERA_HEIGHT << ")";
	return testing::AssertionSuccess () << "camera heights within " << stats.mMaxHeightError << " m";
}

testing::AssertionResult cloud_matches (const SampleTruth &truth, const Cloud &cloud, const Eigen::Matrix4d &house) {
	const CloudStats stats = truth.cloud_stats (cloud.mPoints, cloud.mNormals, house);
	std::ostringstream text;
	text << stats.mPoints << " points: median distance " << stats.mMedianDistance << " m, p95 " << stats.mP95Distance << " m, wall coverage " << stats.mWallCoverage;
	// The comparisons are written as negated passes so that a NaN statistic fails; asking for
	// median >= limit would let it through. All limits must hold: a median of 0.004 with a p95 of
	// 0.031 fails.
	if (stats.mPoints == 0 || !(stats.mMedianDistance < CLOUD_MEDIAN) || !(stats.mP95Distance < CLOUD_P95) || !(stats.mWallCoverage > WALL_COVERAGE))
		return testing::AssertionFailure () << text.str () << " (limits " << CLOUD_MEDIAN << ", " << CLOUD_P95 << ", " << WALL_COVERAGE << ")";
	return testing::AssertionSuccess () << text.str ();
}

testing::AssertionResult colours_match (const SampleTruth &truth, const Cloud &cloud, const Eigen::Matrix4d &house) {
	// Needs a colour for each point; a cloud without colours makes colour_stats throw, and the
	// exception goes on to the caller.
	const ColourStats stats = truth.colour_stats (cloud.mPoints, cloud.mColours, house);
	std::ostringstream text;
	text << stats.mPoints << " points on the surfaces, median error red " << stats.mMedianError[0] << ", green " << stats.mMedianError[1] << ", blue " << stats.mMedianError[2];
	// Without this start value a cloud with no points on the surfaces could pass. The channels are
	// then judged one by one, so medians of 12, 31 and 8 fail on green alone.
	bool good = stats.mPoints > 0;
	for (const double e : stats.mMedianError)
		good = good && e < COLOUR_MEDIAN;
	if (!good)
		return testing::AssertionFailure () << text.str () << " (limit " << COLOUR_MEDIAN << ")";
	return testing::AssertionSuccess () << text.str ();
}

std::vector<std::string> files_under (const std::filesystem::path &folder, const std::vector<std::string> &suffixes) {
	std::vector<std::string> ret;
	std::error_code ec;
	// A missing folder gives an empty list and no error. The file checks below pass on an empty
	// list, so a caller has to check the number of files itself.
	if (!std::filesystem::is_directory (folder, ec))
		return ret;
	for (const auto &e : std::filesystem::recursive_directory_iterator (folder)) {
		if (!e.is_regular_file ())
			continue;
		const std::string name = e.path ().filename ().string ();
		// The length is compared first because the subtraction is unsigned and would wrap for a
		// name shorter than the suffix. For final.ply and .ply the comparison starts at 9 - 4 = 5.
		for (const std::string &s : suffixes)
			if (name.size () >= s.size () && name.compare (name.size () - s.size (), s.size (), s) == 0) {
				ret.push_back (std::filesystem::relative (e.path (), folder).string ());
				// A name that ends with two of the suffixes is listed once.
				break;
			}
	}
	// Directory iteration has no fixed order; sorting makes the lists comparable between runs.
	std::sort (ret.begin (), ret.end ());
	return ret;
}

testing::AssertionResult json_parses (const std::filesystem::path &folder, const std::vector<std::string> &files) {
	for (const std::string &f : files) {
		try {
			// The read is inside the try as well, so an unreadable file is reported as a failure
			// with its name, just like a syntax error.
			const nlohmann::json parsed = nlohmann::json::parse (read_file (folder / f, Unreadable::THROWS));
			(void) parsed;
		} catch (const std::exception &e) {
			return testing::AssertionFailure () << f << ": " << e.what ();
		}
	}
	return testing::AssertionSuccess () << files.size () << " JSON files";
}

testing::AssertionResult ply_reads (const std::filesystem::path &folder, const std::vector<std::string> &files) {
	for (const std::string &f : files) {
		open3d::geometry::PointCloud cloud;
		// The format follows from the file's extension. The first two flags keep points with NaN
		// or infinite coordinates, so they still count in the check for emptiness.
		if (!open3d::io::ReadPointCloud ((folder / f).string (), cloud, open3d::io::ReadPointCloudOption ("auto", false, false, false)))
			return testing::AssertionFailure () << f << ": Open3D cannot read it";
		if (cloud.points_.empty ())
			return testing::AssertionFailure () << f << ": no points";
	}
	return testing::AssertionSuccess () << files.size () << " PLY files";
}

testing::AssertionResult same_files (const std::filesystem::path &a, const std::filesystem::path &b, const std::vector<std::string> &files) {
	for (const std::string &f : files) {
		std::error_code ec;
		// A file missing from b is a failed check, while one missing from a makes read_file throw
		// out of this function.
		if (!std::filesystem::is_regular_file (b / f, ec))
			return testing::AssertionFailure () << f << " is missing from " << b;
		if (read_file (a / f, Unreadable::THROWS) != read_file (b / f, Unreadable::THROWS))
			return testing::AssertionFailure () << f << " differs";
	}
	return testing::AssertionSuccess () << files.size () << " files alike";
}

Cloud read_final_cloud (const std::filesystem::path &folder) {
	const std::filesystem::path file = folder / "caches/reconstruction/final.bin";
	// Checked before the store is opened, so that a missing file gives a plain message with its
	// path.
	if (!std::filesystem::is_regular_file (file))
		throw std::runtime_error ("no " + file.string ());
	Cloud ret;
	try {
		Ardan::DatabaseLite<Ardan::FINAL_POINT_CLOUD_PACK> store (Kelo::String<char> (file.c_str ()));
		store.link (true, false);
		// The loop trusts this count, which the writer stores through write_file_info.
		const __int64 count = store.file_info ().mItemCount;
		ret.mPoints.reserve (std::size_t (count));
		ret.mNormals.reserve (std::size_t (count));
		for (__int64 i = 0; i < count; i++) {
			const Ardan::FINAL_POINT_CLOUD_PACK p = store.get (i);
			ret.mPoints.emplace_back (p.mPoint[0], p.mPoint[1], p.mPoint[2]);
			ret.mNormals.emplace_back (p.mNormal[0], p.mNormal[1], p.mNormal[2]);
		}
	} catch (const Kelo::Exception &e) {
		// Store errors are passed on as std::runtime_error, so callers meet one exception type
		// whether the file is missing or unreadable.
		throw std::runtime_error (file.string () + ": " + e.what ());
	}
	return ret;
}

} // namespace sample_check
