#pragma once

// A sample project in a fresh temporary folder, made by the built
// ardan-sample, and the built ardan-reconstruct run on it.
//
//   SampleProject project ({"--layout", "box", "--panoramas", "3"});
//   const RunResult run = project.reconstruct ({"align"});
//   ASSERT_EQ (run.mExitCode, 0) << run.mOutput;
//
// The folder (and the project in its "sample" subfolder) is removed with
// the object. Both tools come from paths that CMake gives the library.

#include "sample_truth.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace sample_check {

struct RunResult {
	int mExitCode = -1;	// -1: did not exit normally
	std::string mOutput;	// standard output and error together
};

// Runs the program with these arguments (no shell), waits for it. Entries
// "NAME=VALUE" of environment are set for it on top of ours.
RunResult run_command (const std::vector<std::string> &argv, const std::vector<std::string> &environment = {});

class SampleProject {
public:
	// Generates with these ardan-sample options; throws std::runtime_error
	// with the generator's output when it fails.
	explicit SampleProject (const std::vector<std::string> &options = {});
	SampleProject (const SampleProject &) = delete;
	SampleProject &operator= (const SampleProject &) = delete;

	const std::filesystem::path &folder () const {
		return mFolder;
	}
	// Loaded on first use.
	const SampleTruth &truth () const;

	// ardan-reconstruct on the project with these processes (all three when
	// empty), its console log in folder ()/../logs; environment as for
	// run_command.
	RunResult reconstruct (const std::vector<std::string> &processes = {}, const std::vector<std::string> &environment = {}) const;

	static const char *generator_path ();
	static const char *host_path ();

private:
	const kelo_test::TempFolder mRoot {"ardan_sample"};
	std::filesystem::path mFolder;
	mutable std::vector<SampleTruth> mTruth;
};

} // namespace sample_check
