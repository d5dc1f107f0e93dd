// The point cloud's start: the depth-map clouds merged in the world frame,
// mask B that caps their number, and the cloud it keeps.

#include "ConsistencyProc.hpp"
#include "DepthmapCloud.hpp"
#include "PointCloudProcess.hpp"

#include <open3d/geometry/PointCloud.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

namespace {

// The text on standard output, whole unless the descriptor fails; a reader
// that went away gives EPIPE, never SIGPIPE.
void write_stdout (const std::string &text) noexcept {
	const int r1x = errno;
	sigset_t rax;
	sigemptyset (&rax);
	sigaddset (&rax, SIGPIPE);
	sigset_t rbx;
	sigemptyset (&rbx);
	sigpending (&rbx);
	const bool r2x = sigismember (&rbx, SIGPIPE) == 1;
	sigset_t rcx;
	pthread_sigmask (SIG_BLOCK, &rax, &rcx);
	const char *r3x = text.data ();
	std::size_t r4x = text.size ();
	bool r5x = false;
	while (r4x > 0) {
		const ssize_t r6x = ::write (STDOUT_FILENO, r3x, r4x);
		if (r6x < 0 && errno == EINTR)
			continue;
		if (r6x <= 0) {
			r5x = true;
			break;
		}
		r3x += r6x;
		r4x -= std::size_t (r6x);
	}
	if (r5x && !r2x && errno == EPIPE) {
		const timespec r7x {0, 0};
		while (sigtimedwait (&rax, nullptr, &r7x) < 0 && errno == EINTR) {
		}
	}
	pthread_sigmask (SIG_SETMASK, &rcx, nullptr);
	errno = r1x;
}

// count in total as a percentage rounded to a tenth (0 of an empty total).
double percentage (const __int64 &count, const __int64 &total) {
	const double r1x = Kelo::MathProc::inverse (double (total));
	const double r2x = double (count) * r1x * 100;
	return double (Kelo::MathProc::truncate ((r2x + 0.05) * 10)) * 0.1;
}

} // namespace

Implement::CON_mOriginPointCloud::CON_mOriginPointCloud (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	tree.then ([this, &path, &panorama] () {
		ProcessFrame::log_node ("CON_mOriginPointCloud");
		const __int64 r1x = panorama.length ();
		// Each name becomes one component of a file name below the working folder.
		std::vector<std::string> rax (static_cast<std::size_t> (r1x));
		std::vector<Eigen::Matrix4d> rbx (static_cast<std::size_t> (r1x));
		for (__int64 i = 0; i < r1x; i++) {
			const Kelo::String<char> &r2x = panorama[i].mName;
			dynamic_assert (Kelo::FileSystemProc::plain_name (r2x));
			const Kelo::String<char> r3x = path.mWorkingPath + Kelo::String<char> ("caches/depthmap/") + r2x + Kelo::String<char> (".ply");
			rax[std::size_t (i)] = std::string (r3x.raw ().self ());
			const Kelo::Matrix<double> r4x = world_transform (panorama[i].mPose);
			for (__int64 y = 0; y < 4; y++)
				for (__int64 x = 0; x < 4; x++)
					rbx[std::size_t (i)] (Eigen::Index (y), Eigen::Index (x)) = r4x.get (y, x);
		}
		// A file that is no regular file or whose header fails is not read.
		const auto capacity = [&rax] (const __int64 &p) {
			const __int64 ret = DepthmapCloud::count (rax[std::size_t (p)]);
			if (ret < 0)
				write_stdout ("Error: when read " + rax[std::size_t (p)] + "\n");
			return ret;
		};
		mOriginPointCloud = merge_clouds<open3d::geometry::PointCloud> (r1x, capacity, [&rax, &rbx] (const __int64 &p, open3d::geometry::PointCloud &cloud) {
			// A cloud must carry one normal per point.
			if (!DepthmapCloud::read (rax[std::size_t (p)], cloud)) {
				write_stdout ("Error: when read " + rax[std::size_t (p)] + "\n");
				return false;
			}
			cloud.Transform (rbx[std::size_t (p)]);
			return true;
		});
	});
}

Implement::CON_mOriginPointCloudMaskB::CON_mOriginPointCloudMaskB (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mOriginPointCloud>).mOriginPointCloud;
	tree.then ([this, &setting, &cloud] () {
		ProcessFrame::log_node ("CON_mOriginPointCloudMaskB");
		auto &r1x = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		const __int64 r2x = cloud.length ();
		mOriginPointCloudMaskB = Kelo::BitSet<ARGC<-2>> (r2x);
		for (__int64 i = 0; i < r2x; i++)
			mOriginPointCloudMaskB.add (i);
		const __int64 r3x = mOriginPointCloudMaskB.length ();
		if (r3x > setting.mPointCloudSampleMaxCount) {
			r1x.debug (Kelo::Plain<char> ("inlier_count_sample_limit"));
			mOriginPointCloudMaskB = ConsistencyProc::compute_uniform_sample (mOriginPointCloudMaskB, setting.mPointCloudSampleMaxCount);
		}
		r1x.debug (Kelo::Plain<char> ("total points count = "), r2x);
		const __int64 r4x = r2x - mOriginPointCloudMaskB.length ();
		r1x.debug (Kelo::Plain<char> ("removal points count = "), r4x, Kelo::Plain<char> (" ("), percentage (r4x, r2x), Kelo::Plain<char> ("%)"));
	});
}

Implement::CON_mOriginPointCloudMaskBRange::CON_mOriginPointCloudMaskBRange (Kelo::SyntaxTree &tree) {
	const auto &mask = tree.stack (ARGVAR<CON_mOriginPointCloudMaskB>).mOriginPointCloudMaskB;
	tree.then ([this, &mask] () {
		ProcessFrame::log_node ("CON_mOriginPointCloudMaskBRange");
		mOriginPointCloudMaskBRange = mask.range ();
	});
}

Implement::CON_mSmoothPointCloud::CON_mSmoothPointCloud (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mOriginPointCloud>).mOriginPointCloud;
	const auto &range = tree.stack (ARGVAR<CON_mOriginPointCloudMaskBRange>).mOriginPointCloudMaskBRange;
	tree.then ([this, &cloud, &range] () {
		ProcessFrame::log_node ("CON_mSmoothPointCloud");
		mSmoothPointCloud = Kelo::Array<NDS_mFinalPointCloud, ARGC<-2>> (range.length ());
		for (__int64 i = 0; i < range.length (); i++)
			mSmoothPointCloud[i] = cloud[range[i]];
		auto &r1x = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		r1x.debug (Kelo::Plain<char> ("total points count = "), cloud.length ());
		r1x.debug (Kelo::Plain<char> ("rest points count = "), range.length (), Kelo::Plain<char> (" ("), percentage (range.length (), cloud.length ()), Kelo::Plain<char> ("%)"));
	});
}

} // namespace Ardan
