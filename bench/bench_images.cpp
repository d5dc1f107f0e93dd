// Load, rescale and save of a 2048 x 1024 panorama beside the same OpenCV calls.
#include "ImageProc.hpp"

#include <benchmark/benchmark.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ColorImage = Kelo::Image<Kelo::Array<unsigned char, Kelo::ARGC<3>>>;
using Text = Kelo::String<char, Kelo::ARGC<-2>>;

// The folder of the input panorama and the outputs, made once and removed at exit.
struct Folder {
	std::filesystem::path mPath;

	// The overload with an error code reports failure without throwing; an exception leaving a
	// destructor would end the process.
	~Folder () {
		std::error_code ec;
		std::filesystem::remove_all (mPath, ec);
	}
};

// The first call creates the folder and the panorama, later calls return the same path. Callers
// make that first call before their timed loop, which keeps the preparation out of the
// measurement.
const std::filesystem::path &folder () {
	static const Folder ret {[] () {
		// The process id keeps the folders of two simultaneous runs apart.
		const auto dir = std::filesystem::temp_directory_path () / ("bench_images_" + std::to_string (::getpid ()));
		std::filesystem::create_directories (dir);
		const cv::Mat source = cv::imread (KELO_BENCH_DATA "/indoor_demo.png", cv::IMREAD_COLOR);
		// imread reports failure through an empty matrix, not an exception, so it has to be tested
		// before the resize.
		if (source.empty ()) {
			std::fprintf (stderr, "bench_images: cannot read %s\n", KELO_BENCH_DATA "/indoor_demo.png");
			std::exit (1);
		}
		cv::Mat big;
		// The explicit size decides and the zero factors are ignored, so a source of any
		// proportions is stretched to 2:1.
		cv::resize (source, big, cv::Size (2048, 1024), 0, 0, cv::INTER_LINEAR);
		cv::imwrite ((dir / "panorama.jpg").string (), big, {cv::IMWRITE_JPEG_QUALITY, 95});
		return dir;
	}()};
	return ret.mPath;
}

void pipeline_kelo (benchmark::State &state) {
	const Text input ((folder () / "panorama.jpg").string ().c_str ());
	// Each pipeline writes to its own output name, so neither overwrites the other's result.
	const Text output ((folder () / "kelo.jpg").string ().c_str ());
	for (auto _ : state) {
		ColorImage image;
		image.load_data_file (input);
		// Halves both sides of the 2048 x 1024 image, the same target size as in pipeline_opencv.
		Ardan::ImageProc::compute_image_rescale (image, 1024, 512);
		image.save_data_file (output, __int64 (85));
		// The last pixel of the rescaled image, addressed as x, y. OpenCV takes row, column, so
		// its counterpart reads (511, 1023).
		benchmark::DoNotOptimize (image.get (1023, 511));
	}
}

void pipeline_opencv (benchmark::State &state) {
	const std::string input = (folder () / "panorama.jpg").string ();
	const std::string output = (folder () / "opencv.jpg").string ();
	const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, 85};
	for (auto _ : state) {
		// Keeps the channels as stored. The panorama was written from a three-channel image, which
		// the Vec3b access below relies on.
		cv::Mat image = cv::imread (input, cv::IMREAD_UNCHANGED);
		cv::resize (image, image, cv::Size (1024, 512), 0, 0, cv::INTER_LINEAR);
		cv::imwrite (output, image, params);
		benchmark::DoNotOptimize (image.at<cv::Vec3b> (511, 1023));
	}
}

void load_kelo (benchmark::State &state) {
	const Text input ((folder () / "panorama.jpg").string ().c_str ());
	for (auto _ : state) {
		ColorImage image;
		image.load_data_file (input);
		// The last pixel of the full 2048 x 1024 panorama; reading it keeps the load from being
		// optimized away.
		benchmark::DoNotOptimize (image.get (2047, 1023));
	}
}

void load_opencv (benchmark::State &state) {
	const std::string input = (folder () / "panorama.jpg").string ();
	for (auto _ : state) {
		cv::Mat image = cv::imread (input, cv::IMREAD_UNCHANGED);
		benchmark::DoNotOptimize (image.at<cv::Vec3b> (1023, 2047));
	}
}

// Every pixel of the full panorama read once through the checked access.
void pixels_kelo (benchmark::State &state) {
	ColorImage image;
	// Loaded once before the loop, so only the pixel reads are timed.
	image.load_data_file (Text ((folder () / "panorama.jpg").string ().c_str ()));
	for (auto _ : state) {
		// Cannot overflow: 2048 x 1024 pixels of at most 255 add up to at most 534773760, well
		// below the 32-bit limit.
		unsigned sum = 0;
		for (__int64 y = 0; y < image.cy (); y++)
			for (__int64 x = 0; x < image.cx (); x++)
				sum += image.get (x, y)[1];
		benchmark::DoNotOptimize (sum);
	}
}

void pixels_opencv (benchmark::State &state) {
	const cv::Mat image = cv::imread ((folder () / "panorama.jpg").string (), cv::IMREAD_UNCHANGED);
	for (auto _ : state) {
		unsigned sum = 0;
		// Rows outside and columns inside, so that neighbouring reads are adjacent in memory.
		for (int y = 0; y < image.rows; y++)
			for (int x = 0; x < image.cols; x++)
				sum += image.at<cv::Vec3b> (y, x)[1];
		benchmark::DoNotOptimize (sum);
	}
}

// Both sides of a pair share the name up to the colon, which is what the ratio table matches them
// by.
BENCHMARK (pipeline_kelo)->Name ("panorama_load_rescale_save:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (pipeline_opencv)->Name ("panorama_load_rescale_save:opencv")->Unit (benchmark::kMillisecond);
BENCHMARK (load_kelo)->Name ("panorama_load:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (load_opencv)->Name ("panorama_load:opencv")->Unit (benchmark::kMillisecond);
BENCHMARK (pixels_kelo)->Name ("panorama_pixels:kelo")->Unit (benchmark::kMillisecond);
BENCHMARK (pixels_opencv)->Name ("panorama_pixels:opencv")->Unit (benchmark::kMillisecond);

} // namespace
