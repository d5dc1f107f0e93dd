// The colouring's blending: one colour per point of a chunk from its
// samples. Every sample gets an offset per channel from a sparse least-squares
// solve: two samples of one point differ by their colour difference, and the
// samples that joined points take from one panorama agree. A point's colour
// is its first sample less that sample's offset.

#include "PointCloudColorProcess.hpp"
#include "SolveFuntion.hpp"
#include "WorkerTeam.hpp"

#include "kelo_math.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace Ardan {

using Implement = PointCloudColorProcess::Private::Implement;
using Kelo::ARGC;
using Kelo::ARGVAR;
using DIFFERENCE = Kelo::Array<double, ARGC<3>>;

namespace {

// points whose joined samples a thread finds at a time
constexpr __int64 POINT_GRAIN = 4096;

// The weight of a row that has two samples of joined points agree; a row of
// two samples of one point weighs 1.
constexpr double AGREEMENT_WEIGHT = 0.1;

DIFFERENCE color_difference (const Implement::SAMPLES &samples, __int64 v, __int64 i, __int64 j) {
	const Implement::COLOUR &a = samples[v][i];
	const Implement::COLOUR &b = samples[v][j];
	DIFFERENCE ret;
	for (__int64 k = 0; k < 3; k++)
		ret[k] = (double (a[k]) - double (b[k])) * (1.0 / 255.0);
	return ret;
}

using COLOR_DIFFERENCE = Kelo::Function<DIFFERENCE (const Implement::SAMPLES &, __int64, __int64, __int64)>;

// The offsets of every sample; all zero where nothing ties the samples.
Kelo::Array<DIFFERENCE, ARGC<-2>> sample_offsets (const COLOR_DIFFERENCE &difference, const Implement::LISTS &neighbours, const Implement::LISTS &panoramas, const Implement::SAMPLES &samples, const Kelo::Array<__int64, ARGC<-2>> &first) {
	const __int64 n = panoramas.length ();
	const __int64 variables = first[n];
	auto solver = Kelo::AutoRef<SolveFuntion>::make (variables);
	// Samples that joined points take from one panorama should agree: the
	// pairs of samples found block by block of points, then given to the
	// solver in point order, one row each.
	const __int64 blocks = n == 0 ? 0 : (n - 1) / POINT_GRAIN + 1;
	std::vector<std::vector<std::pair<__int64, __int64>>> joined (static_cast<std::size_t> (blocks));
	WorkerTeam::parallel_items (blocks, [&] (const __int64 &block) {
		std::vector<std::pair<__int64, __int64>> &pairs = joined[std::size_t (block)];
		for (__int64 v = block * POINT_GRAIN; v < std::min (n, (block + 1) * POINT_GRAIN); v++) {
			const Kelo::Array<__int64, ARGC<-2>> &own = panoramas[v];
			for (__int64 l = 0; l < own.length (); l++)
				for (__int64 k = 0; k < neighbours[v].length (); k++) {
					const __int64 w = neighbours[v][k];
					const Kelo::Array<__int64, ARGC<-2>> &other = panoramas[w];
					// each list is ascending without repeats: one match at most
					const __int64 *const at = std::lower_bound (other.self (), other.self () + other.length (), own[l]);
					if (v >= w || at == other.self () + other.length () || *at != own[l])
						continue;
					pairs.emplace_back (first[v] + l, first[w] + (at - other.self ()));
				}
		}
	});
	__int64 a = 0;
	for (const auto &pairs : joined)
		a += __int64 (pairs.size ());
	solver->reserve_a (std::uint64_t (2 * a));
	a = 0;
	for (const auto &pairs : joined)
		for (const auto &[own, other] : pairs) {
			solver->add_a (a, own, AGREEMENT_WEIGHT);
			solver->add_a (a, other, -AGREEMENT_WEIGHT);
			a++;
		}
	joined.clear ();
	if (a == 0)
		return Kelo::Array<DIFFERENCE, ARGC<-2>> ();
	solver->build_a ({a, variables});
	// Two samples of one point differ by their colours' difference.
	__int64 rows = 0;
	for (__int64 v = 0; v < n; v++) {
		const __int64 m = panoramas[v].length ();
		rows += m * (m - 1) / 2;
	}
	if (rows == 0)
		return Kelo::Array<DIFFERENCE, ARGC<-2>> ();
	Kelo::ArrayList<DIFFERENCE, ARGC<-2>> rhs (rows);
	__int64 b = 0;
	for (__int64 v = 0; v < n; v++)
		for (__int64 i = 0; i < panoramas[v].length (); i++)
			for (__int64 j = i + 1; j < panoramas[v].length (); j++) {
				solver->add_b (b, first[v] + i, 1.0);
				solver->add_b (b, first[v] + j, -1.0);
				rhs.add (difference.invoke (samples, v, i, j));
				b++;
			}
	solver->build_b ({b, variables});
	return solver->solve (rhs);
}

} // namespace

Implement::SUB_mCalculate_Color_DifferenceC::SUB_mCalculate_Color_DifferenceC (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	tree.then ([this] () {
		ProcessFrame::log_node ("SUB_mCalculate_Color_DifferenceC");
		mCalculate_Color_DifferenceC = COLOR_DIFFERENCE (&color_difference);
	});
}

Implement::SUB_mConstructFunctionB::SUB_mConstructFunctionB (Kelo::SyntaxTree &tree) {
	tree.mark_as_function ();
	const auto &difference = tree.stack (ARGVAR<SUB_mCalculate_Color_DifferenceC>).mCalculate_Color_DifferenceC;
	tree.then ([this, &difference] () {
		ProcessFrame::log_node ("SUB_mConstructFunctionB");
		mConstructFunctionB = decltype (mConstructFunctionB) ([&difference] (const LISTS &neighbours, const LISTS &panoramas, const SAMPLES &samples, COLOURS &colours) {
			const __int64 n = panoramas.length ();
			// Sample l of point v is variable first[v] + l.
			Kelo::Array<__int64, ARGC<-2>> first (n + 1);
			for (__int64 v = 0; v < n; v++)
				first[v + 1] = first[v] + panoramas[v].length ();
			const Kelo::Array<DIFFERENCE, ARGC<-2>> offsets = sample_offsets (difference, neighbours, panoramas, samples, first);
			colours = COLOURS (n);
			for (__int64 v = 0; v < n; v++) {
				COLOUR &colour = colours[v];
				if (panoramas[v].length () == 0) {
					colour = COLOUR {255, 255, 255};
					continue;
				}
				const COLOUR &sample = samples[v][0];
				const DIFFERENCE offset = offsets.length () > 0 ? offsets[first[v]] : DIFFERENCE ();
				for (__int64 k = 0; k < 3; k++) {
					const double value = (double (sample[k]) * (1.0 / 255.0) - offset[k]) * 255.0;
					colour[k] = (unsigned char) Kelo::MathProc::truncate (std::clamp (value, 0.0, 255.0));
				}
			}
		});
	});
}

} // namespace Ardan
