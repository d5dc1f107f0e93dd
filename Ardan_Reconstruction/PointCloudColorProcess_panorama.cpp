// The colouring's panorama list: one record per entry of caches/panorama.json.

#include "PanoramaList.hpp"
#include "PointCloudColorProcess.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

// The tree is asked for the json node first, and the body handed to then fills mPanorama from it
// in the order of sweepLocations. A panorama's index is therefore its place in that list, the
// number by which the sampling step later looks it up.
Implement::CON_mPanorama::CON_mPanorama (Kelo::SyntaxTree &tree) {
	const CON_mPanoramaJson &json = tree.stack (ARGVAR<CON_mPanoramaJson>);
	tree.then ([this, &json] () {
		ProcessFrame::log_node ("CON_mPanorama");
		const auto entries = json.mPanoramaJson.child ("sweepLocations"_u8).child_array ();
		mPanorama = Kelo::Array<NDS_mPanorama, ARGC<-2>> (entries.length ());
		Kelo::Set<__int64, ARGC<-2>> ids (entries.length ());
		for (__int64 i = 0; i < entries.length (); i++) {
			const Kelo::JsonParser &entry = entries[i];
			// ids grows entry by entry here and goes to read_visibles only after the loop, when
			// each entry has been through add_id.
			PanoramaList::add_id (entries, i, ids);
			mPanorama[i].mName = entry.child ("uuid"_u8).value (Kelo::String<char, ARGC<-2>> ());
			// A uuid that reads as the empty default fails here; the sampling step builds the
			// image's file name from this name.
			dynamic_assert (!mPanorama[i].mName.empty ());
			PanoramaList::read_pose (entries, i, mPanorama[i]);
			const __int64 group = entry.child ("group"_u8).value (__int64 (0));
			const __int64 subgroup = entry.child ("subgroup"_u8).value (__int64 (0));
			const __int64 &r6x = group;
			const __int64 &r7x = subgroup;
			// Zero, the default, passes; a negative number fails before it is stored.
			dynamic_assert (r6x >= 0);
			dynamic_assert (r7x >= 0);
			mPanorama[i].mGroup = group;
			mPanorama[i].mSubgroup = subgroup;
			const __int64 device = entry.child ("device"_u8).value (__int64 (0));
			const __int64 subdevice = entry.child ("subdevice"_u8).value (__int64 (0));
			const __int64 &r8x = device;
			const __int64 &r9x = subdevice;
			dynamic_assert (r8x >= 0);
			dynamic_assert (r9x >= 0);
			mPanorama[i].mDevice = device;
			mPanorama[i].mSubdevice = subdevice;
		}
		PanoramaList::read_visibles (entries, ids, mPanorama);
		Kelo::Singleton<Kelo::ConsoleService>::instance ().debug (Kelo::Plain<char> ("mPanorama size "), mPanorama.length ());
	});
}

} // namespace Ardan
