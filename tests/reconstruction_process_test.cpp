// The process objects: factories, the initialize frame over split-data
// files, the execute frame's log lines, and the setting element node.

#include "ICPMatrixProcess.hpp"
#include "PointCloudColorProcess.hpp"
#include "PointCloudProcess.hpp"
#include "kelo_debugger.hpp"
#include "kelo_test.hpp"
#include "reconstruction_support.hpp"

#include <regex>
#include <unistd.h>

namespace {

using Kelo::ARGVAR;
using Kelo::String;
using namespace Kelo::Literals;
using namespace reconstruction_test;

// Runs one set of checks over three process kinds, each described by a small trait struct that
// gives the implementation type, the factory and the name used in files and log lines. The fixture
// makes a project folder, writes caches/split_data.json into it with NAME swapped for the process
// name, and the tests then call initialize and, where needed, execute. Results are read straight
// from the implementation's members and syntax tree, or from a console log captured by logged. The
// console service is a singleton shared by all tests, so its log folder has to be reset after each
// capture.
struct HouseAlignment {
	using IMPL = Ardan::ICPMatrixProcess::Private::Implement;
	static constexpr auto FACTORY = &Ardan::create_ICPMatrixProcess;
	static constexpr const char *NAME = "ICPMatrixProcess";
	// True where a disabled run logs an extra "[WARN] : skip" line with the process name;
	// expect_disabled_run adds that line to its expectation.
	static constexpr bool SKIP_LINE = true;
};

struct PointCloud {
	using IMPL = Ardan::PointCloudProcess::Private::Implement;
	static constexpr auto FACTORY = &Ardan::create_PointCloudProcess;
	static constexpr const char *NAME = "PointCloudProcess";
	static constexpr bool SKIP_LINE = true;
};

struct Colouring {
	using IMPL = Ardan::PointCloudColorProcess::Private::Implement;
	static constexpr auto FACTORY = &Ardan::create_PointCloudColorProcess;
	static constexpr const char *NAME = "PointCloudColorProcess";
	static constexpr bool SKIP_LINE = false;
};

Kelo::ConsoleService &console () {
	return Kelo::Singleton<Kelo::ConsoleService>::instance ();
}

// An empty String gives an empty std::string without its raw text being read.
std::string text_of (const String<char> &text) {
	return text.empty () ? std::string () : std::string (text.raw ().self ());
}

std::string replace_name (std::string text, const std::string &name) {
	// The search restarts at the beginning after each replacement, so the loop ends only because
	// no process name contains NAME in capitals. For Colouring, {"NAMEs": {}} becomes
	// {"PointCloudColorProcesss": {}}, while a lower-case "name" stays as it is.
	for (std::size_t i; (i = text.find ("NAME")) != std::string::npos;)
		text.replace (i, 4, name);
	return text;
}

template <class P>
class ProcessFrame : public ::testing::Test {
protected:
	using IMPL = typename P::IMPL;

	void SetUp () override {
		// A fatal failure in SetUp keeps the test body from running without a folder.
		ASSERT_FALSE (mRoot.path ().empty ());
		mProject = mRoot.path () / "proj";
		// The folder exists from the start but holds no split data, which is the state the first
		// check of InitializeFailsWithoutReadableSplitData relies on.
		std::filesystem::create_directories (mProject);
	}

	void TearDown () override {
		// Covers the case where step throws out of logged, which resets the folder only on a
		// normal return.
		console ().set_log_folder (String<char> ());
	}

	static IMPL &impl (Kelo::StrongRef<Ardan::Process> &process) {
		// The factory hands out the Ardan::Process interface, so a cast is needed to reach the
		// members under test. The returned reference owns nothing: some StrongRef must keep the
		// process alive while it is used.
		IMPL *const implementation = dynamic_cast<IMPL *> (&process.to ());
		EXPECT_NE (implementation, nullptr);
		return *implementation;
	}

	void write_split_data (const std::string &text) {
		write_file (mProject / "caches/split_data.json", replace_name (text, P::NAME));
	}

	// The names of the nodes below the root.
	static std::vector<std::string> node_names (const IMPL &impl) {
		// Names come in the order the tree iterates its nodes, and callers compare that order too.
		std::vector<std::string> ret;
		const auto &nodes = impl.mSyntaxTree.nodes ();
		for (auto i = nodes.begin (); i != nodes.end (); ++i)
			if (i.index () != impl.mSyntaxTree.root_node ())
				ret.push_back (text_of ((*i).mTypeName));
		return ret;
	}

