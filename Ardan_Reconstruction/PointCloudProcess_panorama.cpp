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

Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> Implement::CON_mPanorama::read_list (const Kelo::JsonParser &json) {
	const auto r1x = json.child ("sweepLocations"_u8).child_array ();
	// named as the check on each name quotes it
	Kelo::Array<NDS_mPanorama, ARGC<-2>> mPanorama (r1x.length ());
	Kelo::Set<__int64, ARGC<-2>> rax (r1x.length ());
	for (__int64 i = 0; i < r1x.length (); i++) {
		const Kelo::JsonParser &r2x = r1x[i];
		PanoramaList::add_id (r1x, i, rax);
		mPanorama[i].mName = r2x.child ("uuid"_u8).value (Kelo::String<char, ARGC<-2>> ());
		dynamic_assert (!mPanorama[i].mName.empty ());
		PanoramaList::read_pose (r1x, i, mPanorama[i]);
		const Kelo::JsonParser r3x = r2x.child ("puck"_u8);
		mPanorama[i].mPuck = Kelo::Vector<double> (r3x.child ("x"_u8).value (0.0), r3x.child ("y"_u8).value (0.0), r3x.child ("z"_u8).value (0.0), 1);
		const __int64 r8x = r2x.child ("group"_u8).value (__int64 (0));
		const __int64 r9x = r2x.child ("subgroup"_u8).value (__int64 (0));
		dynamic_assert (r8x >= 0);
		dynamic_assert (r9x >= 0);
		mPanorama[i].mGroup = r8x;
		mPanorama[i].mSubgroup = r9x;
		const __int64 r10x = r2x.child ("device"_u8).value (__int64 (0));
		const __int64 r11x = r2x.child ("subdevice"_u8).value (__int64 (0));
		dynamic_assert (r10x >= 0);
		dynamic_assert (r11x >= 0);
		mPanorama[i].mDevice = r10x;
		mPanorama[i].mSubdevice = r11x;
	}
	PanoramaList::read_visibles (r1x, rax, mPanorama);
	return mPanorama;
}

} // namespace Ardan
