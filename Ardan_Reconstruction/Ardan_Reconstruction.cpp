// The module's entry points: each factory makes one process and hands it
// out as the interface. They are the module's only exports (exports.map);
// nothing here runs when the module is loaded.
#include "Ardan_Reconstruction.hpp"

#include "ICPMatrixProcess.hpp"
#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"

namespace Ardan {

Kelo::StrongRef<Process> create_ICPMatrixProcess () {
	return Kelo::StrongRef<ICPMatrixProcess::Private::Implement>::make ().recast<Process> ();
}

Kelo::StrongRef<Process> create_PointCloudProcess () {
	return Kelo::StrongRef<PointCloudProcess::Private::Implement>::make ().recast<Process> ();
}

Kelo::StrongRef<Process> create_PointCloudColorProcess () {
	return Kelo::StrongRef<PointCloudColorProcess::Private::Implement>::make ().recast<Process> ();
}

} // namespace Ardan
