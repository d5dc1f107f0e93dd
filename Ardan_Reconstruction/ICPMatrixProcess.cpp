#include "ICPMatrixProcess.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;

constexpr Kelo::Plain<char> Implement::BUILD_DATE = __DATE__;
constexpr Kelo::Plain<char> Implement::BUILD_TIME = __TIME__;

// The actions come with the alignment itself; until then an enabled project is
// refused rather than reported done.
void Implement::request_actions () {
	constexpr bool ACTIONS_BUILT = false;
	dynamic_assert (ACTIONS_BUILT);
}

Implement::ACT_mWorkingPath::ACT_mWorkingPath (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &r1x = tree.stack (Kelo::ARGVAR<VAR_mWorkingPath>);
	tree.then ([&r1x] () {
		ProcessFrame::log_node ("ACT_mWorkingPath");
		ProcessFrame::build_folders (r1x.mWorkingPath, {"caches/reimages", "caches/floorplan", "results/mesh", "results/laserData"});
	});
}

} // namespace Ardan
