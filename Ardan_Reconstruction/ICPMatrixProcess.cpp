#include "ICPMatrixProcess.hpp"

#include "ProcessFrame.hpp"
#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"

namespace Ardan {

using Implement = ICPMatrixProcess::Private::Implement;
using Kelo::ARGVAR;
using namespace Kelo::Literals;

void Implement::initialize (const Kelo::String<char, Kelo::ARGC<-2>> &folder) {
	mWorkingPath = Kelo::FileSystemProc::absolute_path (folder);
	mWorkingName = Kelo::FileSystemProc::file_name (folder);
	dynamic_assert (!mWorkingName.empty ());
	const CON_mEnableProcess &r1x = mSyntaxTree.stack (ARGVAR<CON_mEnableProcess>);
	mSyntaxTree.redo (ARGVAR<VAR_mWorkingPath>, mWorkingPath);
	mSyntaxTree.play ();
	mEnableProcess = r1x.mEnableProcess;
}

void Implement::execute () {
	const Kelo::TimePoint r1x = ProcessFrame::open_run ("ICPMatrixProcess:", __DATE__, __TIME__, mWorkingName, mWorkingPath);
	if (mEnableProcess) {
		request_actions ();
		mSyntaxTree.clean ();
		mSyntaxTree.play ();
	} else {
		Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("skip ICPMatrixProcess"));
	}
	ProcessFrame::close_run (r1x);
}

// The actions come with the alignment itself; until then an enabled
// project is refused rather than reported done.
void Implement::request_actions () {
	constexpr bool ACTIONS_BUILT = false;
	dynamic_assert (ACTIONS_BUILT);
}

Implement::VAR_mWorkingPath::VAR_mWorkingPath (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_working_path (tree, *this);
}

Implement::CON_mSplitDataJson::CON_mSplitDataJson (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_split_data<VAR_mWorkingPath> (tree, *this, "ICPMatrixProcess"_u8);
}

Implement::CON_mEnableProcess::CON_mEnableProcess (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_enable_process<CON_mSplitDataJson> (tree, *this);
}

Implement::CON_mSettingXml::CON_mSettingXml (Kelo::SyntaxTree &tree) {
	ProcessFrame::wire_setting_xml<VAR_mWorkingPath> (tree, *this, "ICPMatrixProcess"_u8);
}

} // namespace Ardan
