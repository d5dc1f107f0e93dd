// The colouring's chunk pass: every chunk of the final cloud coloured in
// parallel and written as caches/resampling/Resampling_<i>.ply, then
// caches/resampling/info.json listing the files written.

#include "ColouredPlyRecord.hpp"
#include "ConsistencyProc.hpp"
#include "JsonComposer.hpp"
#include "PointCloudColorProcess.hpp"
#include "WorkerTeam.hpp"

#include "kelo_images.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::ARGVP;

namespace {

using ColouredPlyRecord::put_float;
using ColouredPlyRecord::RECORD_SIZE;

// A chunk of fewer points is not coloured and writes no file.
constexpr __int64 CHUNK_POINTS_AT_LEAST = 4;

// Decoded images that no chunk uses, kept for the chunks that follow: at
// most this many bytes, and none when one chunk is all the pass colours.
constexpr __int64 IMAGE_CACHE_BYTES = __int64 (1) << 30;

Kelo::String<char> chunk_file_name (const __int64 &i) {
	return Kelo::String<char>::concat (Kelo::Plain<char> ("Resampling_"), i, Kelo::Plain<char> (".ply"));
}

// What every chunk reads.
struct PASS_PACK {
	const Kelo::String<char, ARGC<-2>> &mWorkingPath;
	const Kelo::Buffer<Implement::NDS_mFinalPointCloudChunk, ARGC<-2>> &mChunk;
	const Kelo::Buffer<Implement::NDS_mFinalPointCloud, ARGC<-2>> &mCloud;
	const decltype (Implement::SUB_mVertexAbjinfo::mVertexAbjinfo) &mVertexAbjinfo;
	const decltype (Implement::SUB_mVertexColors::mVertexColors) &mVertexColors;
	const decltype (Implement::SUB_mConstructFunctionB::mConstructFunctionB) &mConstructFunctionB;
};

// Chunk i's coloured points as its PLY file; their count, 0 when it has none.
__int64 resample_chunk (const PASS_PACK &pack, const __int64 &i) {
	const Implement::NDS_mFinalPointCloudChunk &chunk = pack.mChunk[i];
	if (chunk.mLength < CHUNK_POINTS_AT_LEAST)
		return 0;
	Kelo::Singleton<Kelo::ConsoleService>::instance ().debug (Kelo::Plain<char> ("group id = "), i);
	Implement::POINTS positions (chunk.mLength);
	Implement::POINTS normals (chunk.mLength);
	for (__int64 g = chunk.mBegin; g < chunk.mEnd; g++) {
		const Implement::NDS_mFinalPointCloud &point = pack.mCloud[g];
		positions[g - chunk.mBegin] = point.mPoint;
		normals[g - chunk.mBegin] = point.mNormal;
	}
	Implement::LISTS neighbours;
	Implement::LISTS panoramas;
	Implement::SAMPLES samples;
	Implement::COLOURS colours;
	pack.mVertexAbjinfo.invoke (i, positions, normals, neighbours, panoramas);
	pack.mVertexColors.invoke (positions, panoramas, samples);
	pack.mConstructFunctionB.invoke (neighbours, panoramas, samples, colours);
	const Kelo::BitSet<ARGC<-2>> coloured = Implement::compute_colored_vertex_set (positions, panoramas);
	const __int64 count = coloured.length ();
	if (count == 0)
		return 0;
	const auto file = Implement::compute_resampling_ply_file (positions, normals, colours, coloured);
	const Kelo::Buffer<unsigned char, ARGC<-4>> bytes (ARGVAR<ARGVP<ARGC<0>>>, file.self (), file.size ());
	Kelo::FileSystemProc::save_file (pack.mWorkingPath + Kelo::String<char> ("caches/resampling/") + chunk_file_name (i), bytes);
	return count;
}

} // namespace

Kelo::Buffer<unsigned char, ARGC<-2>> Implement::compute_resampling_ply_file (const POINTS &positions, const POINTS &normals, const COLOURS &colours, const Kelo::BitSet<ARGC<-2>> &coloured) {
	const __int64 count = coloured.length ();
	const auto header = compute_resampling_ply_header (count);
	const __int64 header_size = header.length ();
	Kelo::Buffer<unsigned char, ARGC<-2>> ret (header_size + RECORD_SIZE * count);
	std::memcpy (ret.self (), header.raw ().self (), std::size_t (header_size));
	unsigned char *out = ret.self () + header_size;
	for (const __int64 v : coloured.set_bits ()) {
		const auto &position = positions[v];
		const auto &normal = normals[v];
		const COLOUR &colour = colours[v];
		for (__int64 k = 0; k < 3; k++) {
			put_float (out + 4 * k, position[k]);
			put_float (out + 12 + 4 * k, normal[k]);
		}
		// blue, green, red in memory; red, green, blue in the file
		out[24] = colour[2];
		out[25] = colour[1];
		out[26] = colour[0];
		out += RECORD_SIZE;
	}
	return ret;
}