	// For HouseAlignment and CON_mEnableProcess this gives "struct
	// Ardan::ICPMatrixProcess::Private::Implement::CON_mEnableProcess".
	static std::string node_name (const char *node) {
		return std::string ("struct Ardan::") + P::NAME + "::Private::Implement::" + node;
	}

	// Runs step with the console log in a folder of its own; the lines written.
	template <class STEP>
	std::vector<std::string> logged (STEP &&step) {
		// With a folder per call, console.log holds no lines from earlier captures. The log is
		// redirected away again before the file is read.
		TempFolder logFolder ("ardan_log");
		console ().set_log_folder (String<char> (logFolder.path ().c_str ()));
		step ();
		console ().set_log_folder (String<char> ());
		return log_lines (read_file (logFolder.path () / "console.log"));
	}

	TempFolder mRoot;
	std::filesystem::path mProject;
};

using Processes = ::testing::Types<HouseAlignment, PointCloud, Colouring>;
// Each TYPED_TEST below is instantiated once per listed type. Fixture members need this-> there
// because the base class depends on the type parameter.
TYPED_TEST_SUITE (ProcessFrame, Processes);

TYPED_TEST (ProcessFrame, FactoryMakesFreshSeparateProcesses) {
	auto a = TypeParam::FACTORY ();
	auto b = TypeParam::FACTORY ();
	auto &first = this->impl (a);
	auto &second = this->impl (b);
	ASSERT_NE (&first, &second);
	EXPECT_TRUE (first.mWorkingPath.empty ());
	EXPECT_TRUE (first.mWorkingName.empty ());
	EXPECT_FALSE (first.mEnableProcess);
	// A new tree holds its root node and nothing else.
	EXPECT_EQ (first.mSyntaxTree.nodes ().length (), 1);

	// Running one leaves the other as it was; a copy keeps a process alive.
	this->write_split_data (R"({"NAME": {}})");
	// From here c is what keeps the object behind first alive once a is cleared, so first may
	// still be read after initialize has run through c.
	auto c = a;
	a = Kelo::StrongRef<Ardan::Process> ();
	this->impl (c).initialize (String<char> (this->mProject.c_str ()));
	EXPECT_TRUE (first.mEnableProcess);
	EXPECT_FALSE (second.mEnableProcess);
	EXPECT_EQ (second.mSyntaxTree.nodes ().length (), 1);
}

TYPED_TEST (ProcessFrame, InitializePlaysTheEnableNodeOnTheSplitDataMember) {
	// What enables a process is a non-null member with its exact name in a root object. The
	// member's value is not tested for truth, so false and 0 enable it too; a longer name, another
	// case or an array as root does not.
	const struct {
		const char *mSplitData;
		bool mEnabled;
	} cases[] = {
		{R"({"NAME": {"x": 1}})", true},
		{R"({"NAME": false})", true},
		{R"({"NAME": 0})", true},
		{R"({"NAME": null})", false},
		{R"({})", false},
		{R"({"NAMEs": {}, "name": {}})", false},
		{R"([{"NAME": {}}])", false},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mSplitData);
		this->write_split_data (i.mSplitData);
		auto process = TypeParam::FACTORY ();
		auto &implementation = this->impl (process);
		implementation.initialize (String<char> (this->mProject.c_str ()));
		// The recorded path gains a closing slash, and the name is the last component of the
		// folder.
		EXPECT_EQ (text_of (implementation.mWorkingPath), this->mProject.string () + "/");
		EXPECT_EQ (text_of (implementation.mWorkingName), "proj");
		EXPECT_EQ (implementation.mEnableProcess, i.mEnabled);
		// the enable node, the split data and the working path, all played
		const std::vector<std::string> expected {this->node_name ("CON_mEnableProcess"), this->node_name ("CON_mSplitDataJson"), this->node_name ("VAR_mWorkingPath")};
		EXPECT_EQ (this->node_names (implementation), expected);
		// The comparison in the loop expects mPlayed to be true for every node except the root,
		// where it must be false.
		const auto &nodes = implementation.mSyntaxTree.nodes ();
		for (auto j = nodes.begin (); j != nodes.end (); ++j)
			EXPECT_EQ ((*j).mPlayed, j.index () != implementation.mSyntaxTree.root_node ());
	}
}

