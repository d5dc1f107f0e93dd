/*
 * Loads project.json into the record's fields with a fallback for each missing member, marks the
 * state as unfinished, and later composes the whole file anew from those fields.
 */
#include "ProjectRecord.hpp"

#include "JsonComposer.hpp"

#include "kelo_filesystem.hpp"
#include "kelo_serialization.hpp"
#include "kelo_stream.hpp"

namespace Ardan {

using Kelo::ARGC;
using TEXT = ProjectRecord::TEXT;

void ProjectRecord::read (const Kelo::String<char> &working_path, const double &progress) {
	const Kelo::String<char> file = working_path + Kelo::String<char> ("project.json");
	Kelo::JsonParser document;
	// Only an absent file is tolerated: document then has no node and each field below gets an
	// empty text or 0. A file that exists but does not parse still fails.
	if (Kelo::FileSystemProc::find_file (file))
		document = Kelo::FileSystemProc::on_file (file, [&] () { return Kelo::JsonParser (Kelo::FileSystemProc::load_file (file)); });
	mProtocol = document.child ("protocol"_u8).value (TEXT ());
	mVersion = document.child ("version"_u8).value (TEXT ());
	mDescription = document.child ("description"_u8).value (TEXT ());
	mCategory = document.child ("category"_u8).value (TEXT ());
	mUuid = document.child ("uuid"_u8).value (TEXT ());
	mSceneNum = document.child ("sceneNum"_u8).value (TEXT ());
	mDataSource = document.child ("dataSource"_u8).value (TEXT ());
	mCreateTime = document.child ("create_time"_u8).value (__int64 (0));
	mCreateTimeText = document.child ("create_time_s"_u8).value (TEXT ());
	const Kelo::JsonParser state = document.child ("state"_u8);
	// The stored done, crashed and progress values are not read, so an earlier run's result cannot
	// carry over into this one.
	mDone = false;
	mCrashed = true;
	mExpectTime = state.child ("expect_time"_u8).value (__int64 (0));
	mExpectTimeText = state.child ("expect_time_s"_u8).value (TEXT ());
	mProgress = progress;
}

// The file is rewritten whole, so a member survives a read and save only if both methods handle
// it.
void ProjectRecord::save (const Kelo::String<char> &working_path, const __int64 &buffer_size) const {
	const Kelo::String<char> file = working_path + Kelo::String<char> ("project.json");
	JsonComposer json (file, buffer_size);
	json.open ('{');
	json.member ("protocol"_u8, mProtocol);
	json.member ("version"_u8, mVersion);
	json.member ("uuid"_u8, mUuid);
	json.member ("sceneNum"_u8, mSceneNum);
	json.member ("dataSource"_u8, mDataSource);
	json.member ("create_time"_u8, mCreateTime);
	json.member ("create_time_s"_u8, mCreateTimeText);
	json.key ("state"_u8);
	json.open ('{');
	json.member ("done"_u8, mDone);
	json.member ("crashed"_u8, mCrashed);
	json.member ("expect_time"_u8, mExpectTime);
	json.member ("expect_time_s"_u8, mExpectTimeText);
	json.member ("progress"_u8, mProgress);
	json.close ('}');
	json.close ('}');
	// Saving comes after the complete text is composed, so a failure while composing, such as a
	// buffer too small, never reaches this write.
	Kelo::FileSystemProc::save_file (file, json.text ());
}

} // namespace Ardan
