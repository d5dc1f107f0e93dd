#include "PointCloudColorProcess.hpp"

#include "ProcessFrame.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGVAR;
using namespace Kelo::Literals;

void Implement::initialize (const Kelo::String<char, Kelo::ARGC<-2>> &folder) {
	mWorkingPath = Kelo::FileSystemProc::absolute_path (folder);
	mWorkingName = Kelo::FileSystemProc::file_name (folder);
	dynamic_assert (!mWorkingName.empty ());
	const CON_mEnableProcess &r1x = mSyntaxTree.stack (ARGVAR<CON_mEnableProcess>);
	mSyntaxTree.stack (ARGVAR<VAR_mWorkingPath>);
	mSyntaxTree.redo (ARGVAR<VAR_mWorkingPath>, mWorkingPath);
	mSyntaxTree.play ();
	mEnableProcess = r1x.mEnableProcess;
}

void Implement::execute () {
	const Kelo::TimePoint r1x = ProcessFrame::open_run ("PointCloudColorProcess:", __DATE__, __TIME__, mWorkingName, mWorkingPath);
	// a disabled colouring logs no skip line
	if (mEnableProcess) {
		request_actions ();
		mSyntaxTree.clean ();
		mSyntaxTree.play ();
	}
	ProcessFrame::close_run (r1x);
}

// The actions come with the colouring itself; until then an enabled
// project is refused rather than reported done.
void Implement::request_actions () {
	constexpr bool ACTIONS_BUILT = false;
	dynamic_assert (ACTIONS_BUILT);
}

Implement::VAR_mWorkingPath::VAR_mWorkingPath (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_working_path (tree, *this);
}

Implement::CON_mSplitDataJson::CON_mSplitDataJson (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_split_data<VAR_mWorkingPath> (tree, *this, "PointCloudColorProcess"_u8);
}

Implement::CON_mEnableProcess::CON_mEnableProcess (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_enable_process<CON_mSplitDataJson> (tree, *this);
}

Implement::CON_mSettingXml::CON_mSettingXml (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_setting_xml<VAR_mWorkingPath> (tree, *this, "PointCloudColorProcess"_u8);
}

} // namespace Ardan