TYPED_TEST (ProcessFrame, InitializeMakesARelativeFolderAbsolute) {
	this->write_split_data (R"({"NAME": {}})");
	const auto workingFolder = std::filesystem::current_path ();
	// The current directory belongs to the whole test program, so it is put back before the
	// results are checked; EXPECT_NO_THROW makes sure that a throwing initialize still reaches
	// that line.
	std::filesystem::current_path (this->mRoot.path ());
	auto process = TypeParam::FACTORY ();
	auto &implementation = this->impl (process);
	// No folder "other" exists below mRoot, so the ".." has to be folded in the text of the path
	// and not looked up on disk.
	EXPECT_NO_THROW (implementation.initialize (String<char> ("./other/../proj")));
	std::filesystem::current_path (workingFolder);
	EXPECT_EQ (text_of (implementation.mWorkingPath), this->mProject.string () + "/");
	EXPECT_EQ (text_of (implementation.mWorkingName), "proj");
	EXPECT_TRUE (implementation.mEnableProcess);
}

TYPED_TEST (ProcessFrame, InitializeRefusesAFolderWithoutName) {
	this->write_split_data (R"({"NAME": {}})");
	const char *const frameFile = "Ardan_Reconstruction/ProcessFrame";
	// A path ending in a slash has an empty last component, so no working name can be taken from
	// it. The recorded path does not get a second slash.
	for (const std::string &i : {this->mProject.string () + "/", std::string ("/")}) {
		auto process = TypeParam::FACTORY ();
		auto &implementation = this->impl (process);
		EXPECT_KELO_ASSERT (implementation.initialize (String<char> (i.c_str ())), "!mWorkingName.empty ()", frameFile);
		// the path is recorded, the graph untouched
		EXPECT_EQ (text_of (implementation.mWorkingPath), i == "/" ? "/" : this->mProject.string () + "/");
		EXPECT_FALSE (implementation.mEnableProcess);
		EXPECT_EQ (implementation.mSyntaxTree.nodes ().length (), 1);
	}
}

TYPED_TEST (ProcessFrame, InitializeFailsWithoutReadableSplitData) {
	auto process = TypeParam::FACTORY ();
	// The file has not been written yet, so the failure comes from opening it.
	EXPECT_KELO_ASSERT (this->impl (process).initialize (String<char> (this->mProject.c_str ())), "me != nullptr", "dependencies/__Kelo__/kelo_filesystem");
	EXPECT_FALSE (this->impl (process).mEnableProcess);
	// In turn: no text at all, an object cut off in the middle, a complete value followed by stray
	// text, and a byte that is not valid UTF-8.
	for (const char *i : {"", R"({"NAME": )", R"({"NAME": {}} x)", "\xff"}) {
		SCOPED_TRACE (i);
		this->write_split_data (i);
		auto failing = TypeParam::FACTORY ();
		EXPECT_THROW (this->impl (failing).initialize (String<char> (this->mProject.c_str ())), Kelo::Exception);
		EXPECT_FALSE (this->impl (failing).mEnableProcess);
	}
}

// The frame's lines of a disabled run, with the build stamp and the time
// checked by form.
template <class P>
void expect_disabled_run (const std::vector<std::string> &lines, const std::string &name, const std::string &path) {
	// BUILD and TIME are placeholders for lines whose text varies. The list comes to 8 lines with
	// the skip line and 7 without it.
	std::vector<std::string> expected {"[PRINT] : ", std::string ("[INFO] : ") + P::NAME + ":", "BUILD", "[WARN] : in " + name + " (" + path + ")"};
	if (P::SKIP_LINE)
		expected.push_back (std::string ("[WARN] : skip ") + P::NAME);
	expected.insert (expected.end (), {"TIME", "[INFO] : all done", "[PRINT] : "});
	// Equal lengths keep expected[i] in range in the loop below. On failure this returns from the
	// helper only, and the calling test goes on.
	ASSERT_EQ (lines.size (), expected.size ());
	for (std::size_t i = 0; i < lines.size (); i++) {
		// The build stamp allows a day padded with a blank, as __DATE__ writes it. The time
		// pattern accepts only 0m:0.xxx, so a disabled run must take less than a second.
		if (expected[i] == "BUILD")
			EXPECT_TRUE (std::regex_match (lines[i], std::regex (R"(\[INFO\] : BUILD-TIME = [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9])"))) << lines[i];
		else if (expected[i] == "TIME")
			EXPECT_TRUE (std::regex_match (lines[i], std::regex (R"(\[WARN\] : total time costs : 0m:0\.[0-9]{3}s)"))) << lines[i];
		else
			EXPECT_EQ (lines[i], expected[i]);
	}
}

