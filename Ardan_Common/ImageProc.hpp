#pragma once

// Routines over the base library's images: rescaling in place, and (through
// Kelo::Image's save with a quality) JPEG and PNG output.

#include "kelo_array.hpp"
#include "kelo_images.hpp"

namespace Ardan {

class ImageProc {
public:
	// The image becomes a cx_ by cy_ bilinear resample of itself; its view
	// follows the new matrix also when OpenCV refuses the size.
	static void compute_image_rescale (Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>> &image, const __int64 &cx_, const __int64 &cy_);
};

} // namespace Ardan
