/*
 * Requests the outputs of the house alignment by stacking their action nodes on the syntax tree.
 * ACT_mWorkingPath shows the pattern: its constructor stacks the node it reads from, then hands
 * its work to the tree as a callback.
 */
#include "ICPMatrixProcess.hpp"

#include "ardan_build_stamp.hpp"
#include "GeometryProc.hpp"
#include "kelo_math.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using namespace Kelo::Literals;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = ARDAN_BUILD_DATE;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = ARDAN_BUILD_TIME;

void Implement::request_actions () {
	// Its action creates caches/reimages and the other output folders, so it is requested ahead of
	// the actions that write there.
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWebVisionJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mSkyboxJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mPanoramaJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mHouseMatrixJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mPanoramaImages>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mOldVisiblesObj>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mNewVisiblesObj>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mUploadPart8Json>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFloorGroupFixJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWriteFloorPlanCAD>);
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	// The callback holds a reference, not a copy, so the path node must outlive it.
	tree.then ([&path] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (path.mWorkingPath, {"caches/reimages", "caches/floorplan", "results/mesh", "results/laserData"});
	});
}

} // namespace Ardan
