#pragma once

// A project folder on disk with its process initialized on it, for the tests
// of the processes' nodes.

#include "Ardan_Reconstruction.hpp"
#include "kelo_debugger.hpp"
#include "kelo_functional.hpp"
#include "played_process.hpp"
#include "reconstruction_support.hpp"

namespace reconstruction_test {

// A project folder with these inputs, its process initialized on it.
template <class IMPL>
class Project {
public:
	Project (Kelo::StrongRef<Ardan::Process> (*factory) (), const std::string &split_data, const char *setting = nullptr)
		: mFolder (with_inputs (mRoot.path () / "proj", split_data, setting)), mProcess (factory, mFolder) {}

	// Asks for the node from the top and plays what it needs.
	template <class NODE>
	const NODE &play () {
		return mProcess.template play<NODE> ();
	}

	const std::filesystem::path &folder () const {
		return mFolder;
	}

private:
	// The folder, once the inputs are written into it.
	static std::filesystem::path with_inputs (const std::filesystem::path &folder, const std::string &split_data, const char *setting) {
		write_file (folder / "caches/split_data.json", split_data);
		if (setting != nullptr)
			write_file (folder / "setting.xml", setting);
		return folder;
	}

	TempFolder mRoot;
	std::filesystem::path mFolder;
	Played<IMPL> mProcess;
};

// The positions of the set bits.
inline std::vector<__int64> bits_of (const Kelo::BitSet<Kelo::ARGC<-2>> &set) {
	std::vector<__int64> ret;
	for (__int64 i = 0; i < set.size (); i++)
		if (set[i])
			ret.push_back (i);
	return ret;
}

// The console lines that step logs, without their time stamps.
template <class STEP>
std::vector<std::string> logged (STEP &&step) {
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	const TempFolder logFolder ("ardan_log");
	console.set_log_folder (Kelo::String<char> (logFolder.path ().c_str ()));
	try {
		step ();
	} catch (...) {
		console.set_log_folder (Kelo::String<char> ());
		throw;
	}
	console.set_log_folder (Kelo::String<char> ());
	return log_lines (read_file (logFolder.path () / "console.log"));
}

} // namespace reconstruction_test
