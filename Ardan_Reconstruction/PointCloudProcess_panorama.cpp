// The point cloud's panorama list: one record per entry of caches/panorama.json.

#include "PanoramaList.hpp"
#include "PointCloudProcess.hpp"

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

Implement::CON_mPanorama::CON_mPanorama (Kelo::SyntaxTree &tree) {
	const CON_mPanoramaJson &json = tree.stack (ARGVAR<CON_mPanoramaJson>);
	tree.then ([this, &json] () {
		ProcessFrame::log_node ("CON_mPanorama");
		mPanorama = read_list (json.mPanoramaJson);
	});
}

// Goes through the entries twice in effect: the loop fills each record from its own entry alone,
// then one call over the whole list adds the visibles. A failed check anywhere gives up the whole
// list, so no partly filled one is returned.
Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> Implement::CON_mPanorama::read_list (const Kelo::JsonParser &json) {
	const auto entries = json.child ("sweepLocations"_u8).child_array ();
	// mPanorama and i keep the names their checks quote
	Kelo::Array<NDS_mPanorama, ARGC<-2>> mPanorama (entries.length ());
	Kelo::Set<__int64, ARGC<-2>> ids (entries.length ());
	for (__int64 i = 0; i < entries.length (); i++) {
		const Kelo::JsonParser &entry = entries[i];
		PanoramaList::add_id (entries, i, ids);
		// The name later forms the depth-map path, caches/depthmap/ plus name plus .ply, so an
		// empty one has to stop here.
		mPanorama[i].mName = entry.child ("uuid"_u8).value (Kelo::String<char, ARGC<-2>> ());
		dynamic_assert (!mPanorama[i].mName.empty ());
		PanoramaList::read_pose (entries, i, mPanorama[i]);
		const Kelo::JsonParser puck = entry.child ("puck"_u8);
		// The fourth component 1 marks a position, as the 1.0f does where mPoint is made a vector.
		mPanorama[i].mPuck = Kelo::Vector<double> (puck.child ("x"_u8).value (0.0), puck.child ("y"_u8).value (0.0), puck.child ("z"_u8).value (0.0), 1);
		const __int64 group = entry.child ("group"_u8).value (__int64 (0));
		const __int64 subgroup = entry.child ("subgroup"_u8).value (__int64 (0));
		// The references carry the names the checks quote. A group or subgroup of 0, also the
		// default, passes; -1 fails.
		const __int64 &r8x = group;
		const __int64 &r9x = subgroup;
		dynamic_assert (r8x >= 0);
		dynamic_assert (r9x >= 0);
		mPanorama[i].mGroup = group;
		mPanorama[i].mSubgroup = subgroup;
		const __int64 device = entry.child ("device"_u8).value (__int64 (0));
		const __int64 subdevice = entry.child ("subdevice"_u8).value (__int64 (0));
		const __int64 &r10x = device;
		const __int64 &r11x = subdevice;
		dynamic_assert (r10x >= 0);
		dynamic_assert (r11x >= 0);
		mPanorama[i].mDevice = device;
		mPanorama[i].mSubdevice = subdevice;
	}
	// Has to follow the loop: only then has add_id gone through every entry, so ids also covers
	// those later in the list.
	PanoramaList::read_visibles (entries, ids, mPanorama);
	return mPanorama;
}

} // namespace Ardan
