// What the house alignment publishes: the pose lists (vision.txt, skybox.json,
// panorama.json), the rescaled images, the visibility OBJ files and the floor
// plan.

#include "ConsistencyProc.hpp"
#include "GeometryProc.hpp"
#include "ICPMatrixProcess.hpp"
#include "ImageProc.hpp"
#include "JsonComposer.hpp"
#include "kelo_thread.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using TEXT = Kelo::String<unsigned char, ARGC<-2>>;

namespace {

// One entry of "sweepLocations"; lists holds the "visibles" arrays in turn,
// each the panorama's visible set mapped through number (-1 for none), or
// written unchanged when number is empty.
void write_entry (JsonComposer &json, const __int64 &id, const Implement::NDS_mPanorama &panorama, const Implement::NDS_mPanoramaPos &pos, const Kelo::Vector<double> &puck, const Kelo::Set<__int64, ARGC<-2>> *number, const __int64 &lists) {
	// The pose array holds the rotation as a quaternion x, y, z, w in elements 0 to 3 and the
	// translation in 4 to 6.
	const Kelo::Array<double, ARGC<7>> pose = GeometryProc::matrix_to_pose (pos.mAlignedPose[0]);
	json.item ();
	json.open ('{');
	json.member ("id"_u8, id);
	json.member ("uuid"_u8, TEXT (Kelo::StringProc::cvt_as_u8s (panorama.mName)));
	json.key ("pose"_u8);
	json.open ('{');
	json.key ("rotation"_u8);
	json.open ('{');
	json.member ("x"_u8, pose[0]);
	json.member ("y"_u8, pose[1]);
	json.member ("z"_u8, pose[2]);
	json.member ("w"_u8, pose[3]);
	json.close ('}');
	json.key ("translation"_u8);
	json.open ('{');
	json.member ("x"_u8, pose[4]);
	json.member ("y"_u8, pose[5]);
	json.member ("z"_u8, pose[6]);
	json.close ('}');
	json.close ('}');
	json.key ("puck"_u8);
	json.open ('{');
	json.member ("x"_u8, puck[0]);
	json.member ("y"_u8, puck[1]);
	json.member ("z"_u8, puck[2]);
	json.close ('}');
	json.member ("group"_u8, pos.mGroupIndex);
	json.member ("subgroup"_u8, pos.mSubgroupIndex);
	json.member ("device"_u8, panorama.mDevice);
	json.member ("subdevice"_u8, panorama.mSubdevice);
	json.member ("room"_u8, panorama.mRoom);
	json.key ("ggaLocation"_u8);
	json.open ('{');
	json.member ("StatusIndicator"_u8, panorama.mGgaStatusIndicator);
	json.member ("satellitesCount"_u8, panorama.mGgaSatellitesCount);
	json.member ("lat"_u8, panorama.mGgaLat);
	json.member ("lon"_u8, panorama.mGgaLon);
	json.member ("alt"_u8, panorama.mGgaAlt);
	json.close ('}');
	// The table bounds lists: a caller may ask for at most three arrays. vision.txt asks for all
	// three, which then have the same content under different keys, while the other lists ask for
	// the first.
	static constexpr Kelo::Plain<unsigned char> kLists[3] = {"visibles"_u8, "visibles2"_u8, "visibles3"_u8};
	const auto visibles = panorama.mVisibles.range ();
	for (__int64 k = 0; k < lists; k++) {
		json.key (kLists[k]);
		json.raw ('[');
		for (__int64 j = 0; j < visibles.length (); j++) {
			if (j > 0)
				json.raw (',');
			// With a number set the indices must match the ids of a renumbered list; without one
			// the ids are the panorama indices themselves and can be written directly.
			json.value (number == nullptr ? visibles[j] : number->map (visibles[j]));
		}
		json.raw (']');
	}
	json.close ('}');
}

// skybox.json and panorama.json: every panorama of a set, its own index as "id".
void pose_list (JsonComposer &ret, const Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &panorama, const Kelo::Array<Implement::NDS_mPanoramaPos, ARGC<-2>> &pos, const Kelo::Array<Kelo::Vector<double>, ARGC<-2>> *puck) {
	ret.open ('{');
	ret.key ("sweepLocations"_u8);
	ret.open ('[');
	for (__int64 i = 0; i < panorama.length (); i++) {
		Kelo::Vector<double> entry_puck;
		if (puck != nullptr) {
			entry_puck = (*puck)[i];
		} else {
			// a fixed 1.5 under the camera
			const Kelo::Array<double, ARGC<7>> pose = GeometryProc::matrix_to_pose (pos[i].mAlignedPose[0]);
			// A camera at height 1.7 gets its puck at 0.2. This constant is independent of
			// mPanoramaPuckShaftDefault.
			entry_puck = Kelo::Vector<double> (pose[4], pose[5], pose[6] - 1.5, 1);
		}
		write_entry (ret, i, panorama[i], pos[i], entry_puck, nullptr, 1);
	}
	ret.close (']');
	ret.close ('}');
}

void write_visibles_obj (const Kelo::String<char> &file, const __int64 &size, const Kelo::Array<Implement::NDS_mPanorama, ARGC<-2>> &panorama, const Kelo::Array<Implement::NDS_mPanoramaPos, ARGC<-2>> *pos, const Implement::CON_mVisiblesObjColor &color) {
	// Writes the panoramas as coloured points and their visibility as line segments. A null pos
	// selects the positions before alignment, otherwise the aligned ones are used, so the same
	// routine serves both OBJ files.
	Kelo::TextWriter<unsigned char> writer = ProcessFrame::text_writer (file, size);
	writer.write (ARGVAR<Kelo::ARGVP<ARGC<3>>>);
	const __int64 n = panorama.length ();
	Kelo::Array<__int64, ARGC<-2>> order (n);
	for (__int64 i = 0; i < n; i++)
		order[i] = i;
	// OBJ files count vertices from 1, hence the 1 passed here. The numbers are those of the full
	// list, so they fit the "v" lines as long as no vertex is left out.
	const auto numbers = ConsistencyProc::compute_inverse_index (order, n, 1);
	const float scale = float (1) / float (255);
	for (const __int64 &i : order) {
		// CON_mVisiblesObjColor assigns a colour to each index from 0 to n - 1, so with its result
		// no panorama is skipped here. A colour set with gaps would shift the vertex numbers used
		// by the "l" lines.
		const __int64 color_index = color.mVisiblesObjColorIndex.map (i);
		if (color_index == Kelo::VAR_NONE)
			continue;
		const Kelo::Vector<double> &position = pos == nullptr ? panorama[i].mPosition : (*pos)[i].mAlignedPosition;
		const auto &rgb = color.mVisiblesObjColor[color_index];
		writer.write ("v "_u8);
		for (__int64 k = 0; k < 3; k++) {
			writer.write (position[k]);
			writer.write ((unsigned char) (' '));
		}
		// The colour follows the coordinates on the same line, channel 2 first and channel 0 last,
		// each scaled from a byte to the range 0 to 1. A byte of 51 becomes 0.2.
		for (__int64 k = 2; k >= 0; k--) {
			writer.write (float (rgb[k]) * scale);
			writer.write ((unsigned char) (' '));
		}
		writer.write (__int64 (1));
		writer.write (ARGVAR<Kelo::ARGVP<ARGC<3>>>);
	}
	writer.write (ARGVAR<Kelo::ARGVP<ARGC<3>>>);
	for (const __int64 &i : order) {
		// Each visible set is written as it stands, so two panoramas that see each other yield two
		// segments, one in each direction.
		for (const __int64 &j : panorama[i].mVisibles.range ()) {
			writer.write ("l "_u8);
			writer.write (numbers[i]);
			writer.write ((unsigned char) (' '));
			writer.write (numbers[j]);
			writer.write (ARGVAR<Kelo::ARGVP<ARGC<3>>>);
		}
	}
	Kelo::FileSystemProc::save_file (file, writer.raw ());
}

// The floor's default outline, label and band.
void write_floor (JsonComposer &json, const __int64 &id, const Implement::NDS_mFloorGroupFix &floor) {
	// The caller opens the object before this call and closes it afterwards, because it still has
	// to add "cadInfo" with the height band.
	json.member ("id"_u8, id);
	json.member ("subgroup"_u8, floor.mSubgroupIndex);
	json.member ("name"_u8, floor.mFloorName);
	// The outline is a square of 8 by 8 around the house origin, its corners in counter-clockwise
	// order. The segments below refer to these corner ids, 0 to 1, 1 to 2, 2 to 3 and 3 back to 0,
	// so the two lists must be changed together.
	json.key ("vertex-xy"_u8);
	json.open ('[');
	for (const auto &i : {R"({"id": 0, "x": 4.0, "y": -4.0})"_u8, R"({"id": 1, "x": 4.0, "y": 4.0})"_u8, R"({"id": 2, "x": -4.0, "y": 4.0})"_u8, R"({"id": 3, "x": -4.0, "y": -4.0})"_u8}) {
		json.item ();
		json.raw (i);
	}
	json.close (']');
	json.key ("segment"_u8);
	json.open ('[');
	for (const auto &i : {R"({"id": 0, "a": 0, "b": 1, "border": true, "exterior": false})"_u8, R"({"id": 1, "a": 1, "b": 2, "border": true, "exterior": false})"_u8, R"({"id": 2, "a": 2, "b": 3, "border": true, "exterior": false})"_u8, R"({"id": 3, "a": 3, "b": 0, "border": true, "exterior": false})"_u8}) {
		json.item ();
		json.raw (i);
	}
	json.close (']');
	json.key ("tagging"_u8);
	json.open ('[');
	json.item ();
	json.open ('{');
	// The position is inserted as ready-made text instead of through member, so its place in the
	// object is announced by hand, as for the raw entries above.
	json.item ();
	json.raw (R"("pos":[0.0, 0.0])"_u8);
	json.member ("title"_u8, TEXT ());
	json.member ("content"_u8, TEXT ());
	json.member ("showTitle"_u8, true);
	json.member ("showContent"_u8, true);
	json.close ('}');
	json.close (']');
}

} // namespace

