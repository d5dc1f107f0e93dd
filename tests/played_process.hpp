#pragma once

// A process initialized on a project folder, its nodes played on demand:
//
//   Played<Colour> colour (&Ardan::create_PointCloudColorProcess, project.folder ());
//   const auto &chunks = colour.play<Colour::CON_mFinalPointCloudChunk> ();

#include "Ardan_Reconstruction.hpp"

#include <filesystem>

namespace reconstruction_test {

template <class IMPL>
class Played {
public:
	Played (Kelo::StrongRef<Ardan::Process> (*factory) (), const std::filesystem::path &folder) {
		mProcess = factory ();
		mImpl = dynamic_cast<IMPL *> (&mProcess.to ());
		mImpl->initialize (Kelo::String<char> (folder.c_str ()));
	}

	// Asks for the node from the top and plays what it needs.
	template <class NODE>
	const NODE &play () {
		const NODE &ret = mImpl->mSyntaxTree.stack (Kelo::ARGVAR<NODE>);
		mImpl->mSyntaxTree.play ();
		return ret;
	}

private:
	Kelo::StrongRef<Ardan::Process> mProcess;
	IMPL *mImpl = nullptr;
};

} // namespace reconstruction_test
