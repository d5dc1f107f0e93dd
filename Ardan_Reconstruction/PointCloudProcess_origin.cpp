// The point cloud's start: the depth-map clouds merged in the world frame,
// mask B that caps their number, and the cloud it keeps.

#include "ConsistencyProc.hpp"
#include "DepthmapCloud.hpp"
#include "PointCloudProcess.hpp"

#include <open3d/geometry/PointCloud.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

namespace {

// The text on standard output, whole unless the descriptor fails; a reader
// that went away gives EPIPE, never SIGPIPE.
void write_stdout (const std::string &text) noexcept {
	const int saved_errno = errno;
	sigset_t sigpipe;
	sigemptyset (&sigpipe);
	sigaddset (&sigpipe, SIGPIPE);
	sigset_t pending;
	sigemptyset (&pending);
	sigpending (&pending);
	const bool sigpipe_pending = sigismember (&pending, SIGPIPE) == 1;
	sigset_t old_mask;
	pthread_sigmask (SIG_BLOCK, &sigpipe, &old_mask);
	const char *cursor = text.data ();
	std::size_t left = text.size ();
	bool failed = false;
	while (left > 0) {
		const ssize_t written = ::write (STDOUT_FILENO, cursor, left);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0) {
			failed = true;
			break;
		}
		cursor += written;
		left -= std::size_t (written);
	}
	if (failed && !sigpipe_pending && errno == EPIPE) {
		const timespec no_wait {0, 0};
		while (sigtimedwait (&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
		}
	}
	pthread_sigmask (SIG_SETMASK, &old_mask, nullptr);
	errno = saved_errno;
}

// count in total as a percentage rounded to a tenth (0 of an empty total).
double percentage (const __int64 &count, const __int64 &total) {
	const double inverse = Kelo::MathProc::inverse (double (total));
	const double share = double (count) * inverse * 100;
	return double (Kelo::MathProc::truncate ((share + 0.05) * 10)) * 0.1;
}

// Why the depth-map cloud at path could not be read: the system's reason
// when it cannot be opened, else what it is not.
void unreadable_reason (const std::string &path, Implement::EMPTY_CLOUD_CAUSE &cause) {
	cause.mFile = path;
	const int file = ::open (path.c_str (), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (file < 0) {
		cause.mError = errno;
		return;
	}
	struct stat status;
	const bool regular = ::fstat (file, &status) == 0 && S_ISREG (status.st_mode);
	::close (file);
	cause.mReason = regular ? "not a PLY cloud with a normal per point that can be read" : "not a regular file";
}

// Why an origin cloud of the clouds at paths holds no point, unread naming
// those that could not be read: no panorama, no cloud read (the first one
// named), or clouds without a point.
Implement::EMPTY_CLOUD_CAUSE empty_origin_cause (const std::vector<std::string> &paths, const std::vector<unsigned char> &unread) {
	Implement::EMPTY_CLOUD_CAUSE ret;
	if (paths.empty ()) {
		ret.mDetail = "no point is left: the panorama list is empty";
		return ret;
	}
	const std::size_t failed = std::size_t (std::count (unread.begin (), unread.end (), 1));
	if (failed == 0) {
		ret.mDetail = "no point is left: the depth-map clouds hold no finite point";
		return ret;
	}
	unreadable_reason (paths[std::size_t (std::find (unread.begin (), unread.end (), 1) - unread.begin ())], ret);
	const std::string of = std::to_string (failed) + " of " + std::to_string (paths.size ());
	ret.mDetail = failed == paths.size () ? "no point is left: every depth-map cloud failed to read (" + of + ")" : "no point is left: " + of + " depth-map clouds failed to read, the others hold no finite point";
	return ret;
}

} // namespace

Implement::CON_mOriginPointCloud::CON_mOriginPointCloud (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	tree.then ([this, &path, &panorama] () {
		ProcessFrame::log_node ("CON_mOriginPointCloud");
		const __int64 count = panorama.length ();
		// Each name becomes one component of a file name below the working folder.
		std::vector<std::string> paths (static_cast<std::size_t> (count));
		std::vector<Eigen::Matrix4d> transforms (static_cast<std::size_t> (count));
		for (__int64 i = 0; i < count; i++) {
			const Kelo::String<char> &name = panorama[i].mName;
			const Kelo::String<char> &r2x = name;
			dynamic_assert (Kelo::FileSystemProc::plain_name (r2x));
			const Kelo::String<char> depthmap_path = path.mWorkingPath + Kelo::String<char> ("caches/depthmap/") + name + Kelo::String<char> (".ply");
			paths[std::size_t (i)] = std::string (depthmap_path.raw ().self ());
			const Kelo::Matrix<double> transform = world_transform (panorama[i].mPose);
			for (__int64 y = 0; y < 4; y++)
				for (__int64 x = 0; x < 4; x++)
					transforms[std::size_t (i)] (Eigen::Index (y), Eigen::Index (x)) = transform.get (y, x);
		}
		// the clouds that could not be read (each job writes its own)
		std::vector<unsigned char> unread (static_cast<std::size_t> (count), 0);
		// A file that is no regular file or whose header fails is not read.
		const auto capacity = [&paths, &unread] (const __int64 &p) {
			const __int64 ret = DepthmapCloud::count (paths[std::size_t (p)]);
			if (ret < 0) {
				unread[std::size_t (p)] = 1;
				write_stdout ("Error: when read " + paths[std::size_t (p)] + "\n");
			}
			return ret;
		};
		mOriginPointCloud = merge_clouds<open3d::geometry::PointCloud> (count, capacity, [&paths, &transforms, &unread] (const __int64 &p, open3d::geometry::PointCloud &cloud) {
			// A cloud must carry one normal per point.
			if (!DepthmapCloud::read (paths[std::size_t (p)], cloud)) {
				unread[std::size_t (p)] = 1;
				write_stdout ("Error: when read " + paths[std::size_t (p)] + "\n");
				return false;
			}
			cloud.Transform (transforms[std::size_t (p)]);
			return true;
		});
		if (mOriginPointCloud.length () == 0)
			mEmptyCause = empty_origin_cause (paths, unread);
	});
}

Implement::CON_mOriginPointCloudMaskB::CON_mOriginPointCloudMaskB (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mOriginPointCloud>).mOriginPointCloud;
	tree.then ([this, &setting, &cloud] () {
		ProcessFrame::log_node ("CON_mOriginPointCloudMaskB");
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		const __int64 total = cloud.length ();
		mOriginPointCloudMaskB = Kelo::BitSet<ARGC<-2>> (total);
		MASK &every = mOriginPointCloudMaskB;
		ProcessFrame::parallel_runs (0, total, RUN_SIZE, [&every] (const __int64 &begin, const __int64 &end) {
			for (__int64 i = begin; i < end; i++)
				every.add (i);
		});
		const __int64 kept = mOriginPointCloudMaskB.length ();
		if (kept > setting.mPointCloudSampleMaxCount) {
			console.debug (Kelo::Plain<char> ("inlier_count_sample_limit"));
			// a cap of 0 or below keeps no point
			mOriginPointCloudMaskB = ConsistencyProc::compute_uniform_sample (mOriginPointCloudMaskB, setting.mPointCloudSampleMaxCount);
		}
		console.debug (Kelo::Plain<char> ("total points count = "), total);
		const __int64 removed = total - mOriginPointCloudMaskB.length ();
		console.debug (Kelo::Plain<char> ("removal points count = "), removed, Kelo::Plain<char> (" ("), percentage (removed, total), Kelo::Plain<char> ("%)"));
	});
}

