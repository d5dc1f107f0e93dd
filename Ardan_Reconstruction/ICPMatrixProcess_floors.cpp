// The house alignment's small documents: the upload list and the floors
// named in caches/floor_group.json.

#include "ICPMatrixProcess.hpp"
#include "JsonComposer.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using TEXT = Kelo::String<unsigned char, ARGC<-2>>;

Implement::ACT_mUploadPart8Json::ACT_mUploadPart8Json (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	tree.then ([&path, &setting] () {
		ProcessFrame::log_node ("ACT_mUploadPart8Json");
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("caches/upload.part8.json");
		// The path goes to the composer and again to save_file below; the file is saved only once
		// the whole text is composed.
		JsonComposer json (file, setting.mFileWriterBufferSize);
		json.open ('{');
		json.key ("upload"_u8);
		json.open ('[');
		// The list is fixed: each name becomes one object with clazz 1, whether or not the file
		// exists at this point.
		for (const auto &i : {"vision.txt"_u8, "floorplan_cad.json"_u8}) {
			json.item ();
			json.open ('{');
			json.member ("file"_u8, i);
			json.member ("clazz"_u8, __int64 (1));
			json.close ('}');
		}
		json.close (']');
		json.close_inline ('}');
		Kelo::FileSystemProc::save_file (file, json.text ());
	});
}

Implement::CON_mFloorGroupJson::CON_mFloorGroupJson (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	tree.then ([this, &path] () {
		ProcessFrame::log_node ("CON_mFloorGroupJson");
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("caches/floor_group.json");
		// A missing file is allowed: the node warns and leaves the document as it was constructed,
		// and CON_mFloorGroupFix still looks up its list in it.
		if (!Kelo::FileSystemProc::find_file (file)) {
			Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("no floor_group.json found"));
			return;
		}
		mFloorGroupJson = ProcessFrame::read_json_file (file);
	});
}

Implement::CON_mFloorGroupFix::CON_mFloorGroupFix (Kelo::SyntaxTree &tree) {
	const CON_mFloorGroupJson &json = tree.stack (ARGVAR<CON_mFloorGroupJson>);
	// The lookup uses the subgroup set of the first panorama list, also when the vision document
	// is version 2.
	const auto &subgroups = tree.stack (ARGVAR<CON_mPanoramaXGroupSet>).mPanoramaSubgroupSet;
	tree.then ([this, &json, &subgroups] () {
		ProcessFrame::log_node ("CON_mFloorGroupFix");
		const auto entries = json.mFloorGroupJson.child ("floor_group"_u8).child_array ();
		// Room for every entry; the list ends up shorter when entries are skipped.
		mFloorGroupFix = Kelo::ArrayList<NDS_mFloorGroupFix, ARGC<-2>> (entries.length ());
		for (__int64 i = 0; i < entries.length (); i++) {
			const __int64 subgroup = entries[i].child ("subgroup"_u8).value (__int64 (0));
			const __int64 &r2x = subgroup;
			// A negative number stops the run, whereas an unknown one is merely skipped below.
			dynamic_assert (r2x >= 0);
			// Turns the document's subgroup number into its index in the set. If the set holds 5
			// at index 0 and 8 at index 1, an entry for 8 is stored as 1.
			const __int64 subgroup_index = subgroups.find (subgroup);
			// No panorama belongs to this subgroup, so the floor is left out without a message.
			if (subgroup_index == Kelo::VAR_NONE)
				continue;
			NDS_mFloorGroupFix floor;
			floor.mSubgroupIndex = subgroup_index;
			floor.mFloorName = entries[i].child ("name"_u8).value (TEXT ());
			mFloorGroupFix.add (std::move (floor));
		}
	});
}

Implement::ACT_mFloorGroupFixJson::ACT_mFloorGroupFixJson (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &floors = tree.stack (ARGVAR<CON_mFloorGroupFix>).mFloorGroupFix;
	tree.then ([&path, &setting, &floors] () {
		ProcessFrame::log_node ("ACT_mFloorGroupFixJson");
		const Kelo::String<char> file = path.mWorkingPath + Kelo::String<char> ("caches/floor_group_fix.json");
		JsonComposer json (file, setting.mFileWriterBufferSize);
		json.open ('{');
		json.key ("floor_group"_u8);
		json.open ('[');
		for (__int64 i = 0; i < floors.length (); i++) {
			json.item ();
			json.open ('{');
			// The id counts the kept floors, not the entries read: if the second of three was
			// skipped, the third gets id 1.
			json.member ("id"_u8, i);
			// Written as the index within the set, not as the number found in floor_group.json, so
			// readers of the two files must not mix them.
			json.member ("subgroup"_u8, floors[i].mSubgroupIndex);
			json.member ("name"_u8, floors[i].mFloorName);
			json.close ('}');
		}
		json.close (']');
		json.close ('}');
		Kelo::FileSystemProc::save_file (file, json.text ());
	});
}

} // namespace Ardan