Kelo::BitSet<ARGC<-2>> Implement::compute_colored_vertex_set (const POINTS &positions, const LISTS &panoramas) {
	Kelo::BitSet<ARGC<-2>> ret (positions.length ());
	for (__int64 v = 0; v < positions.length (); v++)
		if (panoramas[v].length () > 0)
			ret.add (v);
	return ret;
}

Implement::ACT_CalculateColorC::ACT_CalculateColorC (Kelo::SyntaxTree &tree) {
	const CON_mSetting &setting = tree.stack (ARGVAR<CON_mSetting>);
	const auto &path = tree.stack (ARGVAR<VAR_mWorkingPath>).mWorkingPath;
	const auto &vertex_abjinfo = tree.stack (ARGVAR<SUB_mVertexAbjinfo>).mVertexAbjinfo;
	const SUB_mVertexColors &colours_node = tree.stack (ARGVAR<SUB_mVertexColors>);
	const auto &vertex_colors = colours_node.mVertexColors;
	const auto &construct = tree.stack (ARGVAR<SUB_mConstructFunctionB>).mConstructFunctionB;
	const auto &chunk = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>).mFinalPointCloudChunk;
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	tree.then ([&setting, &path, &colours_node, &vertex_abjinfo, &vertex_colors, &construct, &chunk, &cloud] () {
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		const __int64 chunk_count = chunk.size ();
		console.info (Kelo::Plain<char> ("ACT_CalculateColorC "), chunk_count);
		const Kelo::TimePoint start = Kelo::TimePoint::now ();
		Kelo::Buffer<__int64, ARGC<-2>> coloured (chunk_count);
		const PASS_PACK pack {path, chunk, cloud, vertex_abjinfo, vertex_colors, construct};
		// Workers decode the panorama images.
		Kelo::Private::image_codecs_prepare ();
		// The largest chunks first, so that the last to finish are small;
		// each chunk writes its own count and its own file, and the chunks
		// share the threads of the pass with the steps inside them.
		std::vector<__int64> order (static_cast<std::size_t> (chunk_count));
		std::iota (order.begin (), order.end (), __int64 (0));
		std::stable_sort (order.begin (), order.end (), [&chunk] (const __int64 &a, const __int64 &b) { return chunk[a].mLength > chunk[b].mLength; });
		const __int64 coloured_chunks = std::count_if (order.begin (), order.end (), [&chunk] (const __int64 &i) { return chunk[i].mLength >= CHUNK_POINTS_AT_LEAST; });
		const PanoramaImageCache::Pass shared_images (colours_node.mImages, coloured_chunks > 1 ? IMAGE_CACHE_BYTES : 0);
		WorkerTeam::parallel_items (chunk_count, [&pack, &coloured, &order] (const __int64 &k) {
			const __int64 i = order[std::size_t (k)];
			coloured[i] = resample_chunk (pack, i);
		});
		console.info (Kelo::Plain<char> ("ACT_mMveJson"));
		const Kelo::String<char> info_file = path + Kelo::String<char> ("caches/resampling/info.json");
		JsonComposer info (info_file, setting.mFileWriterBufferSize);
		info.open ('{');
		info.key ("info"_u8);
		info.open ('[');
		for (__int64 i = 0; i < chunk_count; i++) {
			if (chunk[i].mLength < CHUNK_POINTS_AT_LEAST || coloured[i] == 0)
				continue;
			info.item ();
			info.open ('{');
			info.member ("id"_u8, i);
			info.member ("file"_u8, Kelo::StringProc::cvt_as_u8s (chunk_file_name (i)));
			info.member ("count"_u8, coloured[i]);
			info.close ('}');
		}
		info.close (']');
		info.close ('}');
		Kelo::FileSystemProc::save_file (info_file, info.text ());
		console.warn (Kelo::Plain<char> ("time costs : "), ConsistencyProc::compute_duration_text (start, Kelo::TimePoint::now ()));
	});
}

} // namespace Ardan
