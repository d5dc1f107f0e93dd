// The files of the point cloud: the origin and final previews (binary
// big-endian PLY), the chunk list chunk.json and the record store final.bin.

#include "JsonComposer.hpp"
#include "PointCloudProcess.hpp"

#include "kelo_math.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Ardan {

using Implement = PointCloudProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

namespace {

void write_big_endian (std::vector<unsigned char> &bytes, const float &value) {
	std::uint32_t bits = 0;
	std::memcpy (&bits, &value, sizeof (bits));
	for (int shift = 24; shift >= 0; shift -= 8)
		bytes.push_back ((unsigned char) ((bits >> shift) & 0xFF));
}

// A preview of count points at the setting's step: a step that gives no
// count, or more vertices than a file may hold, fails before anything is
// made (a step below 1 repeats points).
void check_preview_step (const __int64 &count, const double &step) {
	const double vertices = std::floor (double (count) / step);
	dynamic_assert_setting ("mPointCloudPreviewDownSampleSize", step, step > 0 && std::isfinite (step) && vertices * 24 + 1024 < double (Kelo::FileSystemProc::load_file_size ()));
}

} // namespace

void Implement::save_preview (const Kelo::String<char> &path, const CLOUD &cloud, const double &step) {
	// A step of zero, below zero or NaN would give no sensible count.
	dynamic_assert (step > 0 && std::isfinite (step));
	const double vertices = std::floor (double (cloud.length ()) / step);
	const __int64 count = Kelo::MathProc::truncate (vertices);
	std::string header = "ply\nformat binary_big_endian 1.0\nelement vertex " + std::to_string (count) + "\n";
	for (const char *property : {"x", "y", "z", "nx", "ny", "nz"})
		header += std::string ("property float ") + property + "\n";
	header += "end_header\n";
	std::vector<unsigned char> bytes;
	bytes.reserve (header.size () + std::size_t (count) * 24);
	bytes.insert (bytes.end (), header.begin (), header.end ());
	for (__int64 k = 0; k < count; k++) {
		const Implement::NDS_mFinalPointCloud &record = cloud[Kelo::MathProc::truncate (double (k) * step)];
		for (int i = 0; i < 3; i++)
			write_big_endian (bytes, record.mPoint[i]);
		for (int i = 0; i < 3; i++)
			write_big_endian (bytes, record.mNormal[i]);
	}
	Kelo::FileSystemProc::save_file (path, Kelo::Buffer<unsigned char, ARGC<-4>> (ARGVAR<Kelo::ARGVP<ARGC<0>>>, bytes.data (), __int64 (bytes.size ())));
}

void Implement::save_chunk_json (const Kelo::String<char> &path, const Kelo::Array<NDS_mFinalPointCloudChunkData, ARGC<-2>> &data, const __int64 &buffer_size) {
	JsonComposer json (path, buffer_size);
	json.open ('{');
	json.key ("chunk"_u8);
	json.open ('[');
	for (__int64 i = 0; i < data.length (); i++) {
		const NDS_mFinalPointCloudChunkData &chunk = data[i];
		json.item ();
		json.open ('{');
		json.member ("id"_u8, i);
		json.member ("node"_u8, chunk.mNode);
		json.member ("width"_u8, chunk.mWidth);
		json.key ("center"_u8);
		json.open ('{');
		json.member ("x"_u8, chunk.mCenter[0]);
		json.member ("y"_u8, chunk.mCenter[1]);
		json.member ("z"_u8, chunk.mCenter[2]);
		json.close ('}');
		json.key ("bound"_u8);
		json.open ('{');
		json.member ("x_min"_u8, chunk.mBound[0]);
		json.member ("x_max"_u8, chunk.mBound[1]);
		json.member ("y_min"_u8, chunk.mBound[2]);
		json.member ("y_max"_u8, chunk.mBound[3]);
		json.member ("z_min"_u8, chunk.mBound[4]);
		json.member ("z_max"_u8, chunk.mBound[5]);
		json.close ('}');
		json.member ("length"_u8, chunk.mLength);
		json.member ("begin"_u8, chunk.mBegin);
		json.member ("end"_u8, chunk.mEnd);
		json.close ('}');
	}
	json.close (']');
	json.close ('}');
	Kelo::FileSystemProc::save_file (path, json.text ());
}

// The store is written whole into a temporary file beside path and renamed
// over it, like every other output: a failed or killed run leaves the store
// of the run before, and a link at path is replaced, never followed.
void Implement::save_records (const Kelo::String<char> &path, const CLOUD &cloud, const INDEX_LIST &order) {
	Kelo::FileSystemProc::save_file_from (path, [&path, &cloud, &order] (const int &file) {
		DatabaseLite<NDS_mFinalPointCloud> store (path, 1);
		store.link (file);
		// the first new record's index, named as its check quotes it
		const __int64 r2x = store.insert (order.length ());
		dynamic_assert (r2x == 0);
		Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("saving caches"));
		for (__int64 i = 0; i < order.length (); i++)
			store.set (i, cloud[order[i]]);
		store.write_file_info ();
	});
}

Implement::ACT_mOriginDepthmapPly::ACT_mOriginDepthmapPly (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mOriginPointCloud>).mOriginPointCloud;
	tree.then ([&path, &setting, &cloud] () {
		ProcessFrame::log_node ("ACT_mOriginDepthmapPly");
		check_preview_step (cloud.length (), setting.mPointCloudPreviewDownSampleSize);
		save_preview (path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/origin.ply"), cloud, setting.mPointCloudPreviewDownSampleSize);
	});
}

Implement::ACT_mFinalPointCloudPly::ACT_mFinalPointCloudPly (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	tree.then ([&path, &setting, &cloud] () {
		ProcessFrame::log_node ("ACT_mFinalPointCloudPly");
		check_preview_step (cloud.length (), setting.mPointCloudPreviewDownSampleSize);
		save_preview (path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/final.ply"), cloud, setting.mPointCloudPreviewDownSampleSize);
	});
}

Implement::ACT_mFinalPointCloudChunkJson::ACT_mFinalPointCloudChunkJson (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &data = tree.stack (ARGVAR<CON_mFinalPointCloudChunkData>).mFinalPointCloudChunkData;
	tree.then ([&path, &setting, &data] () {
		ProcessFrame::log_node ("ACT_mFinalPointCloudChunkJson");
		save_chunk_json (path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/chunk.json"), data, setting.mFileWriterBufferSize);
	});
}

Implement::ACT_mFinalPointCloudBin::ACT_mFinalPointCloudBin (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	const auto &order = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>).mPointOrder;
	tree.then ([&path, &cloud, &order] () {
		ProcessFrame::log_node ("ACT_mFinalPointCloudBin");
		save_records (path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/final.bin"), cloud, order);
	});
}

} // namespace Ardan
