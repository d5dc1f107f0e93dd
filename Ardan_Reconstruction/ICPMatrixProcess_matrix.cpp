// The house matrix (stored, built from the house axes, or the identity), its
// file, and every panorama's pose in the house frame.

#include "ConsistencyProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "JsonComposer.hpp"

#include <limits>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using PAIR = Kelo::Array<Kelo::Matrix<double>, ARGC<2>>;

namespace {

// Fills pos with one entry per panorama, in panorama's order, in two passes: the first gives each
// panorama its own pose and subgroup, the second makes the panoramas of one device agree on group
// and subgroup. house_inverse must lead from the frame of mPose into the house frame; both calls
// below pass mHouseMatrix[1].
void fill_positions (const Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &panorama, const Kelo::Set<__int64, ARGC<-2>> &subgroups, const Kelo::Matrix<double> &house_inverse, Kelo::Array<Implement::NDS_mPanoramaPos, ARGC<-2>> &pos) {
	pos = Kelo::Array<Implement::NDS_mPanoramaPos, ARGC<-2>> (panorama.length ());
	for (__int64 i = 0; i < panorama.length (); i++) {
		pos[i].mGroupIndex = 1;
		pos[i].mSubgroupIndex = subgroups.find (panorama[i].mSubgroup);
		const Kelo::Matrix<double> aligned = house_inverse * panorama[i].mPose[0];
		pos[i].mAlignedPose = ConsistencyProc::compute_matrix_with_inverse (aligned);
		// Multiplying the origin, with w = 1, picks out the translation of the pose, which is the
		// camera's centre in the house frame.
		pos[i].mAlignedPosition = aligned * Kelo::Vector<double> (0, 0, 0, 1);
	}
	Kelo::Singleton<Kelo::ConsoleService>::instance ().debug (Kelo::Plain<char> ("fixing panorama group"));
	Kelo::Set<__int64, ARGC<-2>> first_of_device;
	for (__int64 i = 0; i < panorama.length (); i++)
		first_of_device.add (panorama[i].mDevice, i);
	for (__int64 i = 0; i < panorama.length (); i++) {
		// A device maps to one of its panoramas, and every panorama of that device takes the group
		// and subgroup found there. The first pass must be complete by now, because the entry read
		// here may belong to a different panorama than i.
		const Implement::NDS_mPanoramaPos &first = pos[first_of_device.map (panorama[i].mDevice)];
		const __int64 group = first.mGroupIndex;
		const __int64 subgroup = first.mSubgroupIndex;
		pos[i].mGroupIndex = group;
		pos[i].mSubgroupIndex = subgroup;
	}
}

// The document of house_matrix.json: "axis-matrix" with H's rows inline.
void write_house_matrix (JsonComposer &json, const Kelo::Matrix<double> &house) {
	json.open ('{');
	json.key ("axis-matrix"_u8);
	json.open ('[');
	for (__int64 i = 0; i < 4; i++) {
		json.item ();
		json.raw ('[');
		for (__int64 j = 0; j < 4; j++) {
			if (j > 0)
				json.raw (',');
			json.value (house.get (i, j));
		}
		json.raw (']');
	}
	json.close (']');
	json.close ('}');
}

} // namespace

// Accepts nothing but an affine matrix that can be inverted. The stored file and the text freshly
// composed by CON_mHouseMatrix_mNewMatrix both pass through here, so the two sources obey the same
// checks.
Kelo::Matrix<double> Implement::read_house_matrix (const Kelo::JsonParser &document) {
	const auto rows = document.child ("axis-matrix"_u8).child_array ();
	const auto &r1x = rows;
	// four rows of four numbers: no element is left unset
	// clang-format off
	dynamic_assert (r1x.length() >= 4);
	// clang-format on
	Kelo::Matrix<double> ret;
	for (__int64 i = 0; i < 4; i++) {
		// a row of fewer than four numbers fails on the element array's index
		const auto row = rows[i].child_array ();
		for (__int64 j = 0; j < 4; j++)
			ret.get (i, j) = row[j].value (0.0);
	}
	// clang-format off
	dynamic_assert (ConsistencyProc::equal_to_zero (ret[3][0]));
	// Each entry of the last row is compared with 0, 0, 0, 1 within a tolerance and then set to
	// the exact value, so that rounding in the file cannot disturb the w of transformed points.
	// The test has to come before the assignment, or it would pass for any input.
	ret.get (3, 0) = 0;
	dynamic_assert (ConsistencyProc::equal_to_zero (ret[3][1]));
	ret.get (3, 1) = 0;
	dynamic_assert (ConsistencyProc::equal_to_zero (ret[3][2]));
	ret.get (3, 2) = 0;
	dynamic_assert (ConsistencyProc::equal_to_zero (ret[3][3] - 1));
	ret.get (3, 3) = 1;
	// Both callers go on to compute the inverse, which a singular matrix does not have.
	dynamic_assert (!ConsistencyProc::equal_to_zero (ret.det ()));
	// clang-format on
	return ret;
}

