#include "ProjectRecord.hpp"

#include "JsonComposer.hpp"

#include "kelo_filesystem.hpp"
#include "kelo_serialization.hpp"
#include "kelo_stream.hpp"

namespace Ardan {

using Kelo::ARGC;
using TEXT = ProjectRecord::TEXT;

void ProjectRecord::read (const Kelo::String<char> &working_path, const double &progress) {
	const Kelo::String<char> r1x = working_path + Kelo::String<char> ("project.json");
	Kelo::JsonParser r2x;
	if (Kelo::FileSystemProc::find_file (r1x))
		r2x = Kelo::JsonParser (Kelo::FileSystemProc::load_file (r1x));
	mProtocol = r2x.child ("protocol"_u8).value (TEXT ());
	mVersion = r2x.child ("version"_u8).value (TEXT ());
	mDescription = r2x.child ("description"_u8).value (TEXT ());
	mCategory = r2x.child ("category"_u8).value (TEXT ());
	mUuid = r2x.child ("uuid"_u8).value (TEXT ());
	mSceneNum = r2x.child ("sceneNum"_u8).value (TEXT ());
	mDataSource = r2x.child ("dataSource"_u8).value (TEXT ());
	mCreateTime = r2x.child ("create_time"_u8).value (__int64 (0));
	mCreateTimeText = r2x.child ("create_time_s"_u8).value (TEXT ());
	const Kelo::JsonParser r3x = r2x.child ("state"_u8);
	mDone = false;
	mCrashed = true;
	mExpectTime = r3x.child ("expect_time"_u8).value (__int64 (0));
	mExpectTimeText = r3x.child ("expect_time_s"_u8).value (TEXT ());
	mProgress = progress;
}

void ProjectRecord::save (const Kelo::String<char> &working_path, const __int64 &buffer_size) const {
	JsonComposer rax (buffer_size);
	rax.open ('{');
	rax.member ("protocol"_u8, mProtocol);
	rax.member ("version"_u8, mVersion);
	rax.member ("uuid"_u8, mUuid);
	rax.member ("sceneNum"_u8, mSceneNum);
	rax.member ("dataSource"_u8, mDataSource);
	rax.member ("create_time"_u8, mCreateTime);
	rax.member ("create_time_s"_u8, mCreateTimeText);
	rax.key ("state"_u8);
	rax.open ('{');
	rax.member ("done"_u8, mDone);
	rax.member ("crashed"_u8, mCrashed);
	rax.member ("expect_time"_u8, mExpectTime);
	rax.member ("expect_time_s"_u8, mExpectTimeText);
	rax.member ("progress"_u8, mProgress);
	rax.close ('}');
	rax.close ('}');
	Kelo::FileSystemProc::save_file (working_path + Kelo::String<char> ("project.json"), rax.text ());
}

} // namespace Ardan
