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

} // namespace Ardan
