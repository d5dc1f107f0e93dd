// ardan-sample as a command: the same bytes for the same options at any
// worker count, its exit codes, a folder it does not overwrite, and links
// it replaces instead of writing through them.

#include "chain_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace sample_check;

// A folder of its own for runs of the tool, removed at the end.
class Tool : public ::testing::Test {
protected:
	// Returns the result without checking it, so a test can expect a failure as well as a success.
	RunResult sample (const std::vector<std::string> &args) const {
		std::vector<std::string> argv {SampleProject::generator_path ()};
		argv.insert (argv.end (), args.begin (), args.end ());
		return run_command (argv);
	}

	// Only builds the path. Nothing is created, which lets tests name folders that the tool itself
	// has to make.
	std::string at (const char *name) const {
		return (mRoot.path () / name).string ();
	}

	const kelo_test::TempFolder mRoot {"ardan_sample_tool"};
};

// Runs the same options with one and with eight workers into folders named after the count, then
// compares the two trees. Layout, noise and exposure options are all set, so the random parts are
// covered too.
TEST_F (Tool, SameOptionsGiveTheSameBytesAtAnyWorkerCount) {
	const std::vector<std::string> options {"--layout", "two-floors", "--vision-version", "2.0", "--width", "256", "--cloud-width", "64", "--noise", "0.01", "--image-noise", "3", "--exposure", "0.2", "--tilt", "6", "--height-spread", "0.1"};
	for (const char *threads : {"1", "8"}) {
		std::vector<std::string> args {at (threads), "--threads", threads};
		args.insert (args.end (), options.begin (), options.end ());
		const RunResult run = sample (args);
		ASSERT_EQ (run.mExitCode, 0) << run.mOutput;
	}
	const std::vector<std::string> files = files_under (at ("1"), {""});
	// Three files for each of four panoramas and eight others, 20 in all.
	EXPECT_EQ (files.size (), 4u * 3 + 8);
	// The lists must agree before the contents are compared, since a file present in only one
	// folder would not be noticed from the first list alone.
	ASSERT_EQ (files, files_under (at ("8"), {""}));
	EXPECT_TRUE (same_files (at ("1"), at ("8"), files));

	// The seed moves the cameras.
	std::vector<std::string> args {at ("seed"), "--seed", "2"};
	// The options name no seed of their own, so the seed given before them is the only difference
	// from the first run.
	args.insert (args.end (), options.begin (), options.end ());
	ASSERT_EQ (sample (args).mExitCode, 0);
	EXPECT_FALSE (same_files (at ("1"), at ("seed"), {"caches/vision.json"}));
}

// Exit code 2 stands for a command line the tool rejects, 1 for a folder it cannot use, and 0 for
// a request it fulfils.
TEST_F (Tool, ExitCodes) {
	// The temporary stream closes at the end of this statement, so the file is complete before the
	// tool meets it.
	std::ofstream (at ("file")) << "x";
	// Each row holds the arguments, the exit code and a piece of text the output must contain. The
	// row with --version succeeds although its next word would be a surplus value, and "--" makes
	// the following word a folder.
	const struct {
		std::vector<std::string> mArgs;
		int mExitCode;
		const char *mMessage;
	} cases[] = {
		{{}, 2, "no folder given"},
		{{at ("a"), "--bogus", "1"}, 2, "unknown option --bogus"},
		{{at ("a"), "--bogus"}, 2, "unknown option --bogus"},
		{{at ("a"), "--width"}, 2, "--width needs a value"},
		{{at ("a"), "--width", "1023"}, 2, "not an even width"},
		{{at ("a"), "--width=1023"}, 2, "--width 1023: not an even width"},
		{{at ("a"), "--version", "2.0"}, 0, "ardan-sample BUILD-TIME = "},
		{{at ("a"), "--layout", "round"}, 2, "not one of box, l, two-rooms, two-floors"},
		{{at ("a"), "--height", "2"}, 2, "not a height from 1.3 to 1.7"},
		{{at ("a"), "--seed", "-1"}, 2, "not a whole number from 0"},
		{{at ("a"), at ("b")}, 2, "more than one folder"},
		{{at ("file")}, 1, "is not a folder"},
		{{at ("file") + "/sub"}, 1, "cannot create"},
		{{"--", at ("file")}, 1, "is not a folder"},
	};
	for (const auto &c : cases) {
		const RunResult run = sample (c.mArgs);
		EXPECT_EQ (run.mExitCode, c.mExitCode) << run.mOutput;
		EXPECT_NE (run.mOutput.find (c.mMessage), std::string::npos) << run.mOutput;
	}
	// Rows above name this folder both with bad options and with --version, and none of them may
	// have created it.
	EXPECT_FALSE (std::filesystem::exists (at ("a")));

	const RunResult help = sample ({"--help"});
	EXPECT_EQ (help.mExitCode, 0);
	// The spaces on both sides make the match exact: "--height-spread" in the help does not count
	// as "--height".
	for (const char *option : {"--layout", "--yaw", "--offset", "--seed", "--panoramas", "--height", "--height-spread", "--tilt", "--exposure", "--width", "--cloud-width", "--vision-version", "--vorna-type", "--noise", "--image-noise", "--size", "--threads", "--force", "--help"})
		EXPECT_NE (help.mOutput.find (std::string (" ") + option + " "), std::string::npos) << option;
}

