// The panorama list of the house alignment: caches/vision.json, its version,
// the view identifiers of each set and one record per sweep entry.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"

#include <string>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using namespace Kelo::Literals;
using TEXT = Kelo::String<unsigned char, ARGC<-2>>;

namespace {

// A first set of no entry: the document names no panorama of the main device.
constexpr const char *VISION_FILE = "caches/vision.json";
constexpr const char *NO_MAIN_PANORAMA = "it holds no panorama of the main device (\"sweepLocations\" is missing, not an array or empty)";

// The entries of a root member; none when the root is not an object or the
// member is not an array.
Kelo::Array<Kelo::JsonParser, ARGC<-2>> sweep_entries (const Kelo::JsonParser &root, const Kelo::Plain<unsigned char> &member) {
	return root.child (member).child_array ();
}

// Each record's visibility is as wide as its set, so a set of n entries
// holds n * n bits: no more entries than the colouring takes (its panorama
// indices are 16 bits), 512 MiB of bits at most.
void check_panorama_count (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &entries) {
	const bool r3x = entries.length () <= 65536;
	dynamic_assert_about ("caches/vision.json holds " + std::to_string (entries.length ()) + " panoramas in a set, at most 65536 are taken", r3x);
}

void fill_view_devices (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &entries, Kelo::Set<TEXT, ARGC<-2>> &devices) {
	devices = Kelo::Set<TEXT, ARGC<-2>> ();
	for (__int64 i = 0; i < entries.length (); i++) {
		const TEXT device = entries[i].child ("id_view"_u8).value (TEXT ());
		const TEXT &r2x = device;
		// clang-format off
		dynamic_assert (!r2x.empty());
		// clang-format on
		devices.add (device, i);
	}
}

// The record of entry i, except the visibility, which needs every device.
void read_panorama (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &entries, const __int64 &i, const Kelo::Set<TEXT, ARGC<-2>> &devices, Implement::NDS_mPanorama &panorama) {
	const Kelo::JsonParser &entry = entries[i];
	const Kelo::Matrix<double> pose = GeometryProc::pose_to_matrix (Implement::CON_mPanorama_read_pose (entries, i));
	panorama.mPose = ConsistencyProc::compute_matrix_with_inverse (pose);
	panorama.mPosition = pose * Kelo::Vector<double> (0, 0, 0, 1);
	const __int64 group = entry.child ("group"_u8).value (__int64 (0));
	const __int64 subgroup = entry.child ("subgroup"_u8).value (__int64 (0));
	const __int64 &r6x = group;
	const __int64 &r7x = subgroup;
	dynamic_assert (r6x >= 0);
	dynamic_assert (r7x >= 0);
	panorama.mGroup = group;
	panorama.mSubgroup = subgroup;
	const TEXT device = entry.child ("id_view"_u8).value (TEXT ());
	const TEXT &r8x = device;
	// clang-format off
	dynamic_assert (!r8x.empty());
	// clang-format on
	const bool r9x = entry.child ("is_main_view"_u8).value (true);
	dynamic_assert (r9x);
	panorama.mDevice = devices.map (device);
	panorama.mSubdevice = 0;
	panorama.mRoom = entry.child ("id_room"_u8).value (__int64 (0));
	const Kelo::JsonParser gga = entry.child ("ggaLocation"_u8);
	panorama.mGgaStatusIndicator = gga.child ("StatusIndicator"_u8).value (__int64 (0));
	panorama.mGgaSatellitesCount = gga.child ("satellitesCount"_u8).value (__int64 (0));
	panorama.mGgaLat = gga.child ("lat"_u8).value (TEXT ());
	panorama.mGgaLon = gga.child ("lon"_u8).value (TEXT ());
	panorama.mGgaAlt = gga.child ("alt"_u8).value (TEXT ());
}

// Every panorama takes the group and subgroup of the first entry of its
// view, then the devices its "visibles" name.
void fix_groups_and_visibility (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &entries, const Kelo::Set<TEXT, ARGC<-2>> &devices, Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &panorama) {
	Kelo::Singleton<Kelo::ConsoleService>::instance ().debug (Kelo::Plain<char> ("fixing panorama group"));
	Kelo::Set<__int64, ARGC<-2>> first_of_device;
	for (__int64 i = 0; i < panorama.length (); i++)
		first_of_device.add (panorama[i].mDevice, i);
	for (__int64 i = 0; i < panorama.length (); i++) {
		const Implement::NDS_mPanorama &first = panorama[first_of_device.map (panorama[i].mDevice)];
		panorama[i].mGroup = first.mGroup;
		panorama[i].mSubgroup = first.mSubgroup;
	}
	for (__int64 i = 0; i < panorama.length (); i++) {
		panorama[i].mVisibles = Kelo::BitSet<ARGC<-2>> (panorama.length ());
		const auto visibles = entries[i].child ("visibles"_u8).child_array ();
		ConsistencyProc::compute_read_array_from_json (visibles, devices, panorama[i].mVisibles);
	}
}

} // namespace

