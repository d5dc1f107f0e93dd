// The house alignment's house axes: the random source of its RANSAC and the
// vision document's choice about the vertical axis.

#include "ICPMatrixProcess.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGVAR;

Implement::SUB_mGenerateRandomValue::SUB_mGenerateRandomValue (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	tree.then ([this] () {
		ProcessFrame::log_node ("SUB_mGenerateRandomValue");
		mGenerateRandomValue = Kelo::Function<__int64 ()> ([] () {
			return Kelo::Singleton<Kelo::RandomService>::instance ().next () % 2147483648LL;
		});
	});
}

Implement::CON_mAlwaysRefuseDeflection::CON_mAlwaysRefuseDeflection (Kelo::SyntaxTree &tree) {
	const CON_mVisionJson &vision = tree.stack (ARGVAR<CON_mVisionJson>);
	tree.then ([this, &vision] () {
		ProcessFrame::log_node ("CON_mAlwaysRefuseDeflection");
		mAlwaysRefuseDeflection = !vision.mVisionJson.child ("adjustAxisZ"_u8).value (true);
	});
}

} // namespace Ardan
