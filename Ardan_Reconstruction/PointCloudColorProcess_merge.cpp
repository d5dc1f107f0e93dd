// The colouring's merge: the chunk files that info.json lists joined into
// results/laserData/laser.ply, in list order.

#include "PointCloudColorProcess.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGVAR;

Implement::CON_mReadInfoJson::CON_mReadInfoJson (Kelo::SyntaxTree &tree) {
	const auto &path = tree.stack (ARGVAR<VAR_mWorkingPath>).mWorkingPath;
	tree.then ([this, &path] () {
		ProcessFrame::log_node ("CON_mReadInfoJson");
		const Kelo::String<char> file = path + Kelo::String<char> ("caches/resampling/info.json");
		mReadInfoJson = Kelo::FileSystemProc::on_file (file, [&] () { return read_info_json (Kelo::FileSystemProc::load_file (file)); });
	});
}

Implement::ACT_mSaveBigFilePLY::ACT_mSaveBigFilePLY (Kelo::SyntaxTree &tree) {
	const auto &path = tree.stack (ARGVAR<VAR_mWorkingPath>).mWorkingPath;
	const auto &info = tree.stack (ARGVAR<CON_mReadInfoJson>).mReadInfoJson;
	tree.then ([&path, &info] () {
		ProcessFrame::log_node ("ACT_mSaveBigFilePLY");
		const Kelo::String<char> target = path + Kelo::String<char> ("results/laserData/laser.ply");
		// A cloud of an earlier run does not outlive a failed merge.
		Kelo::FileSystemProc::erase_file (target);
		// Written whole under a temporary name, then renamed over the target.
		save_merged_chunk_files (target, path + Kelo::String<char> ("caches/resampling/"), info);
	});
}

} // namespace Ardan