Kelo::Array<double, ARGC<7>> Implement::CON_mPanorama_read_pose (const Kelo::Array<Kelo::JsonParser, ARGC<-2>> &array, const __int64 &index) {
	const Kelo::JsonParser pose = array[index].child ("pose"_u8);
	const Kelo::JsonParser rotation = pose.child ("rotation"_u8);
	const Kelo::JsonParser translation = pose.child ("translation"_u8);
	Kelo::Array<double, ARGC<7>> ret;
	ret[0] = rotation.child ("x"_u8).value (0.0);
	ret[1] = rotation.child ("y"_u8).value (0.0);
	ret[2] = rotation.child ("z"_u8).value (0.0);
	ret[3] = rotation.child ("w"_u8).value (0.0);
	ret[4] = translation.child ("x"_u8).value (0.0);
	ret[5] = translation.child ("y"_u8).value (0.0);
	ret[6] = translation.child ("z"_u8).value (0.0);
	return ret;
}

bool Implement::is_version_2 (const Kelo::String<char, ARGC<-2>> &version) {
	return version == Kelo::String<char, ARGC<-2>> ("2.0");
}

Implement::CON_mVisionJson::CON_mVisionJson (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	tree.then ([this, &path] () {
		ProcessFrame::log_node ("CON_mVisionJson");
		mVisionJson = ProcessFrame::read_json_file (path.mWorkingPath + Kelo::String<char> ("caches/vision.json"));
	});
}

Implement::CON_mVisionVersion::CON_mVisionVersion (Kelo::SyntaxTree &tree) {
	const CON_mVisionJson &vision = tree.stack (ARGVAR<CON_mVisionJson>);
	tree.then ([this, &vision] () {
		ProcessFrame::log_node ("CON_mVisionVersion");
		mVisionVersion = vision.mVisionJson.child ("version"_u8).value (Kelo::String<char, ARGC<-2>> ());
	});
}

Implement::CON_mPanoramaViewDeviceSet::CON_mPanoramaViewDeviceSet (Kelo::SyntaxTree &tree) {
	const CON_mVisionJson &vision = tree.stack (ARGVAR<CON_mVisionJson>);
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	tree.then ([this, &vision, &version] () {
		ProcessFrame::log_node ("CON_mPanoramaViewDeviceSet");
		const auto entries = sweep_entries (vision.mVisionJson, "sweepLocations"_u8);
		const auto &r1x = entries;
		// clang-format off
		dynamic_assert_file (VISION_FILE, NO_MAIN_PANORAMA, r1x.length() > 0);
		// clang-format on
		fill_view_devices (entries, mPanoramaViewDeviceSet);
		if (!is_version_2 (version.mVisionVersion))
			return;
		ProcessFrame::log_node ("CON_mPanoramaViewDeviceSet2");
		fill_view_devices (sweep_entries (vision.mVisionJson, "sweepLocations2"_u8), mPanoramaViewDeviceSet2);
	});
}

Implement::CON_mPanorama::CON_mPanorama (Kelo::SyntaxTree &tree) {
	const CON_mVisionJson &vision = tree.stack (ARGVAR<CON_mVisionJson>);
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const auto &devices = tree.stack (ARGVAR<CON_mPanoramaViewDeviceSet>).mPanoramaViewDeviceSet;
	const auto &devices2 = tree.stack (ARGVAR<CON_mPanoramaViewDeviceSet>).mPanoramaViewDeviceSet2;
	tree.then ([this, &vision, &version, &devices, &devices2] () {
		ProcessFrame::log_node ("CON_mPanorama");
		const auto entries = sweep_entries (vision.mVisionJson, "sweepLocations"_u8);
		const auto &r1x = entries;
		// clang-format off
		dynamic_assert_file (VISION_FILE, NO_MAIN_PANORAMA, r1x.length() > 0);
		// clang-format on
		check_panorama_count (entries);
		mPanorama = Kelo::Array<NDS_mPanorama, ARGC<-2>> (entries.length ());
		for (__int64 i = 0; i < entries.length (); i++) {
			mPanorama[i].mName = entries[i].child ("uuid"_u8).value (Kelo::String<char, ARGC<-2>> ());
			// clang-format off
			dynamic_assert (!mPanorama[i].mName.empty());
			// clang-format on
			// the name becomes one component of the image paths
			dynamic_assert (Kelo::FileSystemProc::plain_name (mPanorama[i].mName));
			read_panorama (entries, i, devices, mPanorama[i]);
		}
		fix_groups_and_visibility (entries, devices, mPanorama);
		if (!is_version_2 (version.mVisionVersion))
			return;
		ProcessFrame::log_node ("CON_mPanorama2");
		const auto entries2 = sweep_entries (vision.mVisionJson, "sweepLocations2"_u8);
		check_panorama_count (entries2);
		mPanorama2 = Kelo::Array<NDS_mPanorama, ARGC<-2>> (entries2.length ());
		for (__int64 i = 0; i < entries2.length (); i++) {
			mPanorama2[i].mName = entries2[i].child ("uuid"_u8).value (Kelo::String<char, ARGC<-2>> ());
			// clang-format off
			dynamic_assert (!mPanorama2[i].mName.empty());
			// clang-format on
			// the name becomes one component of the image paths
			dynamic_assert (Kelo::FileSystemProc::plain_name (mPanorama2[i].mName));
			read_panorama (entries2, i, devices2, mPanorama2[i]);
		}
		fix_groups_and_visibility (entries2, devices2, mPanorama2);
	});
}

} // namespace Ardan