TYPED_TEST (ProcessFrame, DisabledRunLogsTheFrameAndRequestsNothing) {
	this->write_split_data (R"({"NAME": null})");
	auto process = TypeParam::FACTORY ();
	auto &implementation = this->impl (process);
	implementation.initialize (String<char> (this->mProject.c_str ()));
	const auto lines = this->logged ([&] () { implementation.execute (); });
	expect_disabled_run<TypeParam> (lines, "proj", this->mProject.string () + "/");
	// The root and the three nodes that initialize played; execute has added none.
	EXPECT_EQ (implementation.mSyntaxTree.nodes ().length (), 4);
}

TYPED_TEST (ProcessFrame, ExecuteWithoutInitializeIsADisabledRun) {
	auto process = TypeParam::FACTORY ();
	const auto lines = this->logged ([&] () { this->impl (process).execute (); });
	// Name and path are still empty, so the fourth line reads "[WARN] : in  ()".
	expect_disabled_run<TypeParam> (lines, "", "");
	EXPECT_EQ (this->impl (process).mSyntaxTree.nodes ().length (), 1);
}

TYPED_TEST (ProcessFrame, AFailedRunLogsNoTimeLine) {
	this->write_split_data (R"({"NAME": {}})");
	auto process = TypeParam::FACTORY ();
	auto &implementation = this->impl (process);
	implementation.initialize (String<char> (this->mProject.c_str ()));
	// The exception is caught inside the step, so logged returns normally and the lines up to the
	// failure can be checked.
	const auto lines = this->logged ([&] () { EXPECT_THROW (implementation.execute (), Kelo::Exception); });
	// Guards the reads of lines[3] and lines.back () below.
	ASSERT_GE (lines.size (), 4u);
	EXPECT_EQ (lines[3], "[WARN] : in proj (" + this->mProject.string () + "/)");
	for (const auto &i : lines) {
		EXPECT_EQ (i.find ("total time costs"), std::string::npos);
		EXPECT_EQ (i.find ("all done"), std::string::npos);
	}
	// The failure's own line: the process first, the check's text last.
	const std::string title = TypeParam::IMPL::TITLE.text ();
	// rfind with position 0 can match only at the very start, so a result of 0 means the line
	// begins with this text.
	EXPECT_EQ (lines.back ().rfind ("[ERROR] : " + title + ": ", 0), 0u) << lines.back ();
	EXPECT_NE (lines.back ().find (": dynamic_assert failed : "), std::string::npos) << lines.back ();
}

TYPED_TEST (ProcessFrame, SettingNodeHoldsTheProcessElement) {
	using IMPL = typename TypeParam::IMPL;
	this->write_split_data (R"({"NAME": null})");
	const struct {
		const char *mSetting;
		// The value read from the element, or -1 where the element must not be found; the test
		// also derives the expected exist () from its sign.
		__int64 mValue;
	} cases[] = {
		{"<_Tessaray><NAME><mThreadConcurrency v=\"4\"/></NAME></_Tessaray>", 4},
		{"<_Tessaray><Other><mThreadConcurrency v=\"4\"/></Other></_Tessaray>", -1},
		{"<Tessaray><NAME><mThreadConcurrency v=\"4\"/></NAME></Tessaray>", -1},
	};
	for (const auto &i : cases) {
		SCOPED_TRACE (i.mSetting);
		write_file (this->mProject / "setting.xml", replace_name (i.mSetting, TypeParam::NAME));
		auto process = TypeParam::FACTORY ();
		auto &implementation = this->impl (process);
		implementation.initialize (String<char> (this->mProject.c_str ()));
		const auto lines = this->logged ([&] () {
			// The node is requested first and the reference kept; its content is read only after
			// play () has run. A process left disabled by the null member can still be asked for
			// this node directly.
			const auto &setting = implementation.mSyntaxTree.stack (ARGVAR<typename IMPL::CON_mSettingXml>);
			implementation.mSyntaxTree.play ();
			EXPECT_EQ (setting.mSettingXml.exist (), i.mValue >= 0);
			EXPECT_EQ (setting.mSettingXml.child ("mThreadConcurrency"_u8).value (__int64 (-1)), i.mValue);
		});
		// Exactly one line is expected: the nodes that initialize has already played log nothing
		// here.
		EXPECT_EQ (lines, std::vector<std::string> {"[INFO] : CON_mSettingXml"});
	}
}

} // namespace
