// The colouring's samples: per point of a chunk the colour that each
// panorama of its list shows in its direction, read bilinearly from the
// equirectangular image.

#include "GeometryProc.hpp"
#include "PointCloudColorProcess.hpp"
#include "WorkerTeam.hpp"

#include "kelo_math.hpp"

#include <algorithm>
#include <cmath>

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::FileSystemProc;
using Kelo::Vector;
using COLOUR = Implement::COLOUR;
using COLOUR_IMAGE = Implement::COLOUR_IMAGE;

namespace {

using FLOAT = double;

// samples of one panorama taken by a thread at a time
constexpr __int64 SAMPLE_GRAIN = 4096;

// x * size kept inside [0, size - 1e-9].
double clamp_to_image (const double &x, const double &size) {
	if (x < 0)
		return 0;
	// The upper end stays just below size: at size 100, a u of 1 arrives as 100 and leaves as 100
	// - 1e-9.
	if (x > size - 1e-9)
		return size - 1e-9;
	return x;
}

// Bilinear reading with the centre of pixel k at k + 0.5. For 100 columns and u = 0.25, px is 25,
// x0 is 25 and left_weight is 0.5, so columns 24 and 25 count equally.
COLOUR sample_color (const COLOUR_IMAGE &image, const double &u, const double &v) {
	dynamic_assert (image.cw () > 0);
	const __int64 cx = image.cx ();
	const __int64 cy = image.cy ();
	const double px = clamp_to_image (u * double (cx), double (cx));
	const double py = clamp_to_image (v * double (cy), double (cy));
	const __int64 x0 = Kelo::MathProc::truncate (std::floor (px + 0.5));
	const __int64 y0 = Kelo::MathProc::truncate (std::floor (py + 0.5));
	// the weights of the left column and of the upper row
	const FLOAT left_weight = (double (x0) + 0.5) - px;
	const FLOAT upper_weight = (double (y0) + 0.5) - py;
	{
		const FLOAT &r9x = left_weight;
		dynamic_assert (r9x >= FLOAT (0));
		dynamic_assert (r9x <= FLOAT (1));
		const FLOAT &r13x = upper_weight;
		dynamic_assert (r13x >= FLOAT (0));
		dynamic_assert (r13x <= FLOAT (1));
	}
	// Columns wrap round the panorama's seam: with 100 columns and px = 99.8, x0 is 100, left is
	// 99, right is 0 and left_weight is 0.7.
	const __int64 left = (x0 - 1 + cx) % cx;
	const __int64 right = x0 % cx;
	// Rows do not wrap: at y0 = 0 both rows are row 0, and at y0 = cy both are the last row.
	const __int64 top = std::max (y0 - 1, __int64 (0));
	const __int64 bottom = std::min (y0, cy - 1);
	const COLOUR &top_left = image.get (left, top);
	const COLOUR &top_right = image.get (right, top);
	const COLOUR &bottom_left = image.get (left, bottom);
	const COLOUR &bottom_right = image.get (right, bottom);
	COLOUR ret;
	for (__int64 k = 0; k < 3; k++) {
		const double value = double (top_left[k]) * left_weight * upper_weight + double (top_right[k]) * (1 - left_weight) * upper_weight + double (bottom_left[k]) * left_weight * (1 - upper_weight) + double (bottom_right[k]) * (1 - left_weight) * (1 - upper_weight);
		// The four weights add up to 1; the fraction is cut off, not rounded, so 127.9 becomes
		// 127.
		ret[k] = (unsigned char) Kelo::MathProc::truncate (std::clamp (value, 0.0, 255.0));
	}
	return ret;
}

// The panorama's image, decoded; a missing or undecodable one fails with
// the file named in the log.
void load_panorama_image (const Kelo::String<char> &path, COLOUR_IMAGE &image) {
	auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
	const Kelo::String<char> &r2x = path;
	if (!FileSystemProc::find_file (r2x))
		console.error (Kelo::Plain<char> ("no panorama image "), path);
	dynamic_assert_file (&path.get (0), FileSystemProc::why_not_a_file (r2x), FileSystemProc::find_file (r2x));
	try {
		image.load_data_file (path);
	} catch (const Kelo::Exception &) {
		console.error (Kelo::Plain<char> ("cannot decode panorama image "), path);
		// Rethrown so that the cache can remove its placeholder and wake the chunks waiting for
		// this image.
		throw;
	}
}

} // namespace