// Makes link a second name for existing, or failing that a file with the same content. existing
// must already be saved, and data must be the bytes it was saved from, since they are what the
// fallback writes.
void Implement::link_or_copy (const Kelo::String<char> &link, const Kelo::String<char> &existing, const Kelo::Buffer<unsigned char, ARGC<-4>> &data) {
	// A hard link cannot be created over a name that exists, so what an earlier run left behind
	// has to go first.
	Kelo::FileSystemProc::erase_file (link);
	Kelo::FileSystemProc::link_file (link, existing);
	// Success is judged by whether both names now lead to the same file, which also covers a link
	// call that fails quietly.
	if (Kelo::FileSystemProc::identical_file (link, existing))
		return;
	// a file system without hard links gets a copy
	Kelo::FileSystemProc::save_file (link, data);
}

Implement::ACT_mWebVisionJson::ACT_mWebVisionJson (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const CON_mPanoramaMainDevice &main = tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	tree.stack (ARGVAR<CON_mPanoramaMainDevice>);
	const CON_mPanorama &panorama = tree.stack (ARGVAR<CON_mPanorama>);
	tree.stack (ARGVAR<CON_mPanorama>);
	const CON_mPanoramaPos &pos = tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.stack (ARGVAR<CON_mPanoramaPos>);
	const CON_mPanoramaPuck &puck = tree.stack (ARGVAR<CON_mPanoramaPuck>);
	tree.stack (ARGVAR<CON_mPanoramaPuck>);
	tree.then ([&setting, &path, &version, &main, &panorama, &pos, &puck] () {
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("ACT_mWebVisionJson2") : Kelo::Plain<char> ("ACT_mWebVisionJson"));
		// Version 2 swaps all four inputs together. They are indexed by the same panorama index,
		// so mixing the sets would pair a record with another panorama's pose or puck.
		const auto &main_device = version_2 ? main.mPanoramaMainDevice2 : main.mPanoramaMainDevice;
		const auto &records = version_2 ? panorama.mPanorama2 : panorama.mPanorama;
		const auto &poses = version_2 ? pos.mPanoramaPos2 : pos.mPanoramaPos;
		const auto &pucks = version_2 ? puck.mPanoramaPuck2 : puck.mPanoramaPuck;
		const Kelo::String<char> vision_file = path.mWorkingPath + Kelo::String<char> ("results/vision.txt");
		JsonComposer json (vision_file, setting.mFileWriterBufferSize);
		const auto main_indices = main_device.range ();
		// Main panoramas are renumbered without gaps. If the main indices come as 0, 2, 5, they
		// get the ids 0, 1, 2; a visible set of 2 and 3 is then written as 1, -1, because panorama
		// 3 is not in the list.
		Kelo::Set<__int64, ARGC<-2>> number (main_indices.length ());
		for (__int64 k = 0; k < main_indices.length (); k++)
			number.add (main_indices[k], k);
		json.open ('{');
		json.key ("sweepLocations"_u8);
		json.open ('[');
		// i addresses the full arrays, while the id written is its number in the shortened list.
		// Passing number on keeps the visible lists in step with these ids.
		for (const __int64 &i : main_indices)
			write_entry (json, number.map (i), records[i], poses[i], pucks[i], &number, 3);
		json.close (']');
		json.close ('}');
		Kelo::FileSystemProc::save_file (vision_file, json.text ());
		// This has to follow the save, since the link needs an existing file. The same text is
		// handed over in case a copy is required.
		link_or_copy (path.mWorkingPath + Kelo::String<char> ("results/laserData/vision.txt"), vision_file, json.text ());
	});
}

