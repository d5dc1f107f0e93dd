/*
 * Orders the colouring run's actions, builds its folders and turns the field-of-view limit from
 * rows into a cosine. Each node's constructor requests the nodes it needs and registers a step
 * with then, which reads them through references when it runs.
 */
#include "PointCloudColorProcess.hpp"

#include "ardan_build_stamp.hpp"
#include "kelo_math.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = ARDAN_BUILD_DATE;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = ARDAN_BUILD_TIME;

// The chunk pass writes info.json, which the merge reads without asking for
// the pass: asked for first, the pass plays first.
void Implement::request_actions () {
	// Must precede the two actions below, which write into caches/resampling and
	// results/laserData, folders built here.
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_CalculateColorC>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mSaveBigFilePLY>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mProjectJson>);
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&path] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (path.mWorkingPath, {"results", "caches/resampling", "results/mesh", "results/laserData"});
	});
}

Implement::CON_mDynamicThreshold::CON_mDynamicThreshold (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (Kelo::ARGVAR<CON_mSetting>);
	const bool &high = tree.stack (Kelo::ARGVAR<CON_mCommonInfo>).mHigh;
	tree.then ([this, &setting, &high] () {
		ProcessFrame::log_node ("CON_mDynamicThreshold");
		mDynamicThreshold = high ? setting.mPanoramaImageYFovLimitH : setting.mPanoramaImageYFovLimitL;
	});
}

Implement::CON_mPanoramaImageYFovLimitCos::CON_mPanoramaImageYFovLimitCos (Kelo::SyntaxTree &tree) {
	const CON_mCommonInfo &common = tree.stack (Kelo::ARGVAR<CON_mCommonInfo>);
	// Held by reference: mDynamicThreshold is assigned in that node's own step, so it must not be
	// read in this constructor.
	const CON_mDynamicThreshold &threshold = tree.stack (Kelo::ARGVAR<CON_mDynamicThreshold>);
	tree.then ([this, &common, &threshold] () {
		ProcessFrame::log_node ("CON_mPanoramaImageYFovLimitCos");
		// 1 / cy, or 0 for no rows
		const double inverse_rows = Kelo::MathProc::inverse (double (common.mPanoramaResolution[1]));
		// A limit of 100 rows out of 1000 gives 0.1 * pi, 18 degrees, and a cosine near 0.951;
		// with no rows the cosine is 1.
		mPanoramaImageYFovLimitCos = Kelo::MathProc::cos (double (threshold.mDynamicThreshold) * inverse_rows * Kelo::MATH_PI);
	});
}

} // namespace Ardan