// Builds the house-to-scan matrix from the house axes: rotation[0] leads out of the axes' frame
// and rotation[1] into it. The origin goes to the centre of the box around the camera positions,
// and x is laid along the box's longer horizontal side.
Kelo::Matrix<double> Implement::compose_house_matrix (const PAIR &rotation, const Kelo::Array<NDS_mPanorama, ARGC<-2>> &panorama) {
	Kelo::Array<Kelo::Array<double, ARGC<2>>, ARGC<3>> ret;
	for (__int64 k = 0; k < 3; k++) {
		// The empty range, from +infinity down to -infinity, lets the first position set both
		// ends. If panorama is empty the range stays inverted and the assertions after the loop
		// fail.
		ret[k][0] = +std::numeric_limits<double>::infinity ();
		ret[k][1] = -std::numeric_limits<double>::infinity ();
	}
	for (__int64 i = 0; i < panorama.length (); i++) {
		const Kelo::Vector<double> position = rotation[1] * panorama[i].mPosition;
		for (__int64 k = 0; k < 3; k++) {
			ret[k][0] = std::min (ret[k][0], position[k]);
			ret[k][1] = std::max (ret[k][1], position[k]);
		}
	}
	dynamic_assert (ret[0][0] <= ret[0][1]);
	dynamic_assert (ret[1][0] <= ret[1][1]);
	dynamic_assert (ret[2][0] <= ret[2][1]);
	const double half = Kelo::MathProc::inverse (2.0);
	// The centre covers all three axes, so z = 0 of the house frame is halfway between the lowest
	// and the highest camera, not the floor.
	const Kelo::Matrix<double> translation = Kelo::Matrix<double>::make_translation ((ret[0][0] + ret[0][1]) * half, (ret[1][0] + ret[1][1]) * half, (ret[2][0] + ret[2][1]) * half);
	const double extent_x = Kelo::MathProc::abs (ret[0][1] - ret[0][0]);
	const double extent_y = Kelo::MathProc::abs (ret[1][1] - ret[1][0]);
	Kelo::Matrix<double> turn = Kelo::Matrix<double>::make_identity ();
	// With camera x from 2 to 6 and y from 0 to 10, the centre is (4, 5) and the extents are 4 and
	// 10, so the quarter turn about z is taken and x follows the side of 10. Equal extents leave
	// the axes as they are.
	if (extent_x < extent_y)
		turn = Kelo::Matrix<double> (Kelo::Vector<double> (0, 1, 0, 0), Kelo::Vector<double> (-1, 0, 0, 0), Kelo::Vector<double> (0, 0, 1, 0), Kelo::Vector<double> (0, 0, 0, 1));
	// Read from right to left for a house point: turn, move to the box centre, then rotate into
	// the scan frame.
	return rotation[0] * translation * turn;
}

Implement::CON_mPanoramaPos::CON_mPanoramaPos (Kelo::SyntaxTree &tree) {
	const CON_mHouseMatrix &house = tree.stack (ARGVAR<CON_mHouseMatrix>);
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mPanoramaXGroupSet &groups = tree.stack (ARGVAR<CON_mPanoramaXGroupSet>);
	tree.stack (ARGVAR<CON_mPanoramaXGroupSet>);
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &panorama2 = tree.stack (ARGVAR<CON_mPanorama>).mPanorama2;
	tree.then ([this, &house, &version, &groups, &panorama, &panorama2] () {
		ProcessFrame::log_node ("CON_mPanoramaPos");
		fill_positions (panorama, groups.mPanoramaSubgroupSet, house.mHouseMatrix[1], mPanoramaPos);
		// The second set exists for version 2 alone; otherwise mPanoramaPos2 stays empty. Both
		// sets are placed with the same house matrix.
		if (!is_version_2 (version.mVisionVersion))
			return;
		ProcessFrame::log_node ("CON_mPanoramaPos");
		fill_positions (panorama2, groups.mPanoramaSubgroupSet2, house.mHouseMatrix[1], mPanoramaPos2);
	});
}

Implement::CON_mHouseMatrixJson::CON_mHouseMatrixJson (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	tree.then ([this, &path] () {
		ProcessFrame::log_node ("CON_mHouseMatrixJson");
		// No separator is added, so mWorkingPath has to end with one.
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("caches/floorplan/house_matrix.json");
		// A missing file is no error: mHouseMatrixJson keeps its initial state, and
		// CON_mHouseMatrix tests it with exist () to pick another source.
		if (!Kelo::FileSystemProc::find_file (file)) {
			Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("can't found house_matrix.json"));
			return;
		}
		mHouseMatrixJson = ProcessFrame::read_json_file (file);
	});
}

