// The colouring's input from the point cloud: the chunk list of chunk.json,
// the final points of final.bin and the neighbour search over them.

#include "PointCloudColorProcess.hpp"

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::FileSystemProc;

Implement::CON_mFinalPointCloudChunkJson::CON_mFinalPointCloudChunkJson (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	tree.then ([this, &path] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunkJson");
		const auto r1x = Kelo::FileSystemProc::load_file (path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/chunk.json"));
		mFinalPointCloudChunkJson = Kelo::JsonParser (r1x);
	});
}

Implement::CON_mFinalPointCloudChunk::CON_mFinalPointCloudChunk (Kelo::SyntaxTree &tree) {
	const CON_mFinalPointCloudChunkJson &json = tree.stack (ARGVAR<CON_mFinalPointCloudChunkJson>);
	tree.then ([this, &json] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudChunk");
		const auto r1x = json.mFinalPointCloudChunkJson.child ("chunk"_u8).child_array ();
		mFinalPointCloudChunk = Kelo::Buffer<NDS_mFinalPointCloudChunk, ARGC<-2>> (r1x.length ());
		mTotalLength = 0;
		for (__int64 i = 0; i < r1x.length (); i++) {
			NDS_mFinalPointCloudChunk &r2x = mFinalPointCloudChunk[i];
			r2x.mNode = r1x[i].child ("node"_u8).value (Kelo::String<unsigned char, ARGC<-2>> ());
			r2x.mWidth = r1x[i].child ("width"_u8).value (0.0);
			const Kelo::JsonParser r3x = r1x[i].child ("center"_u8);
			r2x.mCenter = Kelo::Vector<double> (r3x.child ("x"_u8).value (0.0), r3x.child ("y"_u8).value (0.0), r3x.child ("z"_u8).value (0.0), 0);
			const Kelo::JsonParser r4x = r1x[i].child ("bound"_u8);
			r2x.mBound[0] = r4x.child ("x_min"_u8).value (0.0);
			r2x.mBound[1] = r4x.child ("x_max"_u8).value (0.0);
			r2x.mBound[2] = r4x.child ("y_min"_u8).value (0.0);
			r2x.mBound[3] = r4x.child ("y_max"_u8).value (0.0);
			r2x.mBound[4] = r4x.child ("z_min"_u8).value (0.0);
			r2x.mBound[5] = r4x.child ("z_max"_u8).value (0.0);
			r2x.mLength = r1x[i].child ("length"_u8).value (__int64 (0));
			r2x.mBegin = r1x[i].child ("begin"_u8).value (__int64 (0));
			r2x.mEnd = r1x[i].child ("end"_u8).value (__int64 (0));
			dynamic_assert (mFinalPointCloudChunk[i].mBegin + mFinalPointCloudChunk[i].mLength == mFinalPointCloudChunk[i].mEnd);
			mTotalLength += r2x.mLength;
		}
	});
}

Implement::CON_mFinalPointCloud::CON_mFinalPointCloud (Kelo::SyntaxTree &tree) {
	const VAR_mWorkingPath &path = tree.stack (ARGVAR<VAR_mWorkingPath>);
	const CON_mFinalPointCloudChunk &chunk = tree.stack (ARGVAR<CON_mFinalPointCloudChunk>);
	tree.then ([this, &path, &chunk] () {
		ProcessFrame::log_node ("CON_mFinalPointCloud");
		__int64 r1x = 0;
		for (__int64 i = 0; i < chunk.mFinalPointCloudChunk.size (); i++)
			r1x += chunk.mFinalPointCloudChunk[i].mLength;
		mFinalPointCloud = Kelo::Buffer<NDS_mFinalPointCloud, ARGC<-2>> (r1x);
		Kelo::Singleton<Kelo::ConsoleService>::instance ().warn (Kelo::Plain<char> ("loading caches"));
		const Kelo::String<char> r2x = path.mWorkingPath + Kelo::String<char> ("caches/reconstruction/final.bin");
		dynamic_assert (FileSystemProc::find_file (r2x));
		DatabaseLite<NDS_mFinalPointCloud> rax (r2x);
		rax.link (true, false);
		for (__int64 i = 0; i < chunk.mFinalPointCloudChunk.size (); i++) {
			const NDS_mFinalPointCloudChunk &r3x = chunk.mFinalPointCloudChunk[i];
			for (__int64 l = r3x.mBegin; l < r3x.mEnd; l++)
				mFinalPointCloud[l] = rax.get (l);
		}
	});
}

Implement::CON_mFinalPointCloudKDTree::CON_mFinalPointCloudKDTree (Kelo::SyntaxTree &tree) {
	const auto &cloud = tree.stack (ARGVAR<CON_mFinalPointCloud>).mFinalPointCloud;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &cloud, &to_vector] () {
		ProcessFrame::log_node ("CON_mFinalPointCloudKDTree");
		const Kelo::Function<Kelo::Vector<double> (const __int64 &)> r1x ([&cloud, &to_vector] (const __int64 &index) {
			return to_vector.invoke (cloud[index].mPoint, 1.0f);
		});
		mFinalPointCloudKDTree = Kelo::AutoRef<KD_Tree>::make (cloud.size (), r1x);
	});
}

} // namespace Ardan