void PanoramaImageCache::open (const __int64 &bound) {
	const std::lock_guard<std::mutex> guard (mLock);
	mOpen = true;
	mBound = bound;
}

// With mOpen false, trim drops each ready entry that has no user; one still in use goes when its
// last user calls release.
void PanoramaImageCache::close () noexcept {
	const std::lock_guard<std::mutex> guard (mLock);
	mOpen = false;
	mBound = 0;
	trim ();
}

// Entries are found by index alone; path matters only when the image has to be decoded. While the
// cache is open, concurrent requests for one index share a single decode.
PanoramaImageCache::Handle PanoramaImageCache::image (const __int64 &index, const Kelo::String<char> &path, const DECODE &decode) {
	std::unique_lock<std::mutex> lock (mLock);
	// Outside a pass nothing is shared: each call decodes its own copy, and the handle carries no
	// cache.
	if (!mOpen) {
		lock.unlock ();
		auto own = std::make_shared<IMAGE> ();
		decode.first (decode.second, path, *own);
		return Handle (nullptr, index, std::move (own));
	}
	while (true) {
		const auto found = mEntries.find (index);
		if (found == mEntries.end ())
			break;
		ENTRY &entry = found->second;
		if (entry.mReady) {
			// mKeptBytes counts only images without a user, so the bytes leave it when the first
			// user returns.
			if (entry.mUsers == 0)
				mKeptBytes -= entry.mBytes;
			entry.mUsers++;
			entry.mLastUse = ++mTick;
			return Handle (this, index, entry.mImage);
		}
		// another chunk decodes it
		mDecoded.wait (lock);
	}
	// The entry, not yet ready, makes later callers for this index wait, while the unlocked decode
	// lets other images proceed.
	mEntries.emplace (index, ENTRY ());
	lock.unlock ();
	auto decoded = std::make_shared<IMAGE> ();
	try {
		decode.first (decode.second, path, *decoded);
	} catch (...) {
		lock.lock ();
		// Erased before the waiters are woken, or they would find an entry that never becomes
		// ready.
		mEntries.erase (index);
		lock.unlock ();
		mDecoded.notify_all ();
		throw;
	}
	lock.lock ();
	// The placeholder is still there, since trim passes over entries that are not ready.
	ENTRY &entry = mEntries[index];
	entry.mImage = decoded;
	entry.mReady = true;
	entry.mUsers = 1;
	entry.mBytes = decoded->cw () * decoded->cy () * __int64 (sizeof (COLOUR));
	entry.mLastUse = ++mTick;
	lock.unlock ();
	mDecoded.notify_all ();
	return Handle (this, index, std::move (decoded));
}

void PanoramaImageCache::release (const __int64 &index) noexcept {
	const std::lock_guard<std::mutex> guard (mLock);
	const auto found = mEntries.find (index);
	if (found == mEntries.end ())
		return;
	found->second.mUsers--;
	if (found->second.mUsers == 0)
		mKeptBytes += found->second.mBytes;
	trim ();
}

// The caller must hold mLock. Evicts the least recently used idle image until the kept bytes fit
// the bound: with a bound of 100 and idle images of 60 (older) and 50, the 60 goes. Images in use
// are neither counted nor evicted.
void PanoramaImageCache::trim () noexcept {
	while (true) {
		auto oldest = mEntries.end ();
		for (auto i = mEntries.begin (); i != mEntries.end (); ++i)
			if (i->second.mReady && i->second.mUsers == 0 && (oldest == mEntries.end () || i->second.mLastUse < oldest->second.mLastUse))
				oldest = i;
		if (oldest == mEntries.end () || (mOpen && mKeptBytes <= mBound))
			return;
		mKeptBytes -= oldest->second.mBytes;
		mEntries.erase (oldest);
	}
}

