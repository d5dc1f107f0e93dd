#pragma once

// project.json: the scan project's record, read by the point-cloud and
// colouring processes and written back with their state.

#include "ProcessFrame.hpp"

namespace Ardan {

struct ProjectRecord {
	using TEXT = Kelo::String<unsigned char, Kelo::ARGC<-2>>;

	TEXT mProtocol;
	TEXT mVersion;
	TEXT mDescription;
	TEXT mCategory;
	TEXT mUuid;
	TEXT mSceneNum;
	TEXT mDataSource;
	__int64 mCreateTime = 0;
	TEXT mCreateTimeText;
	bool mDone = false;
	bool mCrashed = false;
	__int64 mExpectTime = 0;
	TEXT mExpectTimeText;
	double mProgress = 0;

	// The fields of working_path + "project.json" (none when it is not a
	// file), then the state of a process that has not finished: not done,
	// crashed, at progress.
	void read (const Kelo::String<char> &working_path, const double &progress);

	// The record as JSON in a buffer of buffer_size bytes, saved over
	// working_path + "project.json". "description" and "category" are not
	// written.
	void save (const Kelo::String<char> &working_path, const __int64 &buffer_size) const;
};

// CON_mProject, on VAR_mWorkingPath.
template <class VAR>
struct ProjectNode : ProjectRecord {
	explicit ProjectNode (Kelo::SyntaxTree &tree, const double &progress) {
		const VAR &path = tree.stack (Kelo::ARGVAR<VAR>);
		tree.then ([this, &path, progress] () {
			ProcessFrame::log_node ("CON_mProject");
			read (path.mWorkingPath, progress);
		});
	}
};

// ACT_mProjectJson, on VAR_mWorkingPath, CON_mSetting and CON_mProject.
template <class VAR, class SETTING, class PROJECT>
struct ProjectJsonNode {
	explicit ProjectJsonNode (Kelo::SyntaxTree &tree) {
		const VAR &path = tree.stack (Kelo::ARGVAR<VAR>);
		const SETTING &setting = tree.stack (Kelo::ARGVAR<SETTING>);
		const PROJECT &project = tree.stack (Kelo::ARGVAR<PROJECT>);
		tree.then ([&path, &setting, &project] () {
			ProcessFrame::log_node ("ACT_mProjectJson");
			project.save (path.mWorkingPath, setting.mFileWriterBufferSize);
		});
	}
};

} // namespace Ardan
