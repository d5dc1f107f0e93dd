// The colouring's samples: per point of a chunk the colour that each
// panorama of its list shows in its direction, read bilinearly from the
// equirectangular image.

#include "GeometryProc.hpp"
#include "PointCloudColorProcess.hpp"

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

// x * size kept inside [0, size - 1e-9].
double clamp_to_image (const double &x, const double &size) {
	if (x < 0)
		return 0;
	if (x > size - 1e-9)
		return size - 1e-9;
	return x;
}

COLOUR sample_color (const COLOUR_IMAGE &image, const double &u, const double &v) {
	dynamic_assert (image.cw () > 0);
	const __int64 cx = image.cx ();
	const __int64 cy = image.cy ();
	const double px = clamp_to_image (u * double (cx), double (cx));
	const double py = clamp_to_image (v * double (cy), double (cy));
	const __int64 x0 = Kelo::MathProc::truncate (std::floor (px + 0.5));
	const __int64 y0 = Kelo::MathProc::truncate (std::floor (py + 0.5));
	// the weights of the left column and of the upper row
	const FLOAT r9x = (double (x0) + 0.5) - px;
	dynamic_assert (r9x >= FLOAT (0));
	dynamic_assert (r9x <= FLOAT (1));
	const FLOAT r13x = (double (y0) + 0.5) - py;
	dynamic_assert (r13x >= FLOAT (0));
	dynamic_assert (r13x <= FLOAT (1));
	const __int64 left = (x0 - 1 + cx) % cx;
	const __int64 right = x0 % cx;
	const __int64 top = std::max (y0 - 1, __int64 (0));
	const __int64 bottom = std::min (y0, cy - 1);
	const COLOUR &top_left = image.get (left, top);
	const COLOUR &top_right = image.get (right, top);
	const COLOUR &bottom_left = image.get (left, bottom);
	const COLOUR &bottom_right = image.get (right, bottom);
	COLOUR ret;
	for (__int64 k = 0; k < 3; k++) {
		const double value = double (top_left[k]) * r9x * r13x + double (top_right[k]) * (1 - r9x) * r13x + double (bottom_left[k]) * r9x * (1 - r13x) + double (bottom_right[k]) * (1 - r9x) * (1 - r13x);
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
		throw;
	}
}

} // namespace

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
		mVertexColors = decltype (mVertexColors) ([&path, &panorama, &sampler, &to_vector] (const POINTS &positions, const LISTS &panoramas, SAMPLES &samples) {
			const __int64 n = panoramas.length ();
			samples = SAMPLES (n);
			// The samples of each panorama, bucketed: (point, place in its list).
			Kelo::BitSet<ARGC<-2>> needed (panorama.length ());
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
			for (const __int64 g : needed.set_bits ()) {
				const NDS_mPanorama &source = panorama[g];
				dynamic_assert (FileSystemProc::plain_name (source.mName));
				COLOUR_IMAGE image;
				load_panorama_image (path + Kelo::String<char> ("caches/images/") + source.mName + Kelo::String<char> (".jpg"), image);
				for (__int64 i = first[g]; i < first[g + 1]; i++) {
					const __int64 c = wanted[i].mP1;
					const Vector<double> local = source.mPoseInverse * to_vector.invoke (positions[c], 1.0f);
					const auto texture = GeometryProc::direction_to_texture ({local[0], local[1], local[2]});
					samples[c][wanted[i].mP2] = sampler.invoke (image, texture[0], texture[1]);
				}
			}
		});
	});
}

} // namespace Ardan