Implement::CON_mOriginPointCloudMaskBRange::CON_mOriginPointCloudMaskBRange (Kelo::SyntaxTree &tree) {
	const auto &mask = tree.stack (ARGVAR<CON_mOriginPointCloudMaskB>).mOriginPointCloudMaskB;
	tree.then ([this, &mask] () {
		ProcessFrame::log_node ("CON_mOriginPointCloudMaskBRange");
		mOriginPointCloudMaskBRange = mask_range (mask);
	});
}

Implement::CON_mSmoothPointCloud::CON_mSmoothPointCloud (Kelo::SyntaxTree &tree) {
	const CON_mOriginPointCloud &origin_node = tree.stack (ARGVAR<CON_mOriginPointCloud>);
	const auto &cloud = origin_node.mOriginPointCloud;
	const auto &range = tree.stack (ARGVAR<CON_mOriginPointCloudMaskBRange>).mOriginPointCloudMaskBRange;
	// mask B's cap, named when it left no point (the node played for mask B)
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	tree.then ([this, &tree, &origin_node, &cloud, &range, &setting] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloud");
		const __int64 total = cloud.length ();
		// With points to keep, only mask B's cap keeps none.
		if (range.length () == 0 && total > 0) {
			mEmptyCause.mDetail = "no point is left: the sample cap removed all " + std::to_string (total) + " points; " + ProcessFrame::setting_text ("mPointCloudSampleMaxCount", setting.mPointCloudSampleMaxCount);
		} else if (range.length () == 0) {
			mEmptyCause = origin_node.mEmptyCause;
		}
		// Every point kept, and no other node needs the origin cloud: it is
		// the smooth cloud, moved rather than copied (a copy would double
		// the peak).
		CON_mOriginPointCloud *const origin = tree.take (ARGVAR<CON_mOriginPointCloud>);
		if (origin != nullptr && range.length () == total)
			mSmoothPointCloud = std::move (origin->mOriginPointCloud);
		else
			mSmoothPointCloud = gather_points (cloud, range);
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		console.debug (Kelo::Plain<char> ("total points count = "), total);
		console.debug (Kelo::Plain<char> ("rest points count = "), range.length (), Kelo::Plain<char> (" ("), percentage (range.length (), total), Kelo::Plain<char> ("%)"));
	});
}

} // namespace Ardan
