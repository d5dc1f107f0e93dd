// The house alignment's per-set views of the panorama records: the main
// device's panoramas and the distinct group and subgroup numbers.

#include "ICPMatrixProcess.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

namespace {

Kelo::BitSet<ARGC<-2>> main_devices (const Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &panorama) {
	Kelo::BitSet<ARGC<-2>> ret (panorama.length ());
	// The bit index equals the panorama index, which lets CON_mPanoramaDepthmap use the set
	// directly as its job list. Subdevice 0 marks the main device.
	for (__int64 i = 0; i < panorama.length (); i++)
		if (panorama[i].mSubdevice == 0)
			ret[i] = true;
	return ret;
}

void fill_groups (const Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &panorama, Kelo::Set<__int64, ARGC<-2>> &groups, Kelo::Set<__int64, ARGC<-2>> &subgroups) {
	// Both sets are made anew with room for one number per panorama, the most that can occur when
	// no two share one.
	groups = Kelo::Set<__int64, ARGC<-2>> (panorama.length ());
	subgroups = Kelo::Set<__int64, ARGC<-2>> (panorama.length ());
	for (__int64 i = 0; i < panorama.length (); i++) {
		// Numbers that repeat collapse into one entry. An entry's index in the subgroup set is
		// what CON_mFloorGroupFix later stores for a floor.
		groups.add (panorama[i].mGroup, Kelo::VAR_NONE);
		subgroups.add (panorama[i].mSubgroup, Kelo::VAR_NONE);
	}
}

} // namespace

Implement::CON_mPanoramaMainDevice::CON_mPanoramaMainDevice (Kelo::SyntaxTree &tree) {
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &panorama2 = tree.stack (ARGVAR<CON_mPanorama>).mPanorama2;
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	tree.then ([this, &panorama, &panorama2, &version] () {
		ProcessFrame::log_node ("CON_mPanoramaMainDevice");
		// The first list is handled for every version; the second result stays as constructed
		// unless the document is version 2.
		mPanoramaMainDevice = main_devices (panorama);
		if (!is_version_2 (version.mVisionVersion))
			return;
		ProcessFrame::log_node ("CON_mPanoramaMainDevice");
		mPanoramaMainDevice2 = main_devices (panorama2);
	});
}

Implement::CON_mPanoramaXGroupSet::CON_mPanoramaXGroupSet (Kelo::SyntaxTree &tree) {
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &panorama2 = tree.stack (ARGVAR<CON_mPanorama>).mPanorama2;
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	tree.then ([this, &panorama, &panorama2, &version] () {
		ProcessFrame::log_node ("CON_mPanoramaXGroupSet");
		// Filled for every version, since the floor nodes read this subgroup set regardless of the
		// version.
		fill_groups (panorama, mPanoramaGroupSet, mPanoramaSubgroupSet);
		if (!is_version_2 (version.mVisionVersion))
			return;
		ProcessFrame::log_node ("CON_mPanoramaXGroupSet2");
		// The second pair is numbered on its own, so an index from it need not mean the same group
		// in the first pair.
		fill_groups (panorama2, mPanoramaGroupSet2, mPanoramaSubgroupSet2);
	});
}

} // namespace Ardan