// Goes through three runs on one folder: refused without --force, written with it, then a forced
// run that fails and must leave the project there.
TEST_F (Tool, AFolderInUseIsWrittenOnlyWithForceAndKeepsEveryOtherFile) {
	const std::vector<std::string> small {"--layout", "box", "--panoramas", "2", "--width", "64", "--cloud-width", "16"};
	// A user's files beside and among the ones the tool writes, a process's
	// output and a stored house matrix among them.
	const std::vector<std::pair<std::string, std::string>> kept {
		{"notes.txt", "mine"},
		{"caches/user.json", "{\"a\": 1}"},
		{"caches/reconstruction/final.bin", std::string ("\0\1\2", 3)},
		{"caches/floorplan/house_matrix.json", "[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]"},
		{"results/laserData/laser.ply", "old"},
	};
	// Written before the first run, so the folder is already in use when the tool first sees it.
	for (const auto &[name, bytes] : kept)
		kelo_test::write_file (at ("p") + "/" + name, bytes);
	std::vector<std::string> args {at ("p")};
	args.insert (args.end (), small.begin (), small.end ());
	// This snapshot lists names. The contents of the user's files are compared after the forced
	// run, which also covers the refused one.
	const auto before = files_under (at ("p"), {""});
	const RunResult refused = sample (args);
	EXPECT_EQ (refused.mExitCode, 1);
	EXPECT_NE (refused.mOutput.find ("is not empty (--force writes into it)"), std::string::npos) << refused.mOutput;
	EXPECT_EQ (files_under (at ("p"), {""}), before);

	// The arguments are otherwise those of the refused run, so only --force can explain the
	// different outcome.
	args.push_back ("--force");
	const RunResult forced = sample (args);
	ASSERT_EQ (forced.mExitCode, 0) << forced.mOutput;
	// The stored matrix is kept and the run succeeds, but the tool has to tell the user about it.
	EXPECT_NE (forced.mOutput.find ("house_matrix.json: the house alignment keeps a stored house matrix"), std::string::npos) << forced.mOutput;
	for (const auto &[name, bytes] : kept)
		EXPECT_EQ (read_file (at ("p") + "/" + name, Unreadable::THROWS), bytes) << name;
	EXPECT_TRUE (std::filesystem::exists (at ("p/sample_truth.json")));

	// Options that give no project leave the old one in place.
	const RunResult crowded = sample ({at ("p"), "--layout", "box", "--panoramas", "1000", "--force"});
	// With --force given, the refusal comes from the 1000 panoramas that do not fit in the box and
	// not from the folder being in use. The code is 1 because each option is valid by itself.
	EXPECT_EQ (crowded.mExitCode, 1);
	EXPECT_NE (crowded.mOutput.find ("has no room for"), std::string::npos) << crowded.mOutput;
	EXPECT_TRUE (std::filesystem::exists (at ("p/sample_truth.json")));
}

// Links at names the tool writes, to files and a folder outside the project
// (one of them dangling), are replaced by the tool's own files: nothing
// outside the project is written.
TEST_F (Tool, ForceReplacesLinksAndWritesNothingOutsideTheFolder) {
	// The same options serve the forced run and the fresh one at the end, as the byte comparison
	// between them needs.
	const std::vector<std::string> small {"--layout", "box", "--panoramas", "2", "--width", "64", "--cloud-width", "16"};
	namespace fs = std::filesystem;
	const fs::path outside = at ("outside");
	fs::create_directories (outside / "images");
	kelo_test::write_file ((outside / "vision.json").string (), "the user's vision");
	kelo_test::write_file ((outside / "setting.xml").string (), "the user's settings");
	const fs::path project = at ("p");
	fs::create_directories (project / "caches");
	fs::create_symlink (outside / "vision.json", project / "caches/vision.json");
	fs::create_symlink (outside / "setting.xml", project / "setting.xml");
	// The target is never created, so this link dangles. A tool that opened the name for writing
	// would create the file outside the project.
	fs::create_symlink (outside / "panorama.json", project / "caches/panorama.json");
	fs::create_directory_symlink (outside / "images", project / "caches/images");
	std::vector<std::string> args {project.string ()};
	args.insert (args.end (), small.begin (), small.end ());
	args.push_back ("--force");
	const RunResult forced = sample (args);
	ASSERT_EQ (forced.mExitCode, 0) << forced.mOutput;
	for (const char *name : {"caches/vision.json", "setting.xml", "caches/panorama.json", "caches/images"}) {
		// is_symlink looks at the entry itself while exists follows links, so the two checks
		// together demand a real file or folder at each name.
		EXPECT_FALSE (fs::is_symlink (project / name)) << name;
		EXPECT_TRUE (fs::exists (project / name)) << name;
	}
	EXPECT_EQ (read_file ((outside / "vision.json").string (), Unreadable::THROWS), "the user's vision");
	EXPECT_EQ (read_file ((outside / "setting.xml").string (), Unreadable::THROWS), "the user's settings");
	// Its absence shows that nothing was written through the dangling link.
	EXPECT_FALSE (fs::exists (outside / "panorama.json"));
	// Images written through the folder link would have ended up here.
	EXPECT_TRUE (fs::is_empty (outside / "images"));
	// the project's files are those of a fresh folder
	const fs::path fresh = at ("fresh");
	// A new folder needs no --force. Since equal options give equal bytes, it serves as the
	// reference for the project that had the links.
	std::vector<std::string> again {fresh.string ()};
	again.insert (again.end (), small.begin (), small.end ());
	ASSERT_EQ (sample (again).mExitCode, 0);
	for (const char *name : {"caches/vision.json", "setting.xml", "caches/panorama.json"})
		EXPECT_EQ (read_file ((project / name).string (), Unreadable::THROWS), read_file ((fresh / name).string (), Unreadable::THROWS)) << name;
}

} // namespace