Implement::SUB_mSphericalSamplerColor::SUB_mSphericalSamplerColor (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	tree.then ([this] () {
		ProcessFrame::log_node ("SUB_mSphericalSamplerColor");
		mSphericalSamplerColor = decltype (mSphericalSamplerColor) (&sample_color);
	});
}

Implement::SUB_mVertexColors::SUB_mVertexColors (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	const auto &path = tree.stack (ARGVAR<VAR_mWorkingPath>).mWorkingPath;
	const auto &panorama = tree.stack (ARGVAR<CON_mPanorama>).mPanorama;
	const auto &sampler = tree.stack (ARGVAR<SUB_mSphericalSamplerColor>).mSphericalSamplerColor;
	const auto &to_vector = tree.stack (ARGVAR<SUB_mToVector>).mToVector;
	tree.then ([this, &path, &panorama, &sampler, &to_vector] () {
		ProcessFrame::log_node ("SUB_mVertexColors");
		// Gives samples the shape of panoramas: samples[c][l] is the colour of point c in panorama
		// panoramas[c][l]. The chunks run this side by side with their own samples but share
		// mImages.
		mVertexColors = decltype (mVertexColors) ([&path, &panorama, &sampler, &to_vector, &images = mImages] (const POINTS &positions, const LISTS &panoramas, SAMPLES &samples) {
			const __int64 n = panoramas.length ();
			samples = SAMPLES (n);
			// The samples of each panorama, bucketed: (point, place in its list).
			Kelo::BitSet<ARGC<-2>> needed (panorama.length ());
			// Counts go in one place higher, so the running sum turns them into starts: counts 2,
			// 0, 3 give 0, 2, 2, 5, and panorama 2 owns wanted[2] to wanted[4].
			Kelo::Array<__int64, ARGC<-2>> first (panorama.length () + 1);
			for (__int64 c = 0; c < n; c++) {
				samples[c] = COLOURS (panoramas[c].length ());
				for (__int64 l = 0; l < panoramas[c].length (); l++) {
					needed.add (panoramas[c][l]);
					first[panoramas[c][l] + 1]++;
				}
			}
			for (__int64 g = 0; g < panorama.length (); g++)
				first[g + 1] += first[g];
			Kelo::Array<Kelo::PACK<__int64, __int64>, ARGC<-2>> wanted (first[panorama.length ()]);
			Kelo::Array<__int64, ARGC<-2>> filled (panorama.length ());
			for (__int64 c = 0; c < n; c++)
				for (__int64 l = 0; l < panoramas[c].length (); l++) {
					const __int64 g = panoramas[c][l];
					wanted[first[g] + filled[g]] = Kelo::PACK<__int64, __int64> {c, l};
					filled[g]++;
				}
			// Each panorama's image decoded once, its samples taken in blocks,
			// the panoramas side by side; every sample has its own slot.
			const Kelo::Array<__int64, ARGC<-2>> order = needed.range ();
			WorkerTeam::parallel_items (order.length (), [&] (const __int64 &k) {
				const __int64 g = order[k];
				const NDS_mPanorama &source = panorama[g];
				// The name comes from panorama.json and becomes part of a path, so it must pass as
				// a plain file name first.
				dynamic_assert (FileSystemProc::plain_name (source.mName));
				// The handle is held while the blocks run, so the cache cannot evict the image
				// under them.
				const PanoramaImageCache::Handle image = images.image (g, path + Kelo::String<char> ("caches/images/") + source.mName + Kelo::String<char> (".jpg"), &load_panorama_image);
				WorkerTeam::parallel_blocks (first[g + 1] - first[g], SAMPLE_GRAIN, [&] (const __int64 &begin, const __int64 &end) {
					for (__int64 i = first[g] + begin; i < first[g] + end; i++) {
						const __int64 c = wanted[i].mP1;
						// The point is taken into the panorama's own frame; w = 1 makes the
						// translation of the pose count.
						const Vector<double> local = source.mPoseInverse * to_vector.invoke (positions[c], 1.0f);
						const auto texture = GeometryProc::direction_to_texture ({local[0], local[1], local[2]});
						samples[c][wanted[i].mP2] = sampler.invoke (image.image (), texture[0], texture[1]);
					}
				});
			});
		});
	});
}

} // namespace Ardan
