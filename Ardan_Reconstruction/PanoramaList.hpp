#pragma once

// The panorama list of caches/panorama.json as the point-cloud and colouring
// processes read it: the pose of each entry and the panoramas it sees.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"

namespace Ardan {

class PanoramaList {
public:
	template <class RECORD>
	using RECORDS = Kelo::Array<RECORD, Kelo::ARGC<-2>>;
	using ENTRIES = Kelo::Array<Kelo::JsonParser, Kelo::ARGC<-2>>;

	// The pose of entry i as a matrix, its inverse and the camera position.
	template <class RECORD>
	static void read_pose (const ENTRIES &entries, const __int64 &i, RECORD &record) {
		const auto pose = ICPMatrixProcess::Private::Implement::CON_mPanorama_read_pose (entries, i);
		record.mPose = GeometryProc::pose_to_matrix (pose);
		record.mPoseInverse = record.mPose.inverse ();
		record.mPosition = record.mPose * Kelo::Vector<double> (0, 0, 0, 1);
	}

	// Entry i's "id" (its position when it has none) to the first position
	// that carries it.
	static void add_id (const ENTRIES &entries, const __int64 &i, Kelo::Set<__int64, Kelo::ARGC<-2>> &ids) {
		ids.add (entries[i].child ("id"_u8).value (i), i);
	}

	// Every record's bits of the panoramas its "visibles" ids name.
	template <class RECORD>
	static void read_visibles (const ENTRIES &entries, const Kelo::Set<__int64, Kelo::ARGC<-2>> &ids, RECORDS<RECORD> &panorama) {
		for (__int64 i = 0; i < panorama.length (); i++) {
			panorama[i].mVisibles = Kelo::BitSet<Kelo::ARGC<-2>> (panorama.length ());
			ConsistencyProc::compute_read_array_from_json (entries[i].child ("visibles"_u8).child_array (), ids, panorama[i].mVisibles);
		}
	}
};

} // namespace Ardan