Implement::CON_mHouseMatrix_mOldMatrix::CON_mHouseMatrix_mOldMatrix (Kelo::SyntaxTree &tree) {
	const CON_mHouseMatrixJson &json = tree.stack (ARGVAR<CON_mHouseMatrixJson>);
	tree.then ([this, &json] () {
		ProcessFrame::log_node ("CON_mHouseMatrix_mOldMatrix");
		mOldMatrix = ConsistencyProc::compute_matrix_with_inverse (read_house_matrix (json.mHouseMatrixJson));
	});
}

Implement::CON_mHouseMatrix_mNewMatrix::CON_mHouseMatrix_mNewMatrix (Kelo::SyntaxTree &tree) {
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &rotation = tree.stack (ARGVAR<CON_mHouseVPMatrix>).mHouseVPMatrix;
	tree.then ([this, &panorama, &rotation] () {
		ProcessFrame::log_node ("CON_mHouseMatrix_mNewMatrix");
		// compose_house_matrix needs the rotation and its inverse as a pair, so mNewMatrix holds
		// that pair for a moment before the finished matrix replaces it.
		mNewMatrix = ConsistencyProc::compute_matrix_with_inverse (rotation[0]);
		// the matrix as its file will hold it, so that a later run that reads
		// the file publishes the same poses
		JsonComposer json (4096);
		write_house_matrix (json, compose_house_matrix (mNewMatrix, panorama));
		mNewMatrix = ConsistencyProc::compute_matrix_with_inverse (read_house_matrix (Kelo::JsonParser (json.text ())));
	});
}

Implement::CON_mHouseMatrix::CON_mHouseMatrix (Kelo::SyntaxTree &tree) {
	// The two sources are declared as possible nodes, and one is requested inside the callback
	// once the document and the main devices are known. This keeps read_house_matrix from being
	// given a document that was not found.
	tree.maybe (ARGVAR<CON_mHouseMatrix_mOldMatrix>);
	tree.maybe (ARGVAR<CON_mHouseMatrix_mNewMatrix>);
	const CON_mHouseMatrixJson &json = tree.stack (ARGVAR<CON_mHouseMatrixJson>);
	const auto &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>).mPanoramaMainDevice;
	tree.once ([this, &tree, &json, &main] () {
		ProcessFrame::log_node ("CON_mHouseMatrix");
		if (json.mHouseMatrixJson.exist ()) {
			const auto &old_matrix = tree.stack (ARGVAR<CON_mHouseMatrix_mOldMatrix>).mOldMatrix;
			tree.then ([this, &old_matrix] () {
				mHouseMatrix = old_matrix;
				// The flag tells ACT_mHouseMatrixJson whether to write the file. A stored matrix
				// takes precedence and is not written again, so it stays as it was found.
				mHouseMatrixEnable = false;
			});
		} else if (main.length () > 0) {
			const auto &new_matrix = tree.stack (ARGVAR<CON_mHouseMatrix_mNewMatrix>).mNewMatrix;
			tree.then ([this, &new_matrix] () {
				mHouseMatrix = new_matrix;
				mHouseMatrixEnable = true;
			});
		} else {
			// Without main panoramas the scan frame serves as the house frame. The identity is not
			// saved, so a later run without the file makes the choice afresh.
			mHouseMatrix = ConsistencyProc::compute_matrix_with_inverse (Kelo::Matrix<double>::make_identity ());
			mHouseMatrixEnable = false;
		}
	});
}

Implement::ACT_mHouseMatrixJson::ACT_mHouseMatrixJson (Kelo::SyntaxTree &tree) {
	tree.maybe (ARGVAR<ACT_mHouseMatrixJson_mEnable>);
	const bool &enable = tree.stack (ARGVAR<CON_mHouseMatrix>).mHouseMatrixEnable;
	tree.once ([&tree, &enable] () {
		ProcessFrame::log_node ("ACT_mHouseMatrixJson");
		if (!enable)
			return;
		tree.stack (ARGVAR<ACT_mHouseMatrixJson_mEnable>);
		tree.play ();
	});
}

Implement::ACT_mHouseMatrixJson_mEnable::ACT_mHouseMatrixJson_mEnable (Kelo::SyntaxTree &tree) {
	const auto &house = tree.stack (ARGVAR<CON_mHouseMatrix>).mHouseMatrix;
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	tree.then ([&house, &path, &setting] () {
		ProcessFrame::log_node ("ACT_mHouseMatrixJson_mEnable");
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("caches/floorplan/house_matrix.json");
		JsonComposer json (file, setting.mFileWriterBufferSize);
		write_house_matrix (json, house[0]);
		Kelo::FileSystemProc::save_file (file, json.text ());
	});
}

} // namespace Ardan
