// The colouring's input from the point cloud: the chunk list of chunk.json,
// the final points of final.bin and the neighbour search over them.

#include "PointCloudColorProcess.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;

// Four nodes form a chain in which each one's output feeds the next: the parsed JSON gives the
// chunk list and total length, both go into the read of the points, and the search tree is built
// over those points. Each constructor only takes references to earlier nodes from the tree; the
// work sits in the callback given to tree.then, which reads through them.
Implement::CON_mFinalPointCloudChunkJson::CON_mFinalPointCloudChunkJson (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	tree.then ([this, &path] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunkJson");
		// The path is joined as it stands, so mWorkingPath has to end with its own separator.
		mFinalPointCloudChunkJson = ProcessFrame::read_json_file (path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/chunk.json"));
	});
}

Implement::CON_mFinalPointCloudChunk::CON_mFinalPointCloudChunk (Kelo::SyntaxTree &tree) {
	const CON_mFinalPointCloudChunkJson &json = tree.stack (ARGVAR<CON_mFinalPointCloudChunkJson>);
	tree.then ([this, &json] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunk");
		// One call fills both the list and mTotalLength, which the read of final.bin takes
		// together.
		read_chunk_list (json.mFinalPointCloudChunkJson, mFinalPointCloudChunk, mTotalLength);
	});
}

Implement::CON_mFinalPointCloud::CON_mFinalPointCloud (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mFinalPointCloudChunk &chunk = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>);
	tree.then ([this, &path, &chunk] () {
		ProcessFrame::log_node ("CON_mFinalPointCloud");
		Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("loading caches"));
		mFinalPointCloud = read_final_cloud (path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/final.bin"), chunk.mFinalPointCloudChunk, chunk.mTotalLength);
	});
}

Implement::CON_mFinalPointCloudKDTree::CON_mFinalPointCloudKDTree (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &cloud, &to_vector] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudKDTree");
		// Indices here run over the whole cloud, unlike the chunk-local ones in mVertexAbjinfo:
		// point 5 of a chunk with mBegin 1000 is 1005. The 1.0f marks a position, where normals
		// take 0.0f.
		const Kelo::Function<Kelo::Vector<double> (const __int64 &)> position_of ([&cloud, &to_vector] (const __int64 &index) {
			return to_vector.invoke (cloud[index].mPoint, 1.0f);
		});
		mFinalPointCloudKDTree = Kelo::AutoRef<KD_Tree>::make (cloud.size (), position_of);
	});
}

} // namespace Ardan
