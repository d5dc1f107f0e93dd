/*
 * Names the output nodes that the point cloud's graph must produce, and holds the node that builds
 * caches/reconstruction under the working path.
 */
#include "PointCloudProcess.hpp"

#include "ardan_build_stamp.hpp"
#include "kelo_math.hpp"

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using namespace Kelo::Literals;

// Defined here because the class header only declares it and does not include the build stamp.
constexpr Kelo::Plain<char> Implement::BUILD_DATE = ARDAN_BUILD_DATE;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = ARDAN_BUILD_TIME;

void Implement::request_actions () {
	// The folder node is requested ahead of those that produce the cloud's files.
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mWorkingPath>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mOriginDepthmapPly>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudPly>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudChunkJson>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mFinalPointCloudBin>);
	mSyntaxTree.stack (Kelo::ARGVAR<ACT_mProjectJson>);
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&path] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (path.mWorkingPath, {"caches/reconstruction"});
	});
}

} // namespace Ardan