Implement::ACT_mSkyboxJson::ACT_mSkyboxJson (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mPanorama &panorama = tree.stack (ARGVAR<CON_mPanorama>);
	tree.stack (ARGVAR<CON_mPanorama>);
	const CON_mPanoramaPos &pos = tree.stack (ARGVAR<CON_mPanoramaPos>);
	tree.stack (ARGVAR<CON_mPanoramaPos>);
	const CON_mPanoramaPuck &puck = tree.stack (ARGVAR<CON_mPanoramaPuck>);
	tree.stack (ARGVAR<CON_mPanoramaPuck>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	tree.then ([&version, &path, &panorama, &pos, &puck, &setting] () {
		const bool version_2 = is_version_2 (version.mVisionVersion);
		ProcessFrame::log_node (version_2 ? Kelo::Plain<char> ("ACT_mSkyboxJson2") : Kelo::Plain<char> ("ACT_mSkyboxJson"));
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("caches/skybox.json");
		JsonComposer json (file, setting.mFileWriterBufferSize);
		// Unlike vision.txt this list takes in all panoramas of the active set, not just the main
		// ones, so no renumbering is needed.
		pose_list (json, version_2 ? panorama.mPanorama2 : panorama.mPanorama, version_2 ? pos.mPanoramaPos2 : pos.mPanoramaPos, version_2 ? &puck.mPanoramaPuck2 : &puck.mPanoramaPuck);
		Kelo::FileSystemProc::save_file (file, json.text ());
	});
}

Implement::ACT_mPanoramaJson::ACT_mPanoramaJson (Kelo::SyntaxTree &tree) {
	const CON_mVisionVersion &version = tree.stack (ARGVAR<CON_mVisionVersion>);
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	// This list is made from the first panorama set whatever the version, and so are its poses.
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &pos = tree.stack (ARGVAR<CON_mPanoramaPos>).mPanoramaPos;
	const auto &puck = tree.stack (ARGVAR<CON_mPanoramaPuck>).mPanoramaPuck;
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	tree.then ([&version, &path, &panorama, &pos, &puck, &setting] () {
		ProcessFrame::log_node ("ACT_mPanoramaJson");
		const bool version_2 = is_version_2 (version.mVisionVersion);
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("caches/panorama.json");
		JsonComposer json (file, setting.mFileWriterBufferSize);
		// In version 2 CON_mPanoramaPuck fills mPanoramaPuck2 and leaves mPanoramaPuck empty, so
		// there is no puck to index for the first set. The null pointer makes pose_list derive one
		// from the camera height.
		pose_list (json, panorama, pos, version_2 ? nullptr : &puck);
		Kelo::FileSystemProc::save_file (file, json.text ());
	});
}

Implement::ACT_mPanoramaImages::ACT_mPanoramaImages (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	tree.then ([&path, &setting, &panorama] () {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		ProcessFrame::log_node ("ACT_mPanoramaImages");
		// the quality goes to the encoder as it is
		const __int64 quality = setting.mPanoramaImageCompress;
		const __int64 width = setting.mPanoramaImageWidth;
		const __int64 height = setting.mPanoramaImageHeight;
		// every image is made at this size; without panoramas none is
		if (panorama.length () > 0)
			dynamic_assert_about (ProcessFrame::setting_text ("mPanoramaImageWidth", width) + "; " + ProcessFrame::setting_text ("mPanoramaImageHeight", height), image_pixel_count (width, height) <= Kelo::image_pixel_limit ());
		// This comes before the pool starts, so the preparation is over when the first job touches
		// an image.
		Kelo::Private::image_codecs_prepare ();
		const Kelo::WorkThread<__int64> workers;
		// The job captures local variables by reference. They have to stay alive until the pool is
		// joined and stopped, which happens at the end of this same callback.
		ProcessFrame::start_pool (workers, setting.mThreadConcurrency, [&] (const __int64 &i) {
			dynamic_assert (i >= 0 && i < panorama.length ());
			const NDS_mPanorama &record = panorama[i];
			console.debug (Kelo::Plain<char> ("processing image ["), record.mName, Kelo::Plain<char> ("]"));
			const Kelo::String<char> image_file = path.mWorkingPath + Kelo::String<char> ("caches/images/") + record.mName + Kelo::String<char> (".jpg");
			Kelo::Image<Kelo::Array<unsigned char, ARGC<3>>> image;
			// a failure's text is fixed: the log line names the image
			try {
				image.load_data_file (image_file);
			} catch (const Kelo::Exception &) {
				console.error (Kelo::Plain<char> ("can't load image ["), image_file, Kelo::Plain<char> ("]"));
				throw;
			}
			ImageProc::compute_image_rescale (image, width, height);
			// The result goes to a separate folder under the same name, so the source image stays
			// intact and a repeated run starts from it again.
			image.save_data_file (path.mWorkingPath + Kelo::String<char> ("caches/reimages/") + record.mName + Kelo::String<char> (".jpg"), quality);
		});
		Kelo::Array<__int64, ARGC<-2>> indices (panorama.length ());
		for (__int64 i = 0; i < indices.length (); i++)
			indices[i] = i;
		console.debug (Kelo::Plain<char> ("async processing "), indices.length ());
		workers.post_all (indices);
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		// A size below 1 fails each job's resize: a negative one its own
		// check ("cx_ >= 0", "cy_ >= 0", the width's first), 0 the image
		// library's.
		const bool width_blamed = width < 0 || (width == 0 && height >= 0);
		ProcessFrame::blaming_setting (width_blamed ? "mPanoramaImageWidth" : "mPanoramaImageHeight", width_blamed ? width : height, width_blamed || height < 1, [&] () { workers.join (); });
		workers.stop ();
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
	});
}

Implement::CON_mVisiblesObjColor::CON_mVisiblesObjColor (Kelo::SyntaxTree &tree) {
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &pos = tree.stack (ARGVAR<CON_mPanoramaPos>).mPanoramaPos;
	const auto &random = tree.stack (ARGVAR<SUB_mGenerateRandomValue>).mGenerateRandomValue;
	tree.then ([this, &panorama, &pos, &random] () {
		ProcessFrame::log_node ("CON_mVisiblesObjColor");
		const __int64 n = panorama.length ();
		mVisiblesObjColor = Kelo::ArrayList<Kelo::Array<unsigned char, ARGC<3>>, ARGC<-2>> (n);
		mVisiblesObjColorIndex = Kelo::Set<__int64, ARGC<-2>> (n);
		for (__int64 i = 0; i < n; i++) {
			// An index that already has a colour belongs to a group met earlier. Each new group
			// gets one colour, given at once to all its members, panorama i among them.
			if (mVisiblesObjColorIndex.map (i) != Kelo::VAR_NONE)
				continue;
			const __int64 c = mVisiblesObjColor.add ();
			for (__int64 j = 0; j < n; j++)
				if (pos[j].mGroupIndex == pos[i].mGroupIndex)
					mVisiblesObjColorIndex.add (j, c);
			// The remainder keeps each channel below 255. fill_positions sets every group index to
			// 1, so with its poses a single colour serves all panoramas.
			for (__int64 k = 0; k < 3; k++)
				mVisiblesObjColor[c][k] = (unsigned char) (random.invoke () % 255);
		}
	});
}

Implement::ACT_mOldVisiblesObj::ACT_mOldVisiblesObj (Kelo::SyntaxTree &tree) {
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const CON_mVisiblesObjColor &color = tree.stack (ARGVAR<CON_mVisiblesObjColor>);
	tree.stack (ARGVAR<CON_mVisiblesObjColor>);
	tree.then ([&panorama, &path, &setting, &color] () {
		ProcessFrame::log_node ("ACT_mOldVisiblesObj");
		// Null stands for the positions before alignment. The colours are shared with the new OBJ
		// file, so a panorama looks the same in both.
		write_visibles_obj (path.mWorkingPath + Kelo::String<char> ("caches/floorplan/old.visibles.obj"), setting.mFileWriterBufferSize, panorama, nullptr, color);
	});
}

Implement::ACT_mNewVisiblesObj::ACT_mNewVisiblesObj (Kelo::SyntaxTree &tree) {
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &pos = tree.stack (ARGVAR<CON_mPanoramaPos>).mPanoramaPos;
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const CON_mVisiblesObjColor &color = tree.stack (ARGVAR<CON_mVisiblesObjColor>);
	tree.stack (ARGVAR<CON_mVisiblesObjColor>);
	tree.then ([&panorama, &pos, &path, &setting, &color] () {
		ProcessFrame::log_node ("ACT_mNewVisiblesObj");
		write_visibles_obj (path.mWorkingPath + Kelo::String<char> ("caches/floorplan/new.visibles.obj"), setting.mFileWriterBufferSize, panorama, &pos, color);
	});
}

Implement::ACT_mWriteFloorPlanCAD::ACT_mWriteFloorPlanCAD (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &pos = tree.stack (ARGVAR<CON_mPanoramaPos>).mPanoramaPos;
	const auto &floors = tree.stack (ARGVAR<CON_mFloorGroupFix>).mFloorGroupFix;
	tree.then ([&path, &setting, &pos, &floors] () {
		ProcessFrame::log_node ("ACT_mWriteFloorPlanCAD");
		// Pairs of subgroup index and mean camera height. The subgroup travels with the height
		// because sorting loses the position in floors.
		std::vector<std::pair<__int64, double>> floor_heights;
		floor_heights.reserve (std::size_t (floors.length ()));
		for (__int64 i = 0; i < floors.length (); i++) {
			__int64 count = 0;
			double height_sum = 0;
			for (__int64 j = 0; j < pos.length (); j++) {
				if (pos[j].mSubgroupIndex != floors[i].mSubgroupIndex)
					continue;
				count++;
				height_sum += pos[j].mAlignedPosition[2];
			}
			// A floor without panoramas is put at height 0. Dividing by a count of zero would give
			// a NaN, which has no place in an ordering and would break the sort's requirements.
			floor_heights.emplace_back (floors[i].mSubgroupIndex, count == 0 ? 0.0 : height_sum / double (count));
		}
		// Sorting from low to high makes neighbours in the list neighbours in the building, which
		// the bands below depend on. Floors of equal height may come out in either order.
		std::sort (floor_heights.begin (), floor_heights.end (), [] (const auto &a, const auto &b) { return a.second < b.second; });
		// the default is written out in the bands of the lowest and the highest floor
		const double shaft = setting.mPanoramaPuckShaftDefault;
		if (!floor_heights.empty ())
			dynamic_assert_setting ("mPanoramaPuckShaftDefault", shaft, std::isfinite (shaft));
		// the text of both copies, named after the first written
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("results/laserData/floorplan_cad.json");
		JsonComposer json (file, setting.mFileWriterBufferSize);
		json.open ('{');
		json.key ("floors"_u8);
		json.open ('[');
		const __int64 n = __int64 (floor_heights.size ());
		// k is the rank by height and becomes the floor's "id", so 0 is the lowest floor whatever
		// the order in floors.
		for (__int64 k = 0; k < n; k++) {
			const double h = floor_heights[std::size_t (k)].second;
			json.item ();
			json.open ('{');
			// Finds the floor record again by its subgroup index, which therefore has to be unique
			// among the floors.
			for (__int64 i = 0; i < floors.length (); i++)
				if (floors[i].mSubgroupIndex == floor_heights[std::size_t (k)].first)
					write_floor (json, k, floors[i]);
			// Bands meet halfway between neighbouring mean camera heights, and the outer ends
			// extend by shaft. Heights 1.5 and 4.5 with a shaft of 1.4 give 0.1 to 3.0 and 3.0 to
			// 5.9. A single floor is both lowest and highest and gets h - shaft to h + shaft.
			const double z_min = k == 0 ? h - shaft : (h + floor_heights[std::size_t (k - 1)].second) / 2;
			const double z_max = k == n - 1 ? h + shaft : (h + floor_heights[std::size_t (k + 1)].second) / 2;
			json.key ("cadInfo"_u8);
			json.open ('{');
			json.key ("cadBoundingBox"_u8);
			json.open ('{');
			json.member ("z_min"_u8, z_min);
			json.member ("z_max"_u8, z_max);
			json.close ('}');
			json.close ('}');
			json.close ('}');
		}
		json.close (']');
		json.close ('}');
		Kelo::FileSystemProc::save_file (file, json.text ());
		// The second copy is a file of its own, not a link, so changing one leaves the other
		// untouched.
		Kelo::FileSystemProc::save_file (path.mWorkingPath + Kelo::String<char> ("results/floorplan_cad.json"), json.text ());
	});
}

} // namespace Ardan
